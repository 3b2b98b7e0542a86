/*
 * Turns the timings, trace identifier and errors of an attempt into the values its log lines
 * print.
 */
#include "llm/client/LLMAttempt.h"

#include "llm/client/LLMClientError.h"
#include "llm/client/LLMDecodingError.h"
#include "llm/client/LLMTransportError.h"

#include <algorithm>

QString llmTraceSuffix(const std::optional<QUuid>& traceID)
{
    if (!traceID)
        return {};
    return QStringLiteral(" turn=") + traceID->toString(QUuid::WithoutBraces).toUpper();
}

QString llmHostOf(const QUrl& url)
{
    return url.host().isEmpty() ? QStringLiteral("nil") : url.host();
}

int LLMAttempt::millisecondsSince(double from) const
{
    return millisecondsBetween(from, clock->uptime());
}

int LLMAttempt::millisecondsBetween(double from, double to)
{
    // The cast drops the fraction, so 1.2349 s gives 1234. An end before the start gives 0, which
    // keeps -1 free for ttftMs().
    return std::max(0, int((to - from) * 1000.0));
}

QString llmFailureDescription(std::exception_ptr error)
{
    // Rethrowing recovers the type behind the pointer, which must not be null. Handlers are tried
    // top down, so the general ones stay last.
    try {
        std::rethrow_exception(error);
    } catch (const LLMTransportError& e) {
        return e.localizedDescription();
    } catch (const LLMDecodingError& e) {
        return e.localizedDescription();
    } catch (const LLMClientError& e) {
        return e.errorDescription();
    } catch (const LLMHTTPFailure& e) {
        return e.message;
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}
