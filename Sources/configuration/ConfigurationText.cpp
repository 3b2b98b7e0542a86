/*
 * Turns raw files and strings into values that the configuration can rely on, with none standing
 * for anything unusable. File text passes a size and encoding check, and trimming, URL parsing and
 * the credential rule are separate steps that callers combine. No state is kept between calls.
 */
#include "configuration/ConfigurationText.h"

#include "configuration/ServiceHosts.h"
#include "diagnostics/AppLogger.h"
#include "platform/PrivateFiles.h"

#include <QStringDecoder>
#include <QTextBoundaryFinder>

namespace ConfigurationText {

std::optional<QString> readUtf8File(const QString& path, qint64 maximumBytes)
{
    QString refusal;
    const std::optional<QByteArray> bytes = PrivateFiles::readRegularFile(path, maximumBytes, &refusal);
    if (!bytes) {
        // An empty reason means that there is nothing to report, so only a refused file leaves a
        // log line.
        if (!refusal.isEmpty())
            ORVANE_LOG(QStringLiteral("configuration file ignored reason=") + refusal);
        return std::nullopt;
    }
    // Stateless makes a sequence cut off at the end of the file an error instead of a wait for
    // more bytes. Decoding happens on conversion to QString, so hasError() must come after it.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(*bytes);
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
    // Each step ends one character: "e" with a combining accent counts as 1.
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
    // Exact and case-sensitive; the caller lowers the host first.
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
