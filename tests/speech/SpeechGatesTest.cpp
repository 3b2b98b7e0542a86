/*
 * Checks the gates that decide whether a recording or its transcript is refused as not being
 * speech. The analyses are filled in by hand instead of being computed from audio, so one measure
 * can be moved across its threshold while the others stay put. Signal gates come first, then
 * transcript gates, and a refusal is finally mapped to an outcome, an error and a log line.
 */
#include "speech/capture/SpeechGates.h"

#include <gtest/gtest.h>

namespace {

using Refusal = SpeechGates::Refusal;

// A recording that shows no sign of speech on any measure.
RecordingSignalAnalysis silent()
{
    // Measures not set here keep their defaults, and the start of speech stays none.
    RecordingSignalAnalysis a;
    a.frameCount = 32000;
    a.averageAmplitude = 0.001;
    a.peakAmplitude = 0.01;
    return a;
}

// The three energy measures are held low, as for a steady sound, so the tests vary just the share
// of speech windows and the longest run.
RecordingSignalAnalysis flatNumberNoise(double ratio, qint64 run)
{
    RecordingSignalAnalysis a = silent();
    a.speechWindowRatio = ratio;
    a.longestSpeechRun = run;
    a.energyCoefficientOfVariation = 0.2;
    a.energySpread = 0.5;
    a.dynamicWindowRatio = 0.1;
    return a;
}

// Works on a copy and raises one energy measure, enough for the signal to stop counting as flat.
RecordingSignalAnalysis lively(RecordingSignalAnalysis a)
{
    a.dynamicWindowRatio = 0.5;
    return a;
}

} // namespace

