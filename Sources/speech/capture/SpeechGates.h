#pragma once

#include "speech/capture/RecordingSignalAnalysis.h"
#include "speech/capture/SpeechInputError.h"

#include <QString>

#include <optional>

// The checks that keep a dictation without usable speech from being pasted: two on
// the recorded signal and one on its length before any network request, two on the
// transcript afterwards.
namespace SpeechGates {

inline constexpr double speechRatioThreshold = 0.28;
inline constexpr double lowSpeechRatio = 0.24;
inline constexpr qint64 sustainedRunWindows = 6;
inline constexpr double energyVariationThreshold = 0.55;
inline constexpr double energySpreadThreshold = 1.45;
inline constexpr double dynamicWindowThreshold = 0.4;
inline constexpr double averageLevelThreshold = 0.006;
inline constexpr double peakLevelThreshold = 0.16;
inline constexpr qint64 shortCaptureMs = 220;
inline constexpr qint64 shortNumberAudioMs = 2000;
inline constexpr qint64 shortNumberLongAudioMs = 3500;
inline constexpr qint64 boundaryStartMs = 20;

enum class Refusal { zeroAudio, silence, shortCapture, emptyTranscript, spuriousTranscript };

// What a refusal shows, archives and throws.
struct RefusalOutcome {
    QString statusText;
    QString archiveStatus;
    QString archiveErrorMessage;
    bool archivesTranscript = false;
    bool archivesStages = false;
};
RefusalOutcome outcome(Refusal refusal);
SpeechInputError error(Refusal refusal);

// Speech starts somewhere and the window energy moves like speech.
bool hasShortSpeechEvidence(const RecordingSignalAnalysis& analysis);
bool looksSilent(const RecordingSignalAnalysis& analysis);
bool isShortNumericTranscript(const QString& text);
bool shouldTreatAsNoSpeechFallback(const QString& transcript, qint64 audioDurationMs,
                                   const std::optional<RecordingSignalAnalysis>& analysis);

// The gates before transcription, in order: zero audio, silence, short capture. Logs
// the analysis line and, when the silence gate lets a doubtful recording through,
// the continued line. Returns the first refusal.
std::optional<Refusal> checkSignal(const std::optional<RecordingSignalAnalysis>& analysis, qint64 audioDurationMs,
                                   bool hasRecognizedText);
// The gates after transcription: empty, then spurious.
std::optional<Refusal> checkTranscript(const QString& trimmedTranscript, qint64 audioDurationMs,
                                       const std::optional<RecordingSignalAnalysis>& analysis);

// The log line of a refusal.
QString refusalLine(Refusal refusal, qint64 audioDurationMs, const std::optional<RecordingSignalAnalysis>& analysis,
                    const QString& provider, const QString& transcript);

} // namespace SpeechGates
