#pragma once

#include <QByteArray>
#include <QString>

namespace SpeechTranscriptionService {

// The whole recording; throws SpeechSystemError (file) when it cannot be read.
QByteArray readRecordingFile(const QString& path);

// The file name's extension in lower case ("wav" for the recorder's files).
QString recordingFormat(const QString& path);

} // namespace SpeechTranscriptionService
