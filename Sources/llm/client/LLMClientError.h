#pragma once

#include <QByteArray>
#include <QString>

#include <exception>
#include <optional>

// The client's own errors. `errorDescription()` is the Simplified Chinese text users see.
class LLMClientError : public std::exception {
public:
    enum class Case { requestFailed, streamingUnsupported, streamInterrupted, missingAPIKey, requestTimedOut, emptyResponse };

    static LLMClientError requestFailed(QString message) { return {Case::requestFailed, std::move(message)}; }
    static LLMClientError streamingUnsupported(QString detail) { return {Case::streamingUnsupported, std::move(detail)}; }
    static LLMClientError streamInterrupted(QString detail) { return {Case::streamInterrupted, std::move(detail)}; }
    // The text names the account when model credentials come only from the cloud
    // configuration, else the key file to fill in.
    static LLMClientError missingAPIKey(bool requiresAccountBackend, QString keyFilePath);
    static LLMClientError requestTimedOut() { return {Case::requestTimedOut, {}}; }
    static LLMClientError emptyResponse() { return {Case::emptyResponse, {}}; }

    Case kind() const { return m_case; }
    bool is(Case c) const { return m_case == c; }
    // The message or detail the case carries (empty for the cases without one).
    const QString& detail() const { return m_detail; }
    const QString& errorDescription() const { return m_description; }
    const char* what() const noexcept override { return m_utf8.constData(); }

private:
    LLMClientError(Case c, QString detail, bool requiresAccountBackend = false, QString keyFilePath = {});

    Case m_case;
    QString m_detail;
    QString m_description;
    QByteArray m_utf8;
};

// A reply with a failing HTTP status, kept until the retry loop has decided on it.
class LLMHTTPFailure : public std::exception {
public:
    LLMHTTPFailure(int statusCode, QString message, std::optional<double> retryAfter);

    int statusCode;
    QString message;
    // Seconds the service asked to wait.
    std::optional<double> retryAfter;

    const QString& errorDescription() const { return message; }
    const char* what() const noexcept override { return m_utf8.constData(); }

private:
    QByteArray m_utf8;
};

// The calling run was cancelled; passed on unchanged and never retried.
class LLMCancelledError : public std::exception {
public:
    const char* what() const noexcept override { return "cancelled"; }
};
