/*
 * Checks the shape of JSON values and throws an LLMDecodingError that names the key and place at
 * fault. parse() turns raw bytes into a value, and the other helpers take objects, lists and text
 * out of it. The path argument is used only in the message.
 */
#include "llm/client/LLMDecodingError.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>

LLMDecodingError::LLMDecodingError(QString description)
    : m_description(std::move(description))
    , m_utf8(m_description.toUtf8())
{
}

QJsonObject LLMDecodingError::requireObject(const QJsonValue& value, const QString& path)
{
    if (!value.isObject())
        throw LLMDecodingError(QStringLiteral("The data couldn’t be read because %1 is not an object.").arg(path));
    return value.toObject();
}

QJsonArray LLMDecodingError::requireArray(const QJsonObject& object, const QString& key, const QString& path)
{
    const QJsonValue value = object.value(key);
    // QJsonObject::value() gives Undefined for an absent key, so an absent key and an explicit
    // null are both reported as missing. A wrong type gets its own message.
    if (value.isUndefined() || value.isNull())
        throw LLMDecodingError(QStringLiteral("The data couldn’t be read because it is missing \"%1\" in %2.").arg(key, path));
    if (!value.isArray())
        throw LLMDecodingError(QStringLiteral("The data couldn’t be read because \"%1\" in %2 is not a list.").arg(key, path));
    return value.toArray();
}

QString LLMDecodingError::requireString(const QJsonObject& object, const QString& key, const QString& path)
{
    const QJsonValue value = object.value(key);
    if (value.isUndefined() || value.isNull())
        throw LLMDecodingError(QStringLiteral("The data couldn’t be read because it is missing \"%1\" in %2.").arg(key, path));
    // Only the type is checked, so an empty string is accepted; numbers are not converted to text.
    if (!value.isString())
        throw LLMDecodingError(QStringLiteral("The data couldn’t be read because \"%1\" in %2 is not text.").arg(key, path));
    return value.toString();
}

// Absent and null both mean no value, but a value of the wrong type still throws instead of being
// ignored.
std::optional<QString> LLMDecodingError::optionalString(const QJsonObject& object, const QString& key, const QString& path)
{
    const QJsonValue value = object.value(key);
    if (value.isUndefined() || value.isNull())
        return std::nullopt;
    if (!value.isString())
        throw LLMDecodingError(QStringLiteral("The data couldn’t be read because \"%1\" in %2 is not text.").arg(key, path));
    return value.toString();
}

QJsonValue LLMDecodingError::parse(const QByteArray& body)
{
    QJsonParseError error;
    // QJsonDocument reads only objects and arrays; wrap to accept a bare value too.
    const QJsonDocument document = QJsonDocument::fromJson("[" + body + "]", &error);
    // The size test guards the wrapping: "42" becomes [42] and passes, an empty body becomes an
    // empty list, and "1,2" becomes a valid list of two. The last two are refused.
    if (error.error != QJsonParseError::NoError || !document.isArray() || document.array().size() != 1)
        throw LLMDecodingError(QStringLiteral("The data couldn’t be read because it isn’t in the correct format."));
    return document.array().first();
}
