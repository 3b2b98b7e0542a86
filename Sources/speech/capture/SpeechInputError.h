#pragma once

#include <QString>

#include <exception>
#include <string>

// The errors of voice capture. Each carries the Chinese text shown to the user.
class SpeechInputError : public std::exception {
public:
    enum class Kind { audioCaptureFailed, recordingFailed, missingRecording, cancelled, noSpeechDetected };

    static SpeechInputError audioCaptureFailed(const QString& message) { return {Kind::audioCaptureFailed, message}; }
    static SpeechInputError recordingFailed(const QString& message) { return {Kind::recordingFailed, message}; }
    static SpeechInputError missingRecording() { return {Kind::missingRecording, {}}; }
    static SpeechInputError cancelled() { return {Kind::cancelled, {}}; }
    static SpeechInputError noSpeechDetected() { return {Kind::noSpeechDetected, {}}; }

    Kind kind() const { return m_kind; }
    QString errorDescription() const;
    const char* what() const noexcept override { return m_what.c_str(); }

private:
    SpeechInputError(Kind kind, const QString& message);

    Kind m_kind;
    QString m_message;
    std::string m_what;
};
