#pragma once

#include "speech/capture/SpeechInputController.h"

#include <QDateTime>
#include <QString>

#include <exception>

// Small pieces the voice-capture controller's files share: file names in log lines,
// times, error texts.
namespace SpeechInputSupport {

QString fileName(const QString& url);
// Whole milliseconds from `from` to `to`, at least 0.
qint64 millisecondsBetween(const QDateTime& from, const QDateTime& to);
// A recorder time in seconds as whole milliseconds, halves away from zero.
qint64 recorderMilliseconds(double seconds);
// The user-facing description of any error that reaches voice capture.
QString describe(const std::exception_ptr& error);
// Stops a recorder that will not be used and removes its file.
void discard(const SpeechInputController::PreparedRecorder& prepared);

} // namespace SpeechInputSupport
