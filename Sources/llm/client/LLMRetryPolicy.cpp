/*
 * Decides whether a failed model request is tried again and how long to wait first. A caller can
 * turn a "Retry-After" header into seconds with `retryAfterInterval`, put the result into an
 * `LLMRetryFailure`, and pass that to `decision`. The decision checks the kind of failure, then
 * the attempts used, then picks the server's delay or an exponential back-off with jitter. Nothing
 * here sleeps or reads a clock: the current time and the jitter come in as arguments, so equal
 * inputs give equal results.
 */
#include "llm/client/LLMRetryPolicy.h"

#include "llm/client/LLMTransportError.h"

#include <QRegularExpression>
#include <QTimeZone>

#include <algorithm>
#include <cmath>

namespace {

// NaN needs its own test because NaN < 0 is false and it would otherwise pass through.
double nonNegative(double value)
{
    return std::isnan(value) || value < 0 ? 0 : value;
}

// The first three letters count, in either case: "Nov" is at index 10 and gives 11. An unknown
// name gives -1 + 1 = 0, a month that the date check in `makeDate` rejects.
int monthNumber(const QString& name)
{
    static const QStringList months = {"jan", "feb", "mar", "apr", "may", "jun", "jul", "aug", "sep", "oct", "nov", "dec"};
    return int(months.indexOf(name.left(3).toLower())) + 1;
}

// Offset in seconds east of GMT for the zone names HTTP dates use, absent when unknown.
std::optional<int> zoneOffset(const QString& zone)
{
    const QString z = zone.toUpper();
    if (z == u"GMT" || z == u"UTC" || z == u"UT" || z == u"Z")
        return 0;
    static const QRegularExpression numeric(QStringLiteral("^(?:GMT|UTC)?([+-])(\\d{2}):?(\\d{2})$"));
    if (const auto m = numeric.match(z); m.hasMatch()) {
        // For example "+0530" gives 5 * 3600 + 30 * 60 = 19800 seconds, and "-0530" gives -19800.
        const int seconds = m.captured(2).toInt() * 3600 + m.captured(3).toInt() * 60;
        return m.captured(1) == u"-" ? -seconds : seconds;
    }
    // These values are whole hours, so EST becomes -5 * 3600 = -18000 seconds.
    static const QHash<QString, int> named = {{"EST", -5}, {"EDT", -4}, {"CST", -6}, {"CDT", -5},
                                               {"MST", -7}, {"MDT", -6}, {"PST", -8}, {"PDT", -7}};
    if (named.contains(z))
        return named.value(z) * 3600;
    return std::nullopt;
}

// The patterns in `parseHTTPDate` check only the number of digits, so values such as 31 Feb or
// 25:00:00 are turned away here.
std::optional<QDateTime> makeDate(int year, int month, int day, int hour, int minute, int second, int offset)
{
    const QDate date(year, month, day);
    const QTime time(hour, minute, second);
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    return QDateTime(date, time, QTimeZone(offset)).toUTC();
}

// The three date forms of HTTP: "Sun, 06 Nov 1994 08:49:37 GMT",
// "Sunday, 06-Nov-94 08:49:37 GMT" and "Sun Nov  6 08:49:37 1994" (GMT).
std::optional<QDateTime> parseHTTPDate(const QString& text, const QDateTime& now)
{
    static const QRegularExpression rfc1123(
        QStringLiteral("^[A-Za-z]{3}, (\\d{1,2}) ([A-Za-z]{3}) (\\d{4}) (\\d{2}):(\\d{2}):(\\d{2}) (\\S+)$"));
    static const QRegularExpression rfc850(
        QStringLiteral("^[A-Za-z]+, (\\d{1,2})-([A-Za-z]{3})-(\\d{2}) (\\d{2}):(\\d{2}):(\\d{2}) (\\S+)$"));
    static const QRegularExpression asctime(
        QStringLiteral("^[A-Za-z]{3} ([A-Za-z]{3}) +(\\d{1,2}) (\\d{2}):(\\d{2}):(\\d{2}) (\\d{4})$"));

    if (const auto m = rfc1123.match(text); m.hasMatch()) {
        const auto offset = zoneOffset(m.captured(7));
        // With an unknown zone the date is not guessed as GMT. Control falls through to the other
        // patterns, which cannot match the same text, and the result is absent.
        if (offset)
            if (auto date = makeDate(m.captured(3).toInt(), monthNumber(m.captured(2)), m.captured(1).toInt(),
                                     m.captured(4).toInt(), m.captured(5).toInt(), m.captured(6).toInt(), *offset))
                return date;
    }
    if (const auto m = rfc850.match(text); m.hasMatch()) {
        const auto offset = zoneOffset(m.captured(7));
        // Two-digit years fall within the century ending 20 years after now.
        int year = 2000 + m.captured(3).toInt();
        // If now is in 2025 the limit is 2045: "94" first gives 2094 and becomes 1994, while "30"
        // stays 2030.
        if (year > now.date().year() + 20)
            year -= 100;
        if (offset)
            if (auto date = makeDate(year, monthNumber(m.captured(2)), m.captured(1).toInt(), m.captured(4).toInt(),
                                     m.captured(5).toInt(), m.captured(6).toInt(), *offset))
                return date;
    }
    // This form carries no zone, hence the offset 0. Its pattern allows several spaces before the
    // day because one-digit days are padded.
    if (const auto m = asctime.match(text); m.hasMatch()) {
        if (auto date = makeDate(m.captured(6).toInt(), monthNumber(m.captured(1)), m.captured(2).toInt(), m.captured(3).toInt(),
                                 m.captured(4).toInt(), m.captured(5).toInt(), 0))
            return date;
    }
    return std::nullopt;
}

} // namespace

