/*
 * Holds one task as a plain value that converts to and from JSON. The defaults here serve tasks
 * made in code; readJson names its own fallbacks for missing keys.
 */
#pragma once

#include "model/assistant/AssistantSpace.h"
#include "model/json/JsonFieldCoder.h"

#include <QDateTime>
#include <QString>
#include <QUuid>

#include <optional>

// A task taken from a note. Decodes tolerantly: every key may be missing.
struct AssistantTask {
    QUuid id = QUuid::createUuid();
    QString title;
    std::optional<QString> dueHint;
    std::optional<QUuid> originNoteID;
    AssistantSpace space = AssistantSpace::global;
    bool isDone = false;
    QDateTime createdAt = QDateTime::currentDateTimeUtc();

    // Includes id and createdAt, so two tasks made separately with the same text are not equal.
    bool operator==(const AssistantTask&) const = default;

    QJsonObject toJson() const;
    void writeJson(JsonWriter& json) const;
    static AssistantTask fromJson(const QJsonObject& object, const Clock& clock = Clock::system());
    static AssistantTask readJson(const JsonReader& json);
};
