#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <vector>

// WAV files made from sample values in -1...1, for the analysis and the transcription
// run.
namespace GeneratedAudio {

// 16-bit PCM; `frames` holds one vector of channel values per frame.
QByteArray pcm16Wav(const std::vector<std::vector<double>>& frames, int sampleRate = 16000);
QByteArray monoWav(const std::vector<double>& samples, int sampleRate = 16000);
// Little-endian 16-bit mono samples without a header.
QByteArray pcm16(const std::vector<double>& samples);
// IEEE float WAV with 32- or 64-bit samples, mono.
QByteArray floatWav(const std::vector<double>& samples, int bits, int sampleRate = 16000);

// Windows of 20 ms at 16 kHz, each a constant level (alternating sign).
std::vector<double> windows(const std::vector<double>& levels);
// `seconds` of a signal given per sample index.
std::vector<double> signal(double seconds, const std::function<double(int)>& sample, int sampleRate = 16000);
// Speech-like: a 180 Hz tone whose loudness rises and falls in syllables.
std::vector<double> syllables(double seconds);
// Steady broadband noise at the given RMS level.
std::vector<double> flatNoise(double seconds, double level);

bool write(const QString& path, const QByteArray& bytes);

} // namespace GeneratedAudio
