#include "model/context/EnvironmentContext.h"

QJsonObject EnvironmentContext::toJson() const
{
    return JsonWriter::objectOf(*this);
}

void EnvironmentContext::writeJson(JsonWriter& json) const
{
    json.set("capturedAt", capturedAt)
        .set("frontmostAppName", frontmostAppName)
        .set("bundleIdentifier", bundleIdentifier)
        .set("processIdentifier", processIdentifier)
        .set("windowTitle", windowTitle)
        .set("anchorRectDescription", anchorRectDescription)
        .set("hasFocusedTextInput", hasFocusedTextInput)
        .set("focusedElementRole", focusedElementRole)
        .set("isSecureTextInput", isSecureTextInput)
        .set("selectedText", selectedText)
        .set("focusedTextPreview", focusedTextPreview)
        .set("clipboardPreview", clipboardPreview)
        .set("screenshotPath", screenshotPath)
        .set("wakeSource", wakeSource)
        .set("recentIntent", recentIntent);
}

EnvironmentContext EnvironmentContext::fromJson(const QJsonObject& object, const Clock& clock)
{
    return readJson(JsonReader(object, clock));
}

EnvironmentContext EnvironmentContext::readJson(const JsonReader& json)
{
    return {
        .capturedAt = json.required<QDateTime>("capturedAt"),
        .frontmostAppName = json.optional<QString>("frontmostAppName"),
        .bundleIdentifier = json.optional<QString>("bundleIdentifier"),
        .processIdentifier = json.optional<qint64>("processIdentifier"),
        .windowTitle = json.optional<QString>("windowTitle"),
        .anchorRectDescription = json.optional<QString>("anchorRectDescription"),
        .hasFocusedTextInput = json.optional<bool>("hasFocusedTextInput"),
        .focusedElementRole = json.optional<QString>("focusedElementRole"),
        .isSecureTextInput = json.optional<bool>("isSecureTextInput"),
        .selectedText = json.optional<QString>("selectedText"),
        .focusedTextPreview = json.optional<QString>("focusedTextPreview"),
        .clipboardPreview = json.optional<QString>("clipboardPreview"),
        .screenshotPath = json.optional<QString>("screenshotPath"),
        .wakeSource = json.required<QString>("wakeSource"),
        .recentIntent = json.optional<AssistantIntent>("recentIntent"),
    };
}
