#pragma once

#include "model/assistant/AssistantSpace.h"
#include "model/json/JsonFieldCoder.h"

#include <QDateTime>
#include <QStringList>
#include <QUuid>

#include <optional>

enum class ConfirmationStatus { confirmed, candidate, rejected };

template <>
struct EnumTraits<ConfirmationStatus> {
    static constexpr const char* typeName = "ConfirmationStatus";
    static constexpr EnumName<ConfirmationStatus> names[] = {
        {ConfirmationStatus::confirmed, "confirmed"},
        {ConfirmationStatus::candidate, "candidate"},
        {ConfirmationStatus::rejected, "rejected"},
    };
};

enum class DictionaryEntrySource { manual, correction, imported, inferred };

template <>
struct EnumTraits<DictionaryEntrySource> {
    static constexpr const char* typeName = "DictionaryEntrySource";
    static constexpr EnumName<DictionaryEntrySource> names[] = {
        {DictionaryEntrySource::manual, "manual"},
        {DictionaryEntrySource::correction, "correction"},
        {DictionaryEntrySource::imported, "imported"},
        {DictionaryEntrySource::inferred, "inferred"},
    };
};

// Chinese source label, translated by the view; both automatic sources share one label.
QString title(DictionaryEntrySource source);
bool isAutomatic(DictionaryEntrySource source);

enum class DictionaryBiasStrength { weak, normal, strong };

template <>
struct EnumTraits<DictionaryBiasStrength> {
    static constexpr const char* typeName = "DictionaryBiasStrength";
    static constexpr EnumName<DictionaryBiasStrength> names[] = {
        {DictionaryBiasStrength::weak, "weak"},
        {DictionaryBiasStrength::normal, "normal"},
        {DictionaryBiasStrength::strong, "strong"},
    };
};

// One term of the user's dictionary. Decodes tolerantly with the same defaults as the
// member initialisers; counters, times and status are kept by the store.
struct DictionaryEntry {
    QUuid id = QUuid::createUuid();
    QString term;
    QStringList spokenForms;
    AssistantSpace space = AssistantSpace::global;
    DictionaryEntrySource source = DictionaryEntrySource::manual;
    ConfirmationStatus confirmationStatus = ConfirmationStatus::confirmed;
    double confidence = 1.0;
    DictionaryBiasStrength bias = DictionaryBiasStrength::normal;
    qint64 hitCount = 0;
    qint64 correctionCount = 0;
    std::optional<QDateTime> lastUsedAt;
    std::optional<QDateTime> lastMatchedAt;
    std::optional<QDateTime> lastCorrectedAt;
    QDateTime createdAt = QDateTime::currentDateTimeUtc();

    bool operator==(const DictionaryEntry&) const = default;

    QJsonObject toJson() const;
    void writeJson(JsonWriter& json) const;
    static DictionaryEntry fromJson(const QJsonObject& object, const Clock& clock = Clock::system());
    static DictionaryEntry readJson(const JsonReader& json);
};
