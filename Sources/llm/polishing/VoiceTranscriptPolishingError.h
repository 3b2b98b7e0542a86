#pragma once

#include <QByteArray>
#include <QString>

#include <exception>

// Why a polish was not used. Every text but the request failure's ends "已使用原始转写。",
// because the dictation then inserts the raw transcript.
class VoiceTranscriptPolishingError : public std::exception {
public:
    enum class Case {
        requestFailed,
        invalidOutput,
        connectionTimedOut,
        contentStartTimedOut,
        streamStalled,
        completionTimedOut,
        emptyResponse,
        missingAPIKey,
        // The reply ended without "[DONE]" or a "stop" finish reason: a cut-off polish.
        incompleteResponse,
    };

    explicit VoiceTranscriptPolishingError(Case c, QString message = {});
    static VoiceTranscriptPolishingError requestFailed(QString message) { return VoiceTranscriptPolishingError(Case::requestFailed, std::move(message)); }

    Case kind() const { return m_case; }
    bool is(Case c) const { return m_case == c; }
    // The carried message of `requestFailed`; of `missingAPIKey`, the data folder where a
    // key file is looked for (empty when the account's service provides the keys).
    const QString& message() const { return m_message; }
    const QString& errorDescription() const { return m_description; }
    const char* what() const noexcept override { return m_utf8.constData(); }

private:
    Case m_case;
    QString m_message;
    QString m_description;
    QByteArray m_utf8;
};
