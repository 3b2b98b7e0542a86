#pragma once

#include <QByteArray>
#include <QString>

#include <exception>

// The errors of the assistant's tools; `errorDescription()` is the Chinese text shown to
// the user.
class WebToolError : public std::exception {
public:
    enum class Case { invalidArguments, invalidResponse, blockedURL, httpStatus, unsupportedContentType, responseTooLarge, emptyContent };

    static WebToolError invalidArguments(QString text) { return {Case::invalidArguments, std::move(text), 0}; }
    static WebToolError invalidResponse(QString text) { return {Case::invalidResponse, std::move(text), 0}; }
    static WebToolError blockedURL(QString text) { return {Case::blockedURL, std::move(text), 0}; }
    static WebToolError httpStatus(int code) { return {Case::httpStatus, {}, code}; }
    static WebToolError unsupportedContentType(QString contentType) { return {Case::unsupportedContentType, std::move(contentType), 0}; }
    static WebToolError responseTooLarge() { return {Case::responseTooLarge, {}, 0}; }
    static WebToolError emptyContent() { return {Case::emptyContent, {}, 0}; }

    Case kind() const { return m_case; }
    // The text of the first three cases, the content type of unsupportedContentType.
    const QString& text() const { return m_text; }
    int statusCode() const { return m_status; }
    const QString& errorDescription() const { return m_description; }
    const char* what() const noexcept override { return m_utf8.constData(); }

private:
    WebToolError(Case c, QString text, int status);

    Case m_case;
    QString m_text;
    int m_status;
    QString m_description;
    QByteArray m_utf8;
};

// An error put into a category word and a Chinese message for the user.
struct WebToolFailure {
    QString category;
    QString message;

    static WebToolFailure describe(const std::exception_ptr& error);
    // The localized description of any error.
    static QString localizedDescription(const std::exception_ptr& error);
    // The domain and numeric code a failure line reports: the URL-loading ones for network
    // errors, the error type and its case otherwise.
    static std::pair<QString, int> domainAndCode(const std::exception_ptr& error);

    bool operator==(const WebToolFailure&) const = default;
};
