#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QString>

#include <optional>

// One of the user's own inputs into a chat conversation, as the sent-message history keeps it.
struct VoiceInputMessage {
    // The insertion that produced it; unique within one conversation.
    QString receiptIdentifier;
    // As inserted, not trimmed.
    QString text;
    QDateTime sentAt;

    bool operator==(const VoiceInputMessage&) const = default;

    // "sentAt" is a number of seconds since 2001-01-01 00:00:00 UTC, the form stored
    // histories already use.
    QJsonObject toJson() const;
    // None unless all three keys are there with their types.
    static std::optional<VoiceInputMessage> fromJson(const QJsonObject& object);

    static double secondsSinceReferenceDate(const QDateTime& time);
    static QDateTime fromSecondsSinceReferenceDate(double seconds);
};
