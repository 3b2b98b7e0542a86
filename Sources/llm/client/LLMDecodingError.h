#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <exception>
#include <optional>

// A reply body that does not have the shape a record needs: a required key missing,
// or a value of the wrong kind.
class LLMDecodingError : public std::exception {
public:
    explicit LLMDecodingError(QString description);

    const QString& localizedDescription() const { return m_description; }
    const char* what() const noexcept override { return m_utf8.constData(); }

    // Reading helpers shared by the record decoders.
    static QJsonObject requireObject(const QJsonValue& value, const QString& path);
    static QJsonArray requireArray(const QJsonObject& object, const QString& key, const QString& path);
    static QString requireString(const QJsonObject& object, const QString& key, const QString& path);
    // Missing or null is absent; any other kind than text fails.
    static std::optional<QString> optionalString(const QJsonObject& object, const QString& key, const QString& path);
    // Parses a whole body as one JSON value; fails when it is not JSON.
    static QJsonValue parse(const QByteArray& body);

private:
    QString m_description;
    QByteArray m_utf8;
};
