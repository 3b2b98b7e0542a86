#pragma once

#include "assistant/tools/ToolContext.h"
#include "platform/HostResolver.h"

#include <QCoro/QCoroTask>
#include <QHostAddress>
#include <QList>
#include <QUrl>

// Whether an address may be fetched: http or https, port 80 or 443 if any, no
// credentials, no local names, and a host whose every resolved address is public.
namespace WebFetchSafety {

// The public addresses the host resolved to, in order; a fetch connects only to these.
// Throws WebToolError::blockedURL. Resolves once and blocks the calling thread while the
// resolver works: never call it on the main thread.
QList<QHostAddress> validate(const QUrl& url, HostResolver& resolver, std::chrono::milliseconds resolveDeadline);
// The same on a worker thread.
QCoro::Task<QList<QHostAddress>> validateInBackground(QUrl url, std::shared_ptr<HostResolver> resolver,
                                                       std::chrono::milliseconds resolveDeadline);
QCoro::Task<bool> isPublicWebURL(QUrl url, std::shared_ptr<HostResolver> resolver, std::chrono::milliseconds resolveDeadline);
// The rules on the resolved answers; throws WebToolError::blockedURL.
QList<QHostAddress> checkResolvedAddresses(const QList<QHostAddress>& answers);
// IPv4 outside the local, private, shared, benchmarking, documentation and multicast
// ranges; IPv6 in 2000::/3 outside Teredo and the documentation and benchmarking ranges,
// with a 6to4 or NAT64 address judged by the IPv4 address it carries.
bool isPublicAddress(const QHostAddress& address);

} // namespace WebFetchSafety
