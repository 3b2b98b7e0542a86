/*
 * Gives the exchanges a common network manager, one form of request and one reading of their
 * errors. The two error functions rethrow a stored exception to find its type, one for a readable
 * text, the other for a name and number.
 */
#include "llm/polishing/PolishingSession.h"

#include "llm/client/LLMClientError.h"
#include "llm/client/LLMDecodingError.h"
#include "llm/client/LLMHttpTransfer.h"
#include "llm/client/LLMTransportError.h"
#include "llm/polishing/VoiceTranscriptPolishingError.h"
#include "llm/polishing/VoiceTranslationError.h"
#include "platform/ServiceRequest.h"

#include <QCoreApplication>
#include <QPointer>

namespace PolishingSession {

// A given manager is passed straight back. The shared one is a child of the application object and
// dies with it; QPointer then reads null, so a later call makes a new one instead of returning a
// dangling reference.
QNetworkAccessManager& network(QNetworkAccessManager* given)
{
    if (given)
        return *given;
    static QPointer<QNetworkAccessManager> processWide;
    if (!processWide)
        processWide = new QNetworkAccessManager(QCoreApplication::instance());
    return *processWide;
}

QNetworkRequest request(const QUrl& endpoint, const QString& apiKey)
{
    QNetworkRequest request = LLMHttpTransfer::modelRequest(endpoint, apiKey);
    ServiceRequest::isolate(request, ServiceRequest::Redirects::sameOrigin);
    return request;
}

// `error` must hold an exception, as rethrowing a null pointer is undefined. The std::exception
// handler has to stay below the named types, or it would catch first any of them derived from it.
QString errorDescription(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const VoiceTranscriptPolishingError& e) {
        return e.errorDescription();
    } catch (const VoiceTranslationError& e) {
        return e.errorDescription();
    } catch (const LLMClientError& e) {
        return e.errorDescription();
    } catch (const LLMTransportError& e) {
        return e.localizedDescription();
    } catch (const LLMDecodingError& e) {
        return e.localizedDescription();
    } catch (const LLMCancelledError&) {
        return QStringLiteral("cancelled");
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
    }
    return QStringLiteral("unknown");
}

// Where the code comes from `kind`, it is the enum's numeric value, so reordering that enum
// changes the logged numbers. A plain std::exception reads "unknown" with 0 here, though
// `errorDescription` gives its message.
std::pair<QString, int> errorDomainAndCode(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const VoiceTranscriptPolishingError& e) {
        return {QStringLiteral("VoiceTranscriptPolishingError"), int(e.kind())};
    } catch (const VoiceTranslationError& e) {
        return {QStringLiteral("VoiceTranslationError"), int(e.kind())};
    } catch (const LLMClientError& e) {
        return {QStringLiteral("LLMClientError"), int(e.kind())};
    } catch (const LLMTransportError& e) {
        return {QStringLiteral("LLMTransportError"), e.code()};
    } catch (const LLMDecodingError&) {
        return {QStringLiteral("LLMDecodingError"), 0};
    } catch (const LLMCancelledError&) {
        return {QStringLiteral("LLMCancelledError"), int(LLMTransportError::cancelled)};
    } catch (...) {
    }
    return {QStringLiteral("unknown"), 0};
}

// The scan stops at a line break, so " a \n " becomes "a \n". Text of blanks alone gives an empty
// string.
QString trimSpacesAndTabs(const QString& text)
{
    qsizetype start = 0;
    qsizetype end = text.size();
    const auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    while (start < end && blank(text.at(start)))
        ++start;
    while (end > start && blank(text.at(end - 1)))
        --end;
    return text.mid(start, end - start);
}

} // namespace PolishingSession
