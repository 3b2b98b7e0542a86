/*
 * Turns times and exceptions into log text. Both error functions rethrow the stored exception to
 * learn its type, trying the two speech errors before std::exception; a null pointer or a foreign
 * type falls through to the unknown value.
 */
#include "speech/live/LiveSessionLog.h"

#include "speech/SpeechTranscriptionError.h"

namespace LiveSessionLog {

QString epochSeconds(const QDateTime& time)
{
    // Three decimals even for whole seconds: 1500 ms gives "1.500".
    return QString::number(double(time.toMSecsSinceEpoch()) / 1000.0, 'f', 3);
}

QString description(const std::exception_ptr& error)
{
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const SpeechTranscriptionError& e) {
        return e.description();
    } catch (const SpeechSystemError& e) {
        return e.description();
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
    }
    return QStringLiteral("unknown error");
}

Identity identify(const std::exception_ptr& error)
{
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const SpeechTranscriptionError& e) {
        return {QStringLiteral("SpeechTranscriptionError"), int(e.kind())};
    } catch (const SpeechSystemError& e) {
        // Indexed by the numeric domain, so the names must keep the enum's order and a new domain
        // needs an entry.
        static const char* const domains[] = {"network", "posix", "file", "decoding"};
        return {QStringLiteral("SpeechSystemError.") + QLatin1String(domains[int(e.domain())]), e.code()};
    } catch (const std::exception&) {
        return {QStringLiteral("std::exception"), 0};
    } catch (...) {
    }
    return {QStringLiteral("unknown"), 0};
}

} // namespace LiveSessionLog
