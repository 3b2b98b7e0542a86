/*
 * Reads a whole recording into memory and takes its format from the file name alone, not from its
 * content.
 */
#include "speech/capture/RecordingFile.h"

#include "configuration/L10n.h"
#include "speech/SpeechTranscriptionError.h"

#include <QFile>
#include <QFileInfo>

namespace SpeechTranscriptionService {

QByteArray readRecordingFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw SpeechSystemError(SpeechSystemError::Domain::file, QStringLiteral(L10N_MARK("无法读取录音文件。")),
                                int(file.error()));
    QByteArray bytes = file.readAll();
    // readAll returns what it got before a failure, so only error() tells a partial read from a
    // full one.
    if (file.error() != QFileDevice::NoError)
        throw SpeechSystemError(SpeechSystemError::Domain::file, QStringLiteral(L10N_MARK("无法读取录音文件。")),
                                int(file.error()));
    return bytes;
}

QString recordingFormat(const QString& path)
{
    // Only the part after the last dot counts: "take.1.WAV" gives "wav".
    return QFileInfo(path).suffix().toLower();
}

} // namespace SpeechTranscriptionService
