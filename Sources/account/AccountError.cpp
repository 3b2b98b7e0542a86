/*
 * Gives every account failure a text to show and reads the service's JSON strictly. The
 * AccountJson readers throw AccountDecodingError, which shares the base AccountFailure with the
 * service and transport errors, so a caller can catch all three at once and show description().
 */
#include "account/AccountError.h"

#include "configuration/L10n.h"

#include <QJsonDocument>

#include <cmath>

const char* AccountFailure::what() const noexcept
{
    // Kept in a member because the returned pointer must outlive this call; it stays valid until
    // the next what() or the end of the exception.
    m_what = description().toStdString();
    return m_what.c_str();
}

AccountError::AccountError(Kind kind, int status, QString message)
    : m_kind(kind)
    , m_status(status)
    , m_message(std::move(message))
{
}

AccountError AccountError::serviceAnswered(int status, const QString& serviceText)
{
    if (serviceText.isEmpty())
        return http(status, serviceText);
    return http(status, QStringLiteral(L10N_MARK("服务返回：{0}")).replace(QStringLiteral("{0}"), serviceText));
}

QString AccountError::description() const
{
    // An invalidResponse error carries an empty message, so its text is supplied here.
    return m_kind == Kind::http ? m_message : invalidResponseText();
}

QString AccountError::invalidResponseText()
{
    return QStringLiteral(L10N_MARK("账户服务返回无效，请稍后重试。"));
}

QString AccountError::unavailableText()
{
    return QStringLiteral(L10N_MARK("账户服务暂不可用，请稍后重试。"));
}

AccountTransportError::AccountTransportError(QNetworkReply::NetworkError code, QString text)
    : m_code(code)
    , m_text(std::move(text))
{
}

AccountDecodingError::AccountDecodingError(QString detail)
    : m_detail(std::move(detail))
{
}

QString AccountDecodingError::description() const
{
    // The user sees this general sentence; the failing key or parser message is available through
    // detail().
    return QStringLiteral("The data couldn’t be read because it isn’t in the correct format.");
}

QJsonObject AccountJson::object(const QByteArray& body)
{
    QJsonParseError error {};
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError)
        throw AccountDecodingError(error.errorString());
    // Valid JSON with an array at the top is refused too.
    if (!document.isObject())
        throw AccountDecodingError(QStringLiteral("not an object"));
    return document.object();
}

QString AccountJson::requiredString(const QJsonObject& object, const QString& key)
{
    const QJsonValue value = object.value(key);
    if (!value.isString())
        throw AccountDecodingError(key);
    return value.toString();
}

std::optional<QString> AccountJson::optionalString(const QJsonObject& object, const QString& key)
{
    const QJsonValue value = object.value(key);
    if (value.isUndefined() || value.isNull())
        return std::nullopt;
    if (!value.isString())
        throw AccountDecodingError(key);
    return value.toString();
}

qint64 AccountJson::requiredInteger(const QJsonObject& object, const QString& key)
{
    const QJsonValue value = object.value(key);
    // 600 passes, while 600.5 and "600" in quotes throw. The limit 9.0e15 lies just under 2^53, so
    // each accepted whole number is exact as a double and the cast cannot overflow.
    const double number = value.toDouble(std::nan(""));
    // JSON numbers arrive as doubles; only whole numbers in range are integers.
    if (!value.isDouble() || std::trunc(number) != number || std::abs(number) > 9.0e15)
        throw AccountDecodingError(key);
    return qint64(number);
}