TEST(SpeechGates, SpeechEvidenceThresholdsAreInclusive)
{
    struct Case {
        const char* name;
        std::function<void(RecordingSignalAnalysis&)> change;
        bool silent;
    } cases[] = {
        {"nothing", [](auto&) {}, true},
        {"average 0.006", [](auto& a) { a.averageAmplitude = 0.006; }, false},
        {"average 0.0059", [](auto& a) { a.averageAmplitude = 0.0059; }, true},
        {"peak 0.16", [](auto& a) { a.peakAmplitude = 0.16; }, false},
        {"peak 0.1599", [](auto& a) { a.peakAmplitude = 0.1599; }, true},
        {"ratio 0.28", [](auto& a) { a.speechWindowRatio = 0.28; }, false},
        {"run 6", [](auto& a) { a.longestSpeechRun = 6; }, false},
        {"energy without a speech window", [](auto& a) { a.dynamicWindowRatio = 0.45; }, true},
        {"short speech", [](auto& a) { a.dynamicWindowRatio = 0.45; a.leadingSpeechMs = 400; }, false},
        {"no frames", [](auto& a) { a.frameCount = 0; a.averageAmplitude = 0.5; }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh silent analysis per case ties the result to the one change made.
        RecordingSignalAnalysis a = silent();
        c.change(a);
        EXPECT_EQ(SpeechGates::looksSilent(a), c.silent);
    }
}

TEST(SpeechGates, SignalGatesInOrder)
{
    // Has frames but no amplitude, which is refused as zero audio; an analysis without frames is
    // refused as silence instead.
    RecordingSignalAnalysis zero;
    zero.frameCount = 3;
    // Average, peak, ratio and run all stay below their own thresholds, so this passes on its
    // changing energy and its start of speech. Removing the start, as the next analysis does,
    // turns it into silence.
    RecordingSignalAnalysis quietSpeech = silent();
    quietSpeech.averageAmplitude = 0.004;
    quietSpeech.peakAmplitude = 0.1;
    quietSpeech.leadingSpeechMs = 400;
    quietSpeech.speechWindowRatio = 0.1;
    quietSpeech.longestSpeechRun = 2;
    quietSpeech.energyCoefficientOfVariation = 0.3;
    quietSpeech.energySpread = 1.0;
    quietSpeech.dynamicWindowRatio = 0.45;
    RecordingSignalAnalysis quietWithoutStart = quietSpeech;
    quietWithoutStart.leadingSpeechMs.reset();
    // A ratio of 0.5 clears the silence gate, which leaves the length as the one thing that can
    // refuse it.
    RecordingSignalAnalysis speech = silent();
    speech.speechWindowRatio = 0.5;

    struct Case {
        const char* name;
        std::optional<RecordingSignalAnalysis> analysis;
        qint64 audioMs;
        bool recognizedText;
        std::optional<Refusal> refusal;
    } cases[] = {
        {"every sample zero", zero, 1000, false, Refusal::zeroAudio},
        {"zero frames look silent", RecordingSignalAnalysis{}, 1000, false, Refusal::silence},
        {"silence", silent(), 1000, false, Refusal::silence},
        {"silence with recognised text", silent(), 1000, true, std::nullopt},
        {"quiet speech", quietSpeech, 1000, false, std::nullopt},
        {"quiet without a speech start", quietWithoutStart, 1000, false, Refusal::silence},
        {"short and silent is silence", silent(), 100, false, Refusal::silence},
        {"219 ms", speech, 219, false, Refusal::shortCapture},
        {"220 ms", speech, 220, false, std::nullopt},
        {"no analysis, short", std::nullopt, 219, false, Refusal::shortCapture},
        {"no analysis", std::nullopt, 220, false, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Silence is tested before length, so a silent 100 ms is refused as silence. Recognised
        // text lifts the silence refusal. Without an analysis just the length is judged, and 220
        // ms is the shortest accepted.
        EXPECT_EQ(SpeechGates::checkSignal(c.analysis, c.audioMs, c.recognizedText), c.refusal);
    }
}

// The text is trimmed and must be a short run of ASCII digits: "12" and "2024" qualify, "1",
// "1234567" and "十二" do not. It is then spurious if the signal is flat or shows little speech. So
// "12" with a ratio of 0.1 and a run of 3 is refused even when lively, but is kept at 0.26 or at a
// run of 7. "2024" is refused at 3000 ms and kept at 3600. Blank text needs no analysis to be
// refused.
TEST(SpeechGates, SpuriousShortNumbers)
{
    struct Case {
        const char* transcript;
        qint64 audioMs;
        std::optional<RecordingSignalAnalysis> analysis;
        bool spurious;
    } cases[] = {
        {"12", 1500, lively(flatNumberNoise(0.1, 3)), true},
        {"12", 1500, flatNumberNoise(0.26, 3), true},
        {"12", 1500, lively(flatNumberNoise(0.26, 3)), false},
        {"12", 1500, flatNumberNoise(0.1, 7), true},
        {"12", 1500, lively(flatNumberNoise(0.1, 7)), false},
        {"2024", 3000, flatNumberNoise(0.5, 20), true},
        {"2024", 3000, lively(flatNumberNoise(0.5, 20)), false},
        {"2024", 3600, flatNumberNoise(0.5, 20), false},
        {" 12 \n", 1500, flatNumberNoise(0.1, 3), true},
        {"1234567", 1500, flatNumberNoise(0.1, 3), false},
        {"12a", 1500, flatNumberNoise(0.1, 3), false},
        {"1", 1500, flatNumberNoise(0.1, 3), false},
        {"十二", 1500, flatNumberNoise(0.1, 3), false},
        {"12", 1500, std::nullopt, false},
        {"  ", 1500, std::nullopt, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.transcript) + " " + std::to_string(c.audioMs));
        EXPECT_EQ(SpeechGates::shouldTreatAsNoSpeechFallback(QString::fromUtf8(c.transcript), c.audioMs, c.analysis),
                  c.spurious);
    }
}

TEST(SpeechGates, TranscriptGatesAndTheirOutcomes)
{
    EXPECT_EQ(SpeechGates::checkTranscript(QString(), 1500, silent()), Refusal::emptyTranscript);
    EXPECT_EQ(SpeechGates::checkTranscript(QStringLiteral("12"), 1500, flatNumberNoise(0.1, 3)),
              Refusal::spuriousTranscript);
    // The same noisy signal passes with a transcript that is not a number, so the signal alone
    // does not refuse it here.
    EXPECT_EQ(SpeechGates::checkTranscript(QStringLiteral("你好"), 1500, flatNumberNoise(0.1, 3)), std::nullopt);

    const auto zero = SpeechGates::outcome(Refusal::zeroAudio);
    EXPECT_EQ(zero.archiveStatus, QStringLiteral("capture_failed_zero_audio"));
    const SpeechInputError zeroError = SpeechGates::error(Refusal::zeroAudio);
    EXPECT_EQ(zeroError.kind(), SpeechInputError::Kind::audioCaptureFailed);
    // The error carries the same text as the outcome, so both report the refusal in the same
    // words.
    EXPECT_EQ(zeroError.errorDescription(), zero.statusText);
    const auto spurious = SpeechGates::outcome(Refusal::spuriousTranscript);
    EXPECT_EQ(spurious.statusText, QStringLiteral("语音输入已停止"));
    // A refused number is still archived, although the user just sees that input has stopped.
    EXPECT_TRUE(spurious.archivesTranscript);
    EXPECT_EQ(SpeechGates::error(Refusal::shortCapture).kind(), SpeechInputError::Kind::noSpeechDetected);
    EXPECT_EQ(SpeechGates::refusalLine(Refusal::shortCapture, 219, std::nullopt, {}, {}),
              QStringLiteral("speechInput noSpeechDetected reason=shortCapture audioMs=219 thresholdMs=220"));
}
