#include "configuration/ConfigurationText.h"

#include "configuration/ServiceHosts.h"

#include <QFile>
#include <QStringDecoder>
#include <QTextBoundaryFinder>

namespace ConfigurationText {

std::optional<QString> readUtf8File(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return std::nullopt;
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

std::optional<QString> nonEmptyTrimmed(const QString& text)
{
    QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    return trimmed;
}

qsizetype characterCount(const QString& text)
{
    if (text.isEmpty())
        return 0;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype count = 0;
    while (finder.toNextBoundary() != -1)
        ++count;
    return count;
}

std::optional<QUrl> parseURL(const QString& text)
{
    if (text.isEmpty())
        return std::nullopt;
    QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty())
        return std::nullopt;
    return url;
}

bool isOpenRouterKey(const QString& key)
{
    return key.toLower().startsWith(QLatin1String(ServiceHosts::openRouterKeyPrefix));
}

bool isOpenRouterHost(const QString& host)
{
    return host == QLatin1String(ServiceHosts::openRouterAPI);
}

bool isUsableCredential(const QString& credential)
{
    if (credential.isEmpty())
        return false;
    for (const QChar c : credential) {
        if (c.unicode() < 33 || c.unicode() > 126)
            return false;
    }
    return true;
}

std::optional<QString> usableCredential(const std::optional<QString>& credential)
{
    if (!credential || !isUsableCredential(*credential))
        return std::nullopt;
    return credential;
}

} // namespace ConfigurationText