QString LLMRetryFailure::reason() const
{
    return (kind == Kind::http ? QStringLiteral("http_") : QStringLiteral("network_")) + QString::number(code);
}

LLMRetryPolicy::LLMRetryPolicy(int attempts, double base, double maximum)
    : maximumAttempts(std::max(attempts, 1))
    , baseDelay(nonNegative(base))
    , maximumDelay(nonNegative(maximum))
{
}

// Transport codes and HTTP statuses are separate number ranges, so `kind` selects the list to
// search. Codes left out, such as `cancelled` or `secureConnectionFailed`, end the request at
// once.
bool LLMRetryPolicy::isRetryable(const LLMRetryFailure& failure)
{
    static const QList<int> statuses = {408, 409, 425, 429, 500, 502, 503, 504, 529};
    static const QList<int> codes = {LLMTransportError::timedOut,
                                     LLMTransportError::cannotFindHost,
                                     LLMTransportError::cannotConnectToHost,
                                     LLMTransportError::networkConnectionLost,
                                     LLMTransportError::dnsLookupFailed,
                                     LLMTransportError::notConnectedToInternet,
                                     LLMTransportError::resourceUnavailable,
                                     LLMTransportError::cannotLoadFromNetwork};
    return failure.kind == LLMRetryFailure::Kind::http ? statuses.contains(failure.code) : codes.contains(failure.code);
}

LLMRetryDecision LLMRetryPolicy::decision(const LLMRetryFailure& failure, int afterAttempt, double jitterUnit) const
{
    // This test comes first, so a permanent failure on the last attempt is reported as
    // "not_retryable" rather than "attempts_exhausted".
    if (!isRetryable(failure))
        return {false, 0, QStringLiteral("not_retryable")};
    // `afterAttempt` counts the attempts already made: with a maximum of 3, a retry may follow
    // attempts 1 and 2 but not 3.
    if (afterAttempt >= maximumAttempts)
        return {false, 0, QStringLiteral("attempts_exhausted")};
    // A server hint replaces the back-off and gets no jitter, but the cap still holds: a hint of
    // 120 with a maximum of 10 waits 10 seconds.
    if (failure.kind == LLMRetryFailure::Kind::http && failure.retryAfter)
        return {true, std::min(nonNegative(*failure.retryAfter), maximumDelay), std::nullopt};
    // The clamp keeps an `afterAttempt` of 0 from halving the base delay.
    const int exponent = std::max(afterAttempt - 1, 0);
    const double factor = jitterUnit >= 0 ? 0.75 + 0.5 * std::min(jitterUnit, 1.0) : 0.75;
    // With base 0.6 and jitter 0.5 the factor is 1, so the waits after attempts 1, 2 and 3 are
    // 0.6, 1.2 and 2.4 seconds. The cap comes after the jitter, so jitter cannot push a wait past
    // the maximum.
    return {true, std::min(factor * baseDelay * std::pow(2.0, exponent), maximumDelay), std::nullopt};
}

std::optional<double> LLMRetryPolicy::retryAfterInterval(const std::optional<QString>& header, const QDateTime& now)
{
    if (!header)
        return std::nullopt;
    const QString text = header->trimmed();
    if (text.isEmpty())
        return std::nullopt;
    bool isNumber = false;
    const double seconds = text.toDouble(&isNumber);
    if (isNumber)
        return nonNegative(seconds);
    // The result keeps fractions of a second, and a date already past gives 0, meaning retry
    // without waiting.
    if (const auto date = parseHTTPDate(text, now))
        return std::max(double(now.msecsTo(*date)) / 1000.0, 0.0);
    return std::nullopt;
}
