#pragma once

#include "configuration/TranscriptionProvider.h"
#include "speech/TranscriptionSettings.h"

#include <QString>

#include <exception>
#include <string>

// The speech service's own failures. Each carries the provider of the call; its
// description is the Simplified Chinese text the user sees (translated at display time).
class SpeechTranscriptionError : public std::exception {
public:
    enum class Kind { missingAPIKey, requestFailed, emptyResponse };

    // Without a file in `place` the key belongs to the service's configuration.
    static SpeechTranscriptionError missingAPIKey(TranscriptionProvider provider, const SpeechKeyPlace& place = {});
    static SpeechTranscriptionError requestFailed(const QString& message, TranscriptionProvider provider);
    // The service refused the key (401 or 403): says where the key came from.
    static SpeechTranscriptionError rejectedAPIKey(TranscriptionProvider provider, const SpeechKeyPlace& place);
    // The service's own words, which we cannot translate, inside a frame we can.
    static SpeechTranscriptionError serviceAnswered(const QString& serviceText, TranscriptionProvider provider);
    static SpeechTranscriptionError emptyResponse(TranscriptionProvider provider);

    Kind kind() const { return m_kind; }
    TranscriptionProvider provider() const { return m_provider; }
    // The message of `requestFailed`, empty for the other kinds.
    const QString& message() const { return m_message; }
    QString description() const;
    const char* what() const noexcept override { return m_what.c_str(); }

private:
    SpeechTranscriptionError(Kind kind, TranscriptionProvider provider, QString message, SpeechKeyPlace place = {});

    Kind m_kind;
    SpeechKeyPlace m_place;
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

    SpeechSystemError(Domain domain, QString description, int code = 0, QString address = {});

    Domain domain() const { return m_domain; }
    // The service address a network failure was on, when known.
    const QString& address() const { return m_address; }
    int code() const { return m_code; }
    const QString& description() const { return m_description; }
    const char* what() const noexcept override { return m_what.c_str(); }

private:
    Domain m_domain;
    QString m_description;
    int m_code;
    QString m_address;
    std::string m_what;
};

// The text shown for a failed transcription: for network-level failures the address
// that could not be reached ("连接失败" when it is not known), otherwise "语音转写失败："
// followed by the error's description.
QString speechTranscriptionFailureMessage(const std::exception& error);
QString speechTranscriptionFailureMessage(const std::exception_ptr& error);
