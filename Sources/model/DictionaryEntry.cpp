#include "model/DictionaryEntry.h"

QString title(DictionaryEntrySource source)
{
    switch (source) {
    case DictionaryEntrySource::manual:
        return QStringLiteral("手动添加");
    case DictionaryEntrySource::imported:
        return QStringLiteral("导入");
    case DictionaryEntrySource::correction:
    case DictionaryEntrySource::inferred:
        return QStringLiteral("自动添加");
    }
    return {};
}

bool isAutomatic(DictionaryEntrySource source)
{
    return source != DictionaryEntrySource::manual;
}

QJsonObject DictionaryEntry::toJson() const
{
    return JsonWriter::objectOf(*this);
}

void DictionaryEntry::writeJson(JsonWriter& json) const
{
    json.set("id", id)
        .set("term", term)
        .set("spokenForms", spokenForms)
        .set("space", space)
        .set("source", source)
        .set("confirmationStatus", confirmationStatus)
        .set("confidence", confidence)
        .set("bias", bias)
        .set("hitCount", hitCount)
        .set("correctionCount", correctionCount)
        .set("lastUsedAt", lastUsedAt)
        .set("lastMatchedAt", lastMatchedAt)
        .set("lastCorrectedAt", lastCorrectedAt)
        .set("createdAt", createdAt);
}

DictionaryEntry DictionaryEntry::fromJson(const QJsonObject& object, const Clock& clock)
{
    return readJson(JsonReader(object, clock));
}

DictionaryEntry DictionaryEntry::readJson(const JsonReader& json)
{
    DictionaryEntry entry{.id = json.valueOr<QUuid>("id", &QUuid::createUuid)};
    entry.term = json.value("term", QString());
    entry.spokenForms = json.value("spokenForms", QStringList());
    entry.space = json.value("space", AssistantSpace::global);
    entry.source = json.value("source", DictionaryEntrySource::manual);
    entry.confirmationStatus = json.value("confirmationStatus", ConfirmationStatus::confirmed);
    entry.confidence = json.value("confidence", 1.0);
    entry.bias = json.value("bias", DictionaryBiasStrength::normal);
    entry.hitCount = json.value("hitCount", qint64(0));
    entry.correctionCount = json.value("correctionCount", qint64(0));
    entry.lastUsedAt = json.optional<QDateTime>("lastUsedAt");
    entry.lastMatchedAt = json.optional<QDateTime>("lastMatchedAt");
    entry.lastCorrectedAt = json.optional<QDateTime>("lastCorrectedAt");
    entry.createdAt = json.valueOr<QDateTime>("createdAt", [&] { return json.now(); });
    return entry;
}
