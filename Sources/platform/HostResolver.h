#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

#include <chrono>
#include <memory>

// Looks up the addresses of a host name for a TCP connection (stream sockets, any family
// configured on the machine).
class HostResolver : public std::enable_shared_from_this<HostResolver> {
public:
    virtual ~HostResolver() = default;

    // The numeric addresses answered ("203.0.113.7", "2001:db8::1"), in the resolver's
    // order; empty when the lookup fails, answers nothing or does not finish within
    // `deadline`. Blocks the calling thread: never the main thread.
    virtual QStringList lookup(const QString& host, std::chrono::milliseconds deadline) = 0;

    // The same on a worker thread, for callers on the main thread.
    QCoro::Task<QStringList> resolve(QString host, std::chrono::milliseconds deadline);
};
