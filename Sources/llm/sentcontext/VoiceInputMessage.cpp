/*
 * Turns one message into a JSON object and back, with its time as seconds from a fixed UTC date.
 */
#include "llm/sentcontext/VoiceInputMessage.h"


#include <cmath>

namespace {

const QDateTime& referenceDate()
{
    static const QDateTime date(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC);
    return date;
}

} // namespace

double VoiceInputMessage::secondsSinceReferenceDate(const QDateTime& time)
{
    return double(referenceDate().msecsTo(time)) / 1000.0;
}

QDateTime VoiceInputMessage::fromSecondsSinceReferenceDate(double seconds)
{
    // Rounds to the nearest millisecond, so 12.3456 s becomes 12346 ms; plain truncation could
    // lose a millisecond to binary fractions.
    return referenceDate().addMSecs(qint64(std::llround(seconds * 1000.0)));
}

QJsonObject VoiceInputMessage::toJson() const
{
    return QJsonObject{
        {QStringLiteral("receiptIdentifier"), receiptIdentifier},
        {QStringLiteral("text"), text},
        {QStringLiteral("sentAt"), secondsSinceReferenceDate(sentAt)},
    };
}

std::optional<VoiceInputMessage> VoiceInputMessage::fromJson(const QJsonObject& object)
{
    const QJsonValue receipt = object.value(QStringLiteral("receiptIdentifier"));
    const QJsonValue text = object.value(QStringLiteral("text"));
    const QJsonValue sentAt = object.value(QStringLiteral("sentAt"));
    if (!receipt.isString() || !text.isString() || !sentAt.isDouble())
        return std::nullopt;
    // A time no date can hold is as broken as a missing one.
    const double seconds = sentAt.toDouble();
    // The limit keeps the later conversion in range: 1e14 s is 1e17 ms, well inside a qint64,
    // while llround has no defined result for NaN or a value too large.
    if (!std::isfinite(seconds) || std::abs(seconds) > 1e14)
        return std::nullopt;
    return VoiceInputMessage{receipt.toString(), text.toString(), fromSecondsSinceReferenceDate(seconds)};
}
