#pragma once

#include <QByteArray>
#include <QString>

#include <optional>
#include <stdexcept>

// The samples of a RIFF/WAVE file, as stored. The header size is never assumed: the
// chunks are walked to "fmt " and "data". A data chunk whose size is still 0 or runs
// past the end (a file still being written) reaches to the end of the file.
struct WavAudio {
    enum class SampleKind { int16, int32, float32, float64, other };

    int channels = 0;
    int sampleRate = 0;
    SampleKind kind = SampleKind::other;
    qint64 frames = 0;
    QByteArray data; // whole frames only

    // Throws WavReadError when the file cannot be read or is not a WAV file.
    static WavAudio read(const QString& path);
    static WavAudio parse(const QByteArray& bytes);
};

class WavReadError : public std::runtime_error {
public:
    explicit WavReadError(const QString& message)
        : std::runtime_error(message.toStdString())
        , m_message(message)
    {
    }
    QString message() const { return m_message; }

private:
    QString m_message;
};
