#pragma once

#include "model/json/JsonFieldCoder.h"

#include <QDateTime>
#include <QList>
#include <QStringList>
#include <QUuid>

#include <optional>

// How the context is given to recognition; any stored string reads as `textOnly`.
enum class TranscriptionContextMode { textOnly };

template <>
struct EnumTraits<TranscriptionContextMode> {
    static constexpr const char* typeName = "TranscriptionContextMode";
    static constexpr EnumName<TranscriptionContextMode> names[] = {
        {TranscriptionContextMode::textOnly, "textOnly"},
    };
    static constexpr TranscriptionContextMode unknown = TranscriptionContextMode::textOnly;
};

// The hot-word context handed to speech recognition with one recording, made from the
// confirmed dictionary entries.
struct SpeechTranscriptionContext {
    TranscriptionContextMode mode = TranscriptionContextMode::textOnly;
    std::optional<QString> prompt;
    QStringList dictionaryKeywords;
    QList<QUuid> dictionaryEntryIDs;
    QString debugSummary;
    QDateTime assembledAt;

    bool operator==(const SpeechTranscriptionContext&) const = default;

    QJsonObject toJson() const;
    void writeJson(JsonWriter& json) const;
    static SpeechTranscriptionContext fromJson(const QJsonObject& object, const Clock& clock = Clock::system());
    static SpeechTranscriptionContext readJson(const JsonReader& json);
};

// One labelled text seen while the user edited an inserted text.
struct DictionaryReviewTextState {
    QString label;
    QString text;

    bool operator==(const DictionaryReviewTextState&) const = default;

    QJsonObject toJson() const;
    void writeJson(JsonWriter& json) const;
    static DictionaryReviewTextState fromJson(const QJsonObject& object, const Clock& clock = Clock::system());
    static DictionaryReviewTextState readJson(const JsonReader& json);
};

// One correction the user made to an inserted text; passed in memory only.
struct ExternalCorrectionObservation {
    std::optional<QString> asrOriginalText;
    QString originalText;
    QString correctedText;
    QString fullOriginalText;
    QString fullCorrectedText;
    QList<DictionaryReviewTextState> textStates;

    bool operator==(const ExternalCorrectionObservation&) const = default;
};
