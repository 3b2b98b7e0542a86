#pragma once

#include "model/json/JsonFieldCoder.h"

#include <QDateTime>
#include <QStringList>
#include <QUuid>

#include <optional>

// The inputs of the intent classifier. `recentMode` holds a primary input mode's string.
struct IntentClassifierContextSnapshot {
    std::optional<QString> frontmostAppName;
    std::optional<QString> bundleIdentifier;
    bool isChatApp = false;
    bool hasFocusedTextInput = false;
    bool hasSelectedText = false;
    bool hasClipboardText = false;
    std::optional<QString> recentMode;
    QStringList recentUserTexts;
    QString currentTaskHint;

    bool operator==(const IntentClassifierContextSnapshot&) const = default;

    QJsonObject toJson() const;
    void writeJson(JsonWriter& json) const;
    static IntentClassifierContextSnapshot fromJson(const QJsonObject& object, const Clock& clock = Clock::system());
    static IntentClassifierContextSnapshot readJson(const JsonReader& json);
};

// One line of the intent sample file, with the classifier's inputs written flat beside
// the prediction. The modes and the intent are held as the classifier's strings; a
// correction writes the same sample again with `actualPrimaryMode` set.
struct IntentTrainingSample {
    QUuid id;
    QDateTime capturedAt;
    QString rawText;
    QString predictedPrimaryMode;
    QString predictedIntent;
    double confidence = 0;
    QString reason;
    QStringList evidence;
    IntentClassifierContextSnapshot context;
    std::optional<QString> actualPrimaryMode;

    bool operator==(const IntentTrainingSample&) const = default;

    QJsonObject toJson() const;
    void writeJson(JsonWriter& json) const;
    static IntentTrainingSample fromJson(const QJsonObject& object, const Clock& clock = Clock::system());
    static IntentTrainingSample readJson(const JsonReader& json);
};
