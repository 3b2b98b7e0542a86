/*
 * Decides whether a recording or its transcript holds no usable speech, and words each refusal for
 * the user and the log. checkSignal judges the measured figures and the duration, checkTranscript
 * the recognised text. Both return a Refusal or none, and outcome, error and refusalLine turn that
 * value into texts, an exception and a log line. No state is kept between calls. The analysis may
 * be missing; then only the checks that need no figures apply.
 */
#include "speech/capture/SpeechGates.h"

#include "configuration/L10n.h"
#include "diagnostics/AppLogger.h"
#include "speech/live/LiveSessionLog.h"

#include <QRegularExpression>

namespace {

using LiveSessionLog::flag;

// Plain decimals without an exponent: 0.00001 with 4 decimals is logged as 0.0000, so a logged
// zero need not be an exact one.
QString fixed(double value, int decimals)
{
    return QString::number(value, 'f', decimals);
}

// Four refusals show this same neutral text. Only zeroAudio, where the microphone delivered
// nothing, asks the user to try again.
const QString stoppedText = QStringLiteral(L10N_MARK("语音输入已停止"));
const QString zeroAudioText = QStringLiteral(L10N_MARK("麦克风没有采集到音频，本次内容未能保存。请重试。"));

QString analysisLine(const RecordingSignalAnalysis& a, qint64 audioMs)
{
    // Set when the first loud window begins within boundaryStartMs of the start; a recording
    // without a loud window never sets it.
    const bool boundary = a.leadingSpeechMs && *a.leadingSpeechMs <= SpeechGates::boundaryStartMs;
    return QStringLiteral("speechInput signalAnalysis audioMs=%1 avg=%2 peak=%3 frames=%4 speechRatio=%5 longestRun=%6 "
                          "energyCV=%7 energySpread=%8 dynamicRatio=%9 leadingSpeechMs=%10 startsAtBoundary=%11")
        .arg(audioMs)
        .arg(fixed(a.averageAmplitude, 4), fixed(a.peakAmplitude, 4))
        .arg(a.frameCount)
        .arg(fixed(a.speechWindowRatio, 3))
        .arg(a.longestSpeechRun)
        .arg(fixed(a.energyCoefficientOfVariation, 3), fixed(a.energySpread, 3), fixed(a.dynamicWindowRatio, 3),
             a.leadingSpeechMs ? QString::number(*a.leadingSpeechMs) : QStringLiteral("none"), flag(boundary));
}

} // namespace

SpeechGates::RefusalOutcome SpeechGates::outcome(Refusal refusal)
{
    switch (refusal) {
    case Refusal::zeroAudio:
        return {zeroAudioText, QStringLiteral("capture_failed_zero_audio"), QStringLiteral("all_pcm_samples_zero"), false,
                false};
    case Refusal::silence:
        return {stoppedText, QStringLiteral("ignored_no_speech"), QStringLiteral("no_speech_detected"), false, false};
    case Refusal::shortCapture:
        return {stoppedText, QStringLiteral("ignored_short_capture"), QStringLiteral("audio_too_short"), false, false};
    case Refusal::emptyTranscript:
        return {stoppedText, QStringLiteral("ignored_empty_transcript"), QStringLiteral("empty_transcript"), false, true};
    case Refusal::spuriousTranscript:
        return {stoppedText, QStringLiteral("ignored_spurious_transcript"), QStringLiteral("signal_fallback"), true, true};
    }
    return {};
}

SpeechInputError SpeechGates::error(Refusal refusal)
{
    // All-zero audio is reported as a failed capture; every other refusal becomes "no speech
    // detected".
    if (refusal == Refusal::zeroAudio)
        return SpeechInputError::audioCaptureFailed(zeroAudioText);
    return SpeechInputError::noSpeechDetected();
}

bool SpeechGates::hasShortSpeechEvidence(const RecordingSignalAnalysis& a)
{
    // Needs one window at speech level and also one sign of change over time. A steady hum may
    // pass the first test, but with equal windows it measures 0 on all three others.
    return a.leadingSpeechMs.has_value()
        && (a.energyCoefficientOfVariation >= energyVariationThreshold || a.energySpread >= energySpreadThreshold
            || a.dynamicWindowRatio >= dynamicWindowThreshold);
}

bool SpeechGates::looksSilent(const RecordingSignalAnalysis& a)
{
    // No frames means no evidence at all, whatever the other figures say.
    if (a.frameCount == 0)
        return true;
    // One measure that reaches its threshold is enough to keep the recording; it is silent only
    // when all five fall short.
    return !(a.speechWindowRatio >= speechRatioThreshold || a.longestSpeechRun >= sustainedRunWindows
             || hasShortSpeechEvidence(a) || a.averageAmplitude >= averageLevelThreshold
             || a.peakAmplitude >= peakLevelThreshold);
}

bool SpeechGates::isShortNumericTranscript(const QString& text)
{
    // Two to six ASCII digits and nothing else: "2024" matches, while "7", "1234567" and "12:30"
    // do not.
    static const QRegularExpression pattern(QStringLiteral("^[0-9]{2,6}$"));
    return pattern.match(text.trimmed()).hasMatch();
}

