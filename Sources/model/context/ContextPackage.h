#pragma once

#include "model/assistant/AssistantNote.h"
#include "model/context/EnvironmentContext.h"

#include <QList>

// The assembled context of one assistant request. Decodes tolerantly except for
// `environment`, and still reads the conversation from the older key "recentNotes".
struct ContextPackage {
    QString staticGuidance;
    QList<AssistantNote> recentConversation;
    EnvironmentContext environment;
    QString rawUserText;
    QDateTime assembledAt = QDateTime::currentDateTimeUtc();

    bool operator==(const ContextPackage&) const = default;

    // "app=<name or nil> conversation=<count>"
    QString debugSummary() const;

    QJsonObject toJson() const;
    void writeJson(JsonWriter& json) const;
    static ContextPackage fromJson(const QJsonObject& object, const Clock& clock = Clock::system());
    static ContextPackage readJson(const JsonReader& json);
};
