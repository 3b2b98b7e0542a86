#pragma once

#include "model/json/JsonFieldCoder.h"

#include <QStringList>
#include <QUuid>

#include <optional>

// Whether an assistant request goes out with its screenshot.
enum class AssistantImageDisposition { sendTextOnly, sendTextAndImage };

template <>
struct EnumTraits<AssistantImageDisposition> {
    static constexpr const char* typeName = "AssistantImageDisposition";
    static constexpr EnumName<AssistantImageDisposition> names[] = {
        {AssistantImageDisposition::sendTextOnly, "send_text_only"},
        {AssistantImageDisposition::sendTextAndImage, "send_text_plus_image"},
    };
};

// Chinese labels, translated by the views that show them.
QString title(AssistantImageDisposition disposition);
QString decisionTitle(AssistantImageDisposition disposition);

// The inputs of the image routing.
struct AssistantImageClassifierContextSnapshot {
    std::optional<QString> frontmostAppName;
    std::optional<QString> bundleIdentifier;
    std::optional<QString> windowTitle;
    bool isChatApp = false;
    bool hasFocusedTextInput = false;
    bool hasSelectedText = false;
    bool hasClipboardText = false;
    QStringList recentUserTexts;
    QString currentTaskHint;

    bool operator==(const AssistantImageClassifierContextSnapshot&) const = default;

    // "app=… bundle=… window=… chat=… focusedInput=… selected=… clipboard=… taskHint=…"
    QString debugSummary() const;

    QJsonObject toJson() const;
    void writeJson(JsonWriter& json) const;
    static AssistantImageClassifierContextSnapshot fromJson(const QJsonObject& object,
                                                            const Clock& clock = Clock::system());
};

// One image-routing decision as a note keeps it; `sampleID` links it to its sample line.
struct AssistantImageRoutingSnapshot {
    QUuid sampleID;
    bool routingEnabled = false;
    AssistantImageDisposition predictedDisposition = AssistantImageDisposition::sendTextOnly;
    AssistantImageDisposition executedDisposition = AssistantImageDisposition::sendTextOnly;
    bool includedImage = false;
    double confidence = 0;
    QString reason;
    QStringList evidence;
    AssistantImageClassifierContextSnapshot classifierContext;
    std::optional<AssistantImageDisposition> actualDisposition;

    bool operator==(const AssistantImageRoutingSnapshot&) const = default;

    QJsonObject toJson() const;
    void writeJson(JsonWriter& json) const;
    static AssistantImageRoutingSnapshot fromJson(const QJsonObject& object, const Clock& clock = Clock::system());
    static AssistantImageRoutingSnapshot readJson(const JsonReader& json);
};
