#include "configuration/ConfigurationText.h"

#include "configuration/ServiceHosts.h"

#include <QTextBoundaryFinder>

namespace ConfigurationText {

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

} // namespace ConfigurationText
