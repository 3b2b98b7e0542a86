#pragma once

#include <QString>

#include <optional>
#include <vector>

struct WavAudio;

// Level and speech-activity measures of a finished recording, over 20 ms windows of
// its mono mixdown. Amplitudes are in full-scale units.
struct RecordingSignalAnalysis {
    double averageAmplitude = 0;
    double peakAmplitude = 0;
    qint64 frameCount = 0;
    double speechWindowRatio = 0;
    qint64 longestSpeechRun = 0;
    double energyCoefficientOfVariation = 0;
    double energySpread = 0;
    double dynamicWindowRatio = 0;
    std::optional<qint64> leadingSpeechMs;

    static constexpr double speechWindowRMS = 0.012;

    // Measures the WAV file; throws the reader's error or a SpeechInputError.
    static RecordingSignalAnalysis analyzeRecordingSignal(const QString& path);
    // The same, or none after logging why the file could not be measured.
    static std::optional<RecordingSignalAnalysis> analyzeRecordingSignalIfPossible(const QString& path);
    static RecordingSignalAnalysis analyze(const WavAudio& audio);
    // Nearest-rank element of an ascending list (0 for an empty list).
    static double percentile(double p, const std::vector<double>& sorted);
};
