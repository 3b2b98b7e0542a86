#include "model/SpeechTranscriptionContext.h"

QJsonObject SpeechTranscriptionContext::toJson() const
{
    return JsonWriter::objectOf(*this);
}

void SpeechTranscriptionContext::writeJson(JsonWriter& json) const
{
    json.set("mode", mode)
        .set("prompt", prompt)
        .set("dictionaryKeywords", dictionaryKeywords)
        .set("dictionaryEntryIDs", dictionaryEntryIDs)
        .set("debugSummary", debugSummary)
        .set("assembledAt", assembledAt);
}

SpeechTranscriptionContext SpeechTranscriptionContext::fromJson(const QJsonObject& object, const Clock& clock)
{
    return readJson(JsonReader(object, clock));
}

SpeechTranscriptionContext SpeechTranscriptionContext::readJson(const JsonReader& json)
{
    return {
        .mode = json.required<TranscriptionContextMode>("mode"),
        .prompt = json.optional<QString>("prompt"),
        .dictionaryKeywords = json.required<QStringList>("dictionaryKeywords"),
        .dictionaryEntryIDs = json.required<QList<QUuid>>("dictionaryEntryIDs"),
        .debugSummary = json.required<QString>("debugSummary"),
        .assembledAt = json.required<QDateTime>("assembledAt"),
    };
}

QJsonObject DictionaryReviewTextState::toJson() const
{
    return JsonWriter::objectOf(*this);
}

void DictionaryReviewTextState::writeJson(JsonWriter& json) const
{
    json.set("label", label).set("text", text);
}

DictionaryReviewTextState DictionaryReviewTextState::fromJson(const QJsonObject& object, const Clock& clock)
{
    return readJson(JsonReader(object, clock));
}

DictionaryReviewTextState DictionaryReviewTextState::readJson(const JsonReader& json)
{
    return {.label = json.required<QString>("label"), .text = json.required<QString>("text")};
}
