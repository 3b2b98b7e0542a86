#pragma once

#include <QString>
#include <QStringList>

#include <array>
#include <optional>

// The six speech transcription services. The raw values are what the stored choice,
// the configuration files, the cloud document's provider protocols and a run's
// provider override use.
enum class TranscriptionProvider {
    gptTranscribe,
    gptLiveTranscribe,
    doubaoFile,
    doubaoFlash,
    doubaoOneShot,
    doubaoStream,
};

inline constexpr std::array<TranscriptionProvider, 6> allTranscriptionProviders = {
    TranscriptionProvider::gptTranscribe, TranscriptionProvider::gptLiveTranscribe, TranscriptionProvider::doubaoFile,
    TranscriptionProvider::doubaoFlash,   TranscriptionProvider::doubaoOneShot,     TranscriptionProvider::doubaoStream,
};

QString toString(TranscriptionProvider provider);
// Exactly one of the six raw values; anything else gives none.
std::optional<TranscriptionProvider> transcriptionProviderFromString(const QString& rawValue);

namespace TranscriptionProviders {

// Lenient reading of a stored or configured choice: trimmed, case-insensitive, and
// accepting the older provider names.
std::optional<TranscriptionProvider> parse(const QString& text);

bool isDoubao(TranscriptionProvider provider);

// Local names and built-in values of each provider.
QStringList modelEnvironmentKeys(TranscriptionProvider provider);
QStringList modelFileNames(TranscriptionProvider provider);
QString defaultModel(TranscriptionProvider provider);
QStringList baseURLEnvironmentKeys(TranscriptionProvider provider);
QStringList baseURLFileNames(TranscriptionProvider provider);
// Whether a local endpoint gets "/v1" appended when missing.
bool appendsV1(TranscriptionProvider provider);
QString defaultBaseURL(TranscriptionProvider provider);
QStringList resourceIDEnvironmentKeys(TranscriptionProvider provider);
QStringList resourceIDFileNames(TranscriptionProvider provider);
std::optional<QString> defaultResourceID(TranscriptionProvider provider);

} // namespace TranscriptionProviders
