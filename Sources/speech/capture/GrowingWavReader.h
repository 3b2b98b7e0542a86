#pragma once

#include "configuration/TranscriptionProvider.h"

#include <QByteArray>
#include <QFile>
#include <QString>

#include <QCoro/QCoroTask>

#include <functional>

class AppLogger;
class Clock;

// Follows a WAV file that the recorder is still writing, strictly forward from its first
// sample, in whole 16-bit samples: a read that ends inside a sample keeps the odd byte for
// the next read, so the audio after it never shifts by one byte.
class GrowingWavReader {
public:
    GrowingWavReader() = default;
    GrowingWavReader(const GrowingWavReader&) = delete;
    GrowingWavReader& operator=(const GrowingWavReader&) = delete;

    // Opens the file at the first sample; throws SpeechSystemError (file) on failure.
    void open(const QString& path, qint64 dataOffset);
    // Up to `maxBytes` (an even number) of new samples; empty when the recorder has
    // written no whole sample since the last read.
    QByteArray read(qsizetype maxBytes);
    void close();

    // The bytes read from the file so far, a carried odd byte included.
    qint64 bytesRead() const { return m_bytesRead; }

    // How long `waitForDataOffset` looks for the header, and how often.
    static constexpr std::chrono::milliseconds headerWaitLimit{3000};
    static constexpr std::chrono::milliseconds headerPollInterval{50};

    // Waits up to 3 s until the file's header says where its samples begin and at least
    // one byte of them is there, and returns that offset. Throws requestFailed for
    // `provider` naming the most header bytes it saw when that does not happen in time
    // or `cancelled` turns true first.
    static QCoro::Task<qint64> waitForDataOffset(QString path, TranscriptionProvider provider, Clock* clock,
                                                 AppLogger* logger, std::function<bool()> cancelled);

private:
    QFile m_file;
    QByteArray m_carry;
    qint64 m_bytesRead = 0;
};
