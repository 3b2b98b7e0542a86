/*
 * Works out the base address of the product's web service and the endpoints under it. A usable
 * environment override wins over the built-in https host, and one failed check drops the override
 * as a whole. The variable is read again at each call.
 */
#include "configuration/ServiceOrigin.h"

#include "platform/OrvaneBuildInfo.h"

#include <QHostAddress>

namespace {

bool isLoopbackHost(const QString& host)
{
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

std::optional<QUrl> originFromEnvironment()
{
    if (OrvaneBuildInfo::productionBuild)
        return std::nullopt;
    const QString raw = qEnvironmentVariable(ServiceOrigin::environmentKey).trimmed();
    if (raw.isEmpty())
        return std::nullopt;
    QUrl url(raw, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty() || url.hasQuery() || url.hasFragment())
        return std::nullopt;
    if (!url.path().isEmpty() && url.path() != QLatin1String("/"))
        return std::nullopt;
    // isSecureOrLoopback also accepts wss and ws, so those schemes have to be turned away first.
    const QString scheme = url.scheme();
    if (scheme != QLatin1String("https") && scheme != QLatin1String("http"))
        return std::nullopt;
    if (!ServiceOrigin::isSecureOrLoopback(url))
        return std::nullopt;
    url.setPath(QString());
    return url;
}

} // namespace

namespace ServiceOrigin {

QUrl origin()
{
    if (auto fromEnvironment = originFromEnvironment())
        return *fromEnvironment;
    QUrl url;
    url.setScheme(QStringLiteral("https"));
    url.setHost(QString::fromUtf8(OrvaneBuildInfo::serviceHost));
    return url;
}

QUrl endpoint(const QString& path)
{
    QUrl url = origin();
    // Replaces the whole path, which loses nothing because an origin has none.
    url.setPath(path);
    return url;
}

bool isSecureOrLoopback(const QUrl& url)
{
    const QString scheme = url.scheme();
    if (scheme == QLatin1String("https") || scheme == QLatin1String("wss"))
        return !url.host().isEmpty();
    if (scheme == QLatin1String("http") || scheme == QLatin1String("ws"))
        return isLoopbackHost(url.host());
    return false;
}

} // namespace ServiceOrigin
