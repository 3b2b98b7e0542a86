#pragma once

#include "model/assistant/AssistantImageRoutingSnapshot.h"

#include <QDateTime>

// One line of the image-routing sample file: the routing snapshot made flat (without
// `recentUserTexts`), with the request text and the time of recording.
struct AssistantImageRoutingSample {
    QUuid id;
    QDateTime capturedAt;
    QString rawText;
    bool routingEnabled = false;
    AssistantImageDisposition predictedDisposition = AssistantImageDisposition::sendTextOnly;
    AssistantImageDisposition executedDisposition = AssistantImageDisposition::sendTextOnly;
    bool includedImage = false;
    double confidence = 0;
    QString reason;
    QStringList evidence;
    std::optional<QString> frontmostAppName;
    std::optional<QString> bundleIdentifier;
    std::optional<QString> windowTitle;
    bool isChatApp = false;
    bool hasFocusedTextInput = false;
    bool hasSelectedText = false;
    bool hasClipboardText = false;
    QString currentTaskHint;
    std::optional<AssistantImageDisposition> actualDisposition;

    bool operator==(const AssistantImageRoutingSample&) const = default;

    // The sample of a recorded decision: `id` is the snapshot's `sampleID`.
    static AssistantImageRoutingSample fromSnapshot(const AssistantImageRoutingSnapshot& snapshot,
                                                    const QString& rawText, const QDateTime& capturedAt);

    QJsonObject toJson() const;
    void writeJson(JsonWriter& json) const;
    static AssistantImageRoutingSample fromJson(const QJsonObject& object, const Clock& clock = Clock::system());
    static AssistantImageRoutingSample readJson(const JsonReader& json);
};
