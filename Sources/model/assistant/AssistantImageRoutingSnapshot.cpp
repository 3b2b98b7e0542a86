/*
 * Gives the two image dispositions their labels, prints the routing context as one line of text,
 * and converts the context and the decision around it to JSON and back. The decision nests the
 * context as an object of its own, so reading a decision also reads a context. Both decoders are
 * strict about most fields and leave only those that can truly be unknown as optional.
 */
#include "model/assistant/AssistantImageRoutingSnapshot.h"

// The short labels read "without image" and "with image".
QString title(AssistantImageDisposition disposition)
{
    // There is no default case, so a compiler that checks enum switches can point out an
    // enumerator added later. The empty string after the switch is reached only by a value outside
    // the enum.
    switch (disposition) {
    case AssistantImageDisposition::sendTextOnly:
        return QStringLiteral("不带图");
    case AssistantImageDisposition::sendTextAndImage:
        return QStringLiteral("带图");
    }
    return {};
}

// Words the same choice as a judgement, "no image needed" and "image needed", where `title` only
// names what is sent.
QString decisionTitle(AssistantImageDisposition disposition)
{
    switch (disposition) {
    case AssistantImageDisposition::sendTextOnly:
        return QStringLiteral("不需要带图");
    case AssistantImageDisposition::sendTextAndImage:
        return QStringLiteral("需要带图");
    }
    return {};
}

namespace {

// Keeps an unknown value apart from an empty one: with no window title the summary says
// "window=nil", with an empty title "window=".
QString orNil(const std::optional<QString>& text)
{
    return text ? *text : QStringLiteral("nil");
}

QString boolText(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

} // namespace

// Leaves out `recentUserTexts`, so earlier user messages don't appear in this text, though
// `writeJson` does store them. Values are put in unquoted: the title "My Doc" gives "window=My
// Doc", so the line is meant for reading and can't be split at spaces.
QString AssistantImageClassifierContextSnapshot::debugSummary() const
{
    return QStringList {
        QStringLiteral("app=") + orNil(frontmostAppName),
        QStringLiteral("bundle=") + orNil(bundleIdentifier),
        QStringLiteral("window=") + orNil(windowTitle),
        QStringLiteral("chat=") + boolText(isChatApp),
        QStringLiteral("focusedInput=") + boolText(hasFocusedTextInput),
        QStringLiteral("selected=") + boolText(hasSelectedText),
        QStringLiteral("clipboard=") + boolText(hasClipboardText),
        QStringLiteral("taskHint=") + currentTaskHint,
    }.join(QLatin1Char(' '));
}

QJsonObject AssistantImageClassifierContextSnapshot::toJson() const
{
    return JsonWriter::objectOf(*this);
}

void AssistantImageClassifierContextSnapshot::writeJson(JsonWriter& json) const
{
    json.set("frontmostAppName", frontmostAppName)
        .set("bundleIdentifier", bundleIdentifier)
        .set("windowTitle", windowTitle)
        .set("isChatApp", isChatApp)
        .set("hasFocusedTextInput", hasFocusedTextInput)
        .set("hasSelectedText", hasSelectedText)
        .set("hasClipboardText", hasClipboardText)
        .set("recentUserTexts", recentUserTexts)
        .set("currentTaskHint", currentTaskHint);
}

AssistantImageClassifierContextSnapshot AssistantImageClassifierContextSnapshot::fromJson(const QJsonObject& object,
                                                                                          const Clock& clock)
{
    // This type has no `readJson`, so the reader is made here and this is its one decoding
    // function.
    const JsonReader json(object, clock);
    // The three optional strings stay empty when the app, bundle or window wasn't known. The flags
    // and `recentUserTexts` have no fallback, so a context without them is not filled in with
    // false or an empty list.
    return {
        .frontmostAppName = json.optional<QString>("frontmostAppName"),
        .bundleIdentifier = json.optional<QString>("bundleIdentifier"),
        .windowTitle = json.optional<QString>("windowTitle"),
        .isChatApp = json.required<bool>("isChatApp"),
        .hasFocusedTextInput = json.required<bool>("hasFocusedTextInput"),
        .hasSelectedText = json.required<bool>("hasSelectedText"),
        .hasClipboardText = json.required<bool>("hasClipboardText"),
        .recentUserTexts = json.required<QStringList>("recentUserTexts"),
        .currentTaskHint = json.required<QString>("currentTaskHint"),
    };
}

QJsonObject AssistantImageRoutingSnapshot::toJson() const
{
    return JsonWriter::objectOf(*this);
}

// `classifierContext` is passed whole and becomes a nested object. The dispositions are stored
// under the names in `EnumTraits`, for example "send_text_plus_image", so renaming an enumerator
// leaves stored data readable while changing those strings doesn't.
void AssistantImageRoutingSnapshot::writeJson(JsonWriter& json) const
{
    json.set("sampleID", sampleID)
        .set("routingEnabled", routingEnabled)
        .set("predictedDisposition", predictedDisposition)
        .set("executedDisposition", executedDisposition)
        .set("includedImage", includedImage)
        .set("confidence", confidence)
        .set("reason", reason)
        .set("evidence", evidence)
        .set("classifierContext", classifierContext)
        .set("actualDisposition", actualDisposition);
}

AssistantImageRoutingSnapshot AssistantImageRoutingSnapshot::fromJson(const QJsonObject& object, const Clock& clock)
{
    return readJson(JsonReader(object, clock));
}

AssistantImageRoutingSnapshot AssistantImageRoutingSnapshot::readJson(const JsonReader& json)
{
    // A decision must carry its context, while `actualDisposition` may be absent and then stays
    // empty instead of taking on the predicted or executed value.
    return {
        .sampleID = json.required<QUuid>("sampleID"),
        .routingEnabled = json.required<bool>("routingEnabled"),
        .predictedDisposition = json.required<AssistantImageDisposition>("predictedDisposition"),
        .executedDisposition = json.required<AssistantImageDisposition>("executedDisposition"),
        .includedImage = json.required<bool>("includedImage"),
        .confidence = json.required<double>("confidence"),
        .reason = json.required<QString>("reason"),
        .evidence = json.required<QStringList>("evidence"),
        .classifierContext = json.required<AssistantImageClassifierContextSnapshot>("classifierContext"),
        .actualDisposition = json.optional<AssistantImageDisposition>("actualDisposition"),
    };
}
