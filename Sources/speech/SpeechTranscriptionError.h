#pragma once

#include "configuration/TranscriptionProvider.h"

#include <QString>

#include <exception>
#include <string>

// The speech service's own failures. Each carries the provider of the call; its
// description is the Simplified Chinese text the user sees (translated at display time).
class SpeechTranscriptionError : public std::exception {
public:
    enum class Kind { missingAPIKey, requestFailed, emptyResponse };

    static SpeechTranscriptionError missingAPIKey(TranscriptionProvider provider);
    static SpeechTranscriptionError requestFailed(const QString& message, TranscriptionProvider provider);
    static SpeechTranscriptionError emptyResponse(TranscriptionProvider provider);

    Kind kind() const { return m_kind; }
    TranscriptionProvider provider() const { return m_provider; }
    // The message of `requestFailed`, empty for the other kinds.
    const QString& message() const { return m_message; }
    QString description() const;
    const char* what() const noexcept override { return m_what.c_str(); }

private:
    SpeechTranscriptionError(Kind kind, TranscriptionProvider provider, QString message);

    Kind m_kind;
    TranscriptionProvider m_provider;
    QString m_message;
    std::string m_what;
};

// A failure reported by the system under the speech service rather than by the service:
// the network (connection, time-out, TLS, cancelled exchange), the file system, or a reply
// that does not decode.
class SpeechSystemError : public std::exception {
public:
    enum class Domain { network, posix, file, decoding };

    SpeechSystemError(Domain domain, QString description, int code = 0);

    Domain domain() const { return m_domain; }
    int code() const { return m_code; }
    const QString& description() const { return m_description; }
    const char* what() const noexcept override { return m_what.c_str(); }

private:
    Domain m_domain;
    QString m_description;
    int m_code;
    std::string m_what;
};

// The text shown for a failed transcription: "连接失败" for network-level failures,
// otherwise "语音转写失败：" followed by the error's description.
QString speechTranscriptionFailureMessage(const std::exception& error);
QString speechTranscriptionFailureMessage(const std::exception_ptr& error);
