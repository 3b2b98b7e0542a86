/*
 * Converts intent samples to and from JSON objects. A sample and its classifier context are two
 * structs in memory but one flat object when stored: writing merges the context's keys into the
 * sample's object, and reading runs both readJson methods over the same JsonReader. The context
 * can also be converted on its own.
 */
#include "model/assistant/IntentTrainingSample.h"

QJsonObject IntentClassifierContextSnapshot::toJson() const
{
    return JsonWriter::objectOf(*this);
}

void IntentClassifierContextSnapshot::writeJson(JsonWriter& json) const
{
    json.set("frontmostAppName", frontmostAppName)
        .set("bundleIdentifier", bundleIdentifier)
        .set("isChatApp", isChatApp)
        .set("hasFocusedTextInput", hasFocusedTextInput)
        .set("hasSelectedText", hasSelectedText)
        .set("hasClipboardText", hasClipboardText)
        .set("recentMode", recentMode)
        .set("recentUserTexts", recentUserTexts)
        .set("currentTaskHint", currentTaskHint);
}

IntentClassifierContextSnapshot IntentClassifierContextSnapshot::fromJson(const QJsonObject& object,
                                                                          const Clock& clock)
{
    return readJson(JsonReader(object, clock));
}

IntentClassifierContextSnapshot IntentClassifierContextSnapshot::readJson(const JsonReader& json)
{
    // The four flags are required, so a missing one is not taken as false. recentMode is read as a
    // plain string, without a check against known modes.
    return {
        .frontmostAppName = json.optional<QString>("frontmostAppName"),
        .bundleIdentifier = json.optional<QString>("bundleIdentifier"),
        .isChatApp = json.required<bool>("isChatApp"),
        .hasFocusedTextInput = json.required<bool>("hasFocusedTextInput"),
        .hasSelectedText = json.required<bool>("hasSelectedText"),
        .hasClipboardText = json.required<bool>("hasClipboardText"),
        .recentMode = json.optional<QString>("recentMode"),
        .recentUserTexts = json.required<QStringList>("recentUserTexts"),
        .currentTaskHint = json.required<QString>("currentTaskHint"),
    };
}

QJsonObject IntentTrainingSample::toJson() const
{
    return JsonWriter::objectOf(*this);
}

void IntentTrainingSample::writeJson(JsonWriter& json) const
{
    // The merge puts the context's nine keys at the top level, not under a key of their own. The
    // two sets of names have to stay distinct: a context field named "confidence" or "reason"
    // would share its key with the sample's own.
    json.set("id", id)
        .set("capturedAt", capturedAt)
        .set("rawText", rawText)
        .set("predictedPrimaryMode", predictedPrimaryMode)
        .set("predictedIntent", predictedIntent)
        .set("confidence", confidence)
        .set("reason", reason)
        .set("evidence", evidence)
        .merge(context.toJson())
        .set("actualPrimaryMode", actualPrimaryMode);
}

IntentTrainingSample IntentTrainingSample::fromJson(const QJsonObject& object, const Clock& clock)
{
    return readJson(JsonReader(object, clock));
}

IntentTrainingSample IntentTrainingSample::readJson(const JsonReader& json)
{
    // The same reader is passed on because the context's keys lie beside the sample's, so a
    // missing isChatApp fails the whole sample. The modes and the intent stay strings, so a name
    // that no enum lists still decodes.
    return {
        .id = json.required<QUuid>("id"),
        .capturedAt = json.required<QDateTime>("capturedAt"),
        .rawText = json.required<QString>("rawText"),
        .predictedPrimaryMode = json.required<QString>("predictedPrimaryMode"),
        .predictedIntent = json.required<QString>("predictedIntent"),
        .confidence = json.required<double>("confidence"),
        .reason = json.required<QString>("reason"),
        .evidence = json.required<QStringList>("evidence"),
        .context = IntentClassifierContextSnapshot::readJson(json),
        .actualPrimaryMode = json.optional<QString>("actualPrimaryMode"),
    };
}
