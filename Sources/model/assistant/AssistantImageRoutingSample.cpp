/*
 * Builds one flat record from a routing snapshot and its nested context, adding the request text
 * and a time given by the caller, and converts that record to JSON and back. The conversion is
 * one-way: no function here rebuilds a snapshot from a sample. `writeJson` and `readJson` have to
 * agree on each key and on which values may be missing.
 */
#include "model/assistant/AssistantImageRoutingSample.h"

// Copies values as they stand and decides nothing, so the sample shows the snapshot as it was at
// the call. A later change to the snapshot, such as a filled-in `actualDisposition`, doesn't reach
// a sample already made. The time is a parameter, so this function reads no clock.
AssistantImageRoutingSample AssistantImageRoutingSample::fromSnapshot(const AssistantImageRoutingSnapshot& snapshot,
                                                                      const QString& rawText,
                                                                      const QDateTime& capturedAt)
{
    const AssistantImageClassifierContextSnapshot& context = snapshot.classifierContext;
    // The predicted and the executed disposition are copied separately, so a case where the
    // prediction was to send the image but only text went out stays visible in the sample. The
    // initializers must follow the declaration order of the struct, so a new member needs the same
    // place in both.
    return {
        .id = snapshot.sampleID,
        .capturedAt = capturedAt,
        .rawText = rawText,
        .routingEnabled = snapshot.routingEnabled,
        .predictedDisposition = snapshot.predictedDisposition,
        .executedDisposition = snapshot.executedDisposition,
        .includedImage = snapshot.includedImage,
        .confidence = snapshot.confidence,
        .reason = snapshot.reason,
        .evidence = snapshot.evidence,
        .frontmostAppName = context.frontmostAppName,
        .bundleIdentifier = context.bundleIdentifier,
        .windowTitle = context.windowTitle,
        .isChatApp = context.isChatApp,
        .hasFocusedTextInput = context.hasFocusedTextInput,
        .hasSelectedText = context.hasSelectedText,
        .hasClipboardText = context.hasClipboardText,
        .currentTaskHint = context.currentTaskHint,
        .actualDisposition = snapshot.actualDisposition,
    };
}

QJsonObject AssistantImageRoutingSample::toJson() const
{
    return JsonWriter::objectOf(*this);
}

// Puts the context values on the same level as the decision, unlike the snapshot, which nests them
// under `classifierContext`. JSON of one type therefore can't be read as the other.
void AssistantImageRoutingSample::writeJson(JsonWriter& json) const
{
    json.set("id", id)
        .set("capturedAt", capturedAt)
        .set("rawText", rawText)
        .set("routingEnabled", routingEnabled)
        .set("predictedDisposition", predictedDisposition)
        .set("executedDisposition", executedDisposition)
        .set("includedImage", includedImage)
        .set("confidence", confidence)
        .set("reason", reason)
        .set("evidence", evidence)
        .set("frontmostAppName", frontmostAppName)
        .set("bundleIdentifier", bundleIdentifier)
        .set("windowTitle", windowTitle)
        .set("isChatApp", isChatApp)
        .set("hasFocusedTextInput", hasFocusedTextInput)
        .set("hasSelectedText", hasSelectedText)
        .set("hasClipboardText", hasClipboardText)
        .set("currentTaskHint", currentTaskHint)
        .set("actualDisposition", actualDisposition);
}

AssistantImageRoutingSample AssistantImageRoutingSample::fromJson(const QJsonObject& object, const Clock& clock)
{
    // The clock goes along with the reader, though `readJson` asks it for no default here:
    // `capturedAt` is required, so a sample without a time isn't given the time of loading.
    return readJson(JsonReader(object, clock));
}

AssistantImageRoutingSample AssistantImageRoutingSample::readJson(const JsonReader& json)
{
    // Four values are optional: the app name, the bundle identifier, the window title and
    // `actualDisposition`. The others have no fallback, so a new field read as required would also
    // be demanded of samples written before it existed.
    return {
        .id = json.required<QUuid>("id"),
        .capturedAt = json.required<QDateTime>("capturedAt"),
        .rawText = json.required<QString>("rawText"),
        .routingEnabled = json.required<bool>("routingEnabled"),
        .predictedDisposition = json.required<AssistantImageDisposition>("predictedDisposition"),
        .executedDisposition = json.required<AssistantImageDisposition>("executedDisposition"),
        .includedImage = json.required<bool>("includedImage"),
        .confidence = json.required<double>("confidence"),
        .reason = json.required<QString>("reason"),
        .evidence = json.required<QStringList>("evidence"),
        .frontmostAppName = json.optional<QString>("frontmostAppName"),
        .bundleIdentifier = json.optional<QString>("bundleIdentifier"),
        .windowTitle = json.optional<QString>("windowTitle"),
        .isChatApp = json.required<bool>("isChatApp"),
        .hasFocusedTextInput = json.required<bool>("hasFocusedTextInput"),
        .hasSelectedText = json.required<bool>("hasSelectedText"),
        .hasClipboardText = json.required<bool>("hasClipboardText"),
        .currentTaskHint = json.required<QString>("currentTaskHint"),
        .actualDisposition = json.optional<AssistantImageDisposition>("actualDisposition"),
    };
}
