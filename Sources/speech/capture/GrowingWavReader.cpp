/*
 * Finds where the samples of a growing WAV file begin, then hands them out piece by piece.
 * waitForDataOffset is a static poll that opens the file anew on each try; its result goes to
 * open, after which read is called repeatedly. Between reads the object keeps the file position,
 * at most one carried byte and a running total, which close leaves as it is.
 */
#include "speech/capture/GrowingWavReader.h"

#include "configuration/L10n.h"
#include "diagnostics/AppLogger.h"
#include "platform/Clock.h"
#include "speech/capture/AudioPayload.h"
#include "speech/SpeechTranscriptionError.h"

#include <QFileInfo>

namespace {

// The most of the file's start that one header check reads.
constexpr qint64 headerReadLimit = 65536;
// Shorter files cannot hold a RIFF header yet.
constexpr qint64 smallestHeaderFile = 12;

} // namespace

void GrowingWavReader::open(const QString& path, qint64 dataOffset)
{
    close();
    m_file.setFileName(path);
    // Unbuffered, so each read asks the file itself for what has been appended.
    if (!m_file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        throw SpeechSystemError(SpeechSystemError::Domain::file, m_file.errorString(), int(m_file.error()));
    if (!m_file.seek(std::max<qint64>(0, dataOffset))) {
        // The error is built before close(), which clears the file's error text and code.
        const SpeechSystemError error(SpeechSystemError::Domain::file, m_file.errorString(), int(m_file.error()));
        close();
        throw error;
    }
}

QByteArray GrowingWavReader::read(qsizetype maxBytes)
{
    QByteArray bytes = m_carry;
    m_carry.clear();
    // The carried byte counts towards maxBytes: with 4 asked for and 1 carried, 3 are read. If
    // only 2 arrive, 2 of the 3 bytes are returned and the last is carried again.
    const QByteArray fresh = m_file.read(std::max<qsizetype>(0, maxBytes - bytes.size()));
    m_bytesRead += fresh.size();
    bytes += fresh;
    if (bytes.size() % 2 != 0) {
        m_carry = bytes.right(1);
        bytes.chop(1);
    }
    return bytes;
}

void GrowingWavReader::close()
{
    if (m_file.isOpen())
        m_file.close();
    m_carry.clear();
}

// path and cancelled are taken by value because the coroutine keeps using them after its first
// sleep. clock and logger are plain pointers and must stay valid until it ends.
QCoro::Task<qint64> GrowingWavReader::waitForDataOffset(QString path, TranscriptionProvider provider, Clock* clock,
                                                       AppLogger* logger, std::function<bool()> cancelled)
{
    const QDateTime deadline = clock->now().addMSecs(headerWaitLimit.count());
    qint64 inspected = 0;
    while (clock->now() < deadline && !cancelled()) {
        const QFileInfo info(path);
        // A file that does not exist yet counts as empty and is simply looked for again.
        const qint64 size = info.exists() ? info.size() : 0;
        QFile file(path);
        if (size >= smallestHeaderFile && file.open(QIODevice::ReadOnly)) {
            const QByteArray head = file.read(std::min(size, headerReadLimit));
            file.close();
            // Kept over all tries, since the error below reports the largest header seen.
            inspected = std::max<qint64>(inspected, head.size());
            const std::optional<qsizetype> offset = SpeechTranscriptionService::wavDataOffset(head);
            // A header without any sample yet does not count: the first read must find audio.
            if (offset && *offset < size) {
                logger->log([&] {
                    return QStringLiteral("speechInput liveStream wavReady dataOffset=%1 fileBytes=%2 headerBytes=%3")
                        .arg(*offset)
                        .arg(size)
                        .arg(head.size());
                });
                co_return qint64(*offset);
            }
        }
        co_await clock->sleep(headerPollInterval);
    }
    throw SpeechTranscriptionError::requestFailed(
        QStringLiteral(L10N_MARK("录音文件的 PCM 数据段尚未就绪（已检查 {0} 字节）。"))
            .replace(QStringLiteral("{0}"), QString::number(inspected)),
        provider);
}