bool SpeechGates::shouldTreatAsNoSpeechFallback(const QString& transcript, qint64 audioDurationMs,
                                                const std::optional<RecordingSignalAnalysis>& analysis)
{
    const QString trimmed = transcript.trimmed();
    if (trimmed.isEmpty())
        return true;
    // Without figures nothing speaks against the text, so it is kept.
    if (!analysis)
        return false;
    // Only a short number can be rejected because of the signal; a transcript with words passes
    // from here on.
    if (!isShortNumericTranscript(trimmed))
        return false;
    const RecordingSignalAnalysis& a = *analysis;
    // A short recording with little speech is rejected at once if its speech ratio is very low and
    // it has no sustained run. Otherwise it goes on to the steadiness test at the end, as do
    // recordings of middle length.
    if (audioDurationMs <= shortNumberAudioMs && a.speechWindowRatio < speechRatioThreshold) {
        if (a.speechWindowRatio < lowSpeechRatio && a.longestSpeechRun < sustainedRunWindows)
            return true;
    } else if (audioDurationMs > shortNumberLongAudioMs) {
        // In a long recording a bare number is believed, however steady the signal.
        return false;
    }
    // The number is rejected only if all three measures of change stay below their thresholds; a
    // single one that reaches its own keeps it. These are the same thresholds as in
    // hasShortSpeechEvidence.
    return a.dynamicWindowRatio < dynamicWindowThreshold && a.energyCoefficientOfVariation < energyVariationThreshold
        && a.energySpread < energySpreadThreshold;
}

std::optional<SpeechGates::Refusal> SpeechGates::checkSignal(const std::optional<RecordingSignalAnalysis>& analysis,
                                                             qint64 audioDurationMs, bool hasRecognizedText)
{
    if (analysis) {
        const RecordingSignalAnalysis& a = *analysis;
        ORVANE_LOG(analysisLine(a, audioDurationMs));
        // Tested before silence, so that a dead microphone gets its own refusal even when there is
        // recognised text. The average is a sum of absolute values, so it is 0 only if every
        // sample is. Recordings without frames are left to looksSilent.
        if (a.frameCount >= 1 && a.averageAmplitude == 0.0 && a.peakAmplitude == 0.0)
            return Refusal::zeroAudio;
        const bool silent = looksSilent(a);
        // Recognised text outweighs a silent signal: the recording goes on and only the log line
        // below records it.
        if (silent && !hasRecognizedText)
            return Refusal::silence;
        const bool shortEvidence = hasShortSpeechEvidence(a);
        // Logs the borderline cases that were let through; a recording with neither mark continues
        // without this line.
        if (silent || shortEvidence) {
            ORVANE_LOG(QStringLiteral("speechInput silenceGate continued hasRecognizedText=%1 shortSpeechEvidence=%2 "
                                      "audioMs=%3")
                           .arg(flag(hasRecognizedText), flag(shortEvidence))
                           .arg(audioDurationMs));
        }
    }
    // Also applies without an analysis. It comes last, so a short and silent recording is refused
    // as silence; a duration of exactly shortCaptureMs passes.
    if (audioDurationMs < shortCaptureMs)
        return Refusal::shortCapture;
    return std::nullopt;
}

std::optional<SpeechGates::Refusal> SpeechGates::checkTranscript(const QString& trimmedTranscript,
                                                                 qint64 audioDurationMs,
                                                                 const std::optional<RecordingSignalAnalysis>& analysis)
{
    // Must come first: the fallback check also returns true for empty text and would turn it into
    // spuriousTranscript.
    if (trimmedTranscript.isEmpty())
        return Refusal::emptyTranscript;
    if (shouldTreatAsNoSpeechFallback(trimmedTranscript, audioDurationMs, analysis))
        return Refusal::spuriousTranscript;
    return std::nullopt;
}

QString SpeechGates::refusalLine(Refusal refusal, qint64 audioMs, const std::optional<RecordingSignalAnalysis>& analysis,
                                 const QString& provider, const QString& transcript)
{
    // A missing analysis is logged with zeros, which then do not mean that silence was measured.
    const RecordingSignalAnalysis a = analysis.value_or(RecordingSignalAnalysis{});
    switch (refusal) {
    case Refusal::zeroAudio:
        return QStringLiteral("speechInput audioCaptureFailed reason=zero_audio_after_finish audioMs=%1 frames=%2")
            .arg(audioMs)
            .arg(a.frameCount);
    case Refusal::silence:
        return QStringLiteral("speechInput noSpeechDetected reason=silence audioMs=%1 avg=%2 peak=%3")
            .arg(audioMs)
            .arg(fixed(a.averageAmplitude, 4), fixed(a.peakAmplitude, 4));
    case Refusal::shortCapture:
        return QStringLiteral("speechInput noSpeechDetected reason=shortCapture audioMs=%1 thresholdMs=%2")
            .arg(audioMs)
            .arg(shortCaptureMs);
    case Refusal::emptyTranscript:
        return QStringLiteral("speechInput noSpeechDetected reason=emptyTranscript audioMs=%1 provider=%2")
            .arg(audioMs)
            .arg(provider);
    case Refusal::spuriousTranscript:
        // The transcript is logged in full; one that checkTranscript refused for this reason has
        // at most six digits.
        return QStringLiteral("speechInput noSpeechDetected reason=spuriousTranscript decisionSource=signal_fallback "
                              "audioMs=%1 transcript=%2 speechRatio=%3 longestRun=%4 energyCV=%5 energySpread=%6 "
                              "dynamicRatio=%7")
            .arg(audioMs)
            .arg(transcript, fixed(a.speechWindowRatio, 3))
            .arg(a.longestSpeechRun)
            .arg(fixed(a.energyCoefficientOfVariation, 3), fixed(a.energySpread, 3), fixed(a.dynamicWindowRatio, 3));
    }
    return {};
}
