#pragma once

#include "model/assistant/AssistantNote.h"

#include <QDateTime>
#include <QList>
#include <QStringList>
#include <QUuid>

#include <optional>

// One user request with the assistant's answers, the unit of history sent to the model.
struct AssistantConversationTurn {
    // The user note that opened the turn.
    QUuid id = QUuid::createUuid();
    QString userText;
    QStringList userImages;
    std::optional<QString> assistantText;
    QDateTime createdAt = QDateTime::currentDateTimeUtc();
    // Only the turn being asked now; turns built from stored notes never are.
    bool isCurrentTurn = false;

    bool operator==(const AssistantConversationTurn&) const = default;

    // The user images whose files exist at the moment of the call.
    QStringList existingImagePaths() const;

    QJsonObject toJson() const;
    void writeJson(JsonWriter& json) const;
    static AssistantConversationTurn fromJson(const QJsonObject& object, const Clock& clock = Clock::system());
    static AssistantConversationTurn readJson(const JsonReader& json);
};

namespace AssistantConversationTurnBuilder {

// Folds notes (in any order) into turns: one per user note, oldest first, with the
// trimmed answers that follow it joined by a blank line. Assistant notes before the first
// user note and system notes are dropped. Keeps the newest `limitTurns` turns.
QList<AssistantConversationTurn> make(const QList<AssistantNote>& notes, qint64 limitTurns = 10);

} // namespace AssistantConversationTurnBuilder
