#pragma once

#include <QJsonObject>
#include <QNetworkReply>
#include <QString>

#include <exception>
#include <optional>
#include <string>

// Any failure of a call to the account service. `description()` is the text the user
// sees, in Simplified Chinese where it is ours (views translate it with L10n::message).
class AccountFailure : public std::exception {
public:
    virtual QString description() const = 0;
    const char* what() const noexcept override;

private:
    mutable std::string m_what;
};

// The service's own failures: a status with the message to show, or a reply that is
// not usable.
class AccountError final : public AccountFailure {
public:
    enum class Kind { http, invalidResponse };

    static AccountError http(int status, QString message) { return AccountError(Kind::http, status, std::move(message)); }
    // The service's own words, shown inside a translated frame; an empty text stays empty.
    static AccountError serviceAnswered(int status, const QString& serviceText);
    static AccountError invalidResponse() { return AccountError(Kind::invalidResponse, 0, {}); }

    Kind kind() const { return m_kind; }
    int status() const { return m_status; }
    const QString& message() const { return m_message; }
    QString description() const override;

    static QString invalidResponseText();
    static QString unavailableText();

private:
    AccountError(Kind kind, int status, QString message);

    Kind m_kind;
    int m_status;
    QString m_message;
};

// The transport failed: no connection, a time-out, or the exchange was cancelled.
class AccountTransportError final : public AccountFailure {
public:
    AccountTransportError(QNetworkReply::NetworkError code, QString text);

    QNetworkReply::NetworkError code() const { return m_code; }
    bool isCancellation() const { return m_code == QNetworkReply::OperationCanceledError; }
    QString description() const override { return m_text; }

private:
    QNetworkReply::NetworkError m_code;
    QString m_text;
};

// A 2xx reply whose body is not the record the caller expects.
class AccountDecodingError final : public AccountFailure {
public:
    explicit AccountDecodingError(QString detail);
    QString description() const override;
    const QString& detail() const { return m_detail; }

private:
    QString m_detail;
};

// Strict readers for the service's JSON records: keys the record does not name are
// ignored, a missing or mistyped required field throws AccountDecodingError.
namespace AccountJson {
QJsonObject object(const QByteArray& body);
QString requiredString(const QJsonObject& object, const QString& key);
// Absent or null gives none.
std::optional<QString> optionalString(const QJsonObject& object, const QString& key);
qint64 requiredInteger(const QJsonObject& object, const QString& key);
} // namespace AccountJson
