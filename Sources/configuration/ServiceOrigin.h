#pragma once

#include <QString>
#include <QUrl>

// The origin of the product's web service (account, cloud configuration, updates).
// It is "https://" plus the build's service host. A non-production build may point it
// elsewhere with ORVANE_SERVICE_ORIGIN (an https origin, or http to a loopback host),
// so tests can talk to a local server; anything else in that variable is ignored.
namespace ServiceOrigin {

inline constexpr const char* environmentKey = "ORVANE_SERVICE_ORIGIN";

QUrl origin();
// The origin with `path` (beginning with "/") appended.
QUrl endpoint(const QString& path);

// Whether `url` may carry credentials: https, or http/ws to a loopback host.
bool isSecureOrLoopback(const QUrl& url);

} // namespace ServiceOrigin
