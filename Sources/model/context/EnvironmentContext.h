#pragma once

#include "model/json/JsonFieldCoder.h"
#include "model/assistant/TaskFrame.h"

#include <QDateTime>

#include <optional>

// What surrounded the user when an assistant request started. Only `capturedAt` and
// `wakeSource` are required on decode.
struct EnvironmentContext {
    QDateTime capturedAt = QDateTime::currentDateTimeUtc();
    std::optional<QString> frontmostAppName;
    std::optional<QString> bundleIdentifier;
    std::optional<qint64> processIdentifier;
    std::optional<QString> windowTitle;
    // "x=… y=… w=… h=…" in whole screen points.
    std::optional<QString> anchorRectDescription;
    std::optional<bool> hasFocusedTextInput;
    std::optional<QString> focusedElementRole;
    std::optional<bool> isSecureTextInput;
    std::optional<QString> selectedText;
    std::optional<QString> focusedTextPreview;
    std::optional<QString> clipboardPreview;
    std::optional<QString> screenshotPath;
    QString wakeSource = QStringLiteral("manual");
    std::optional<AssistantIntent> recentIntent;

    bool operator==(const EnvironmentContext&) const = default;

    QJsonObject toJson() const;
    void writeJson(JsonWriter& json) const;
    static EnvironmentContext fromJson(const QJsonObject& object, const Clock& clock = Clock::system());
    static EnvironmentContext readJson(const JsonReader& json);
};
