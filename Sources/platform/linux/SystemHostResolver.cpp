#include "platform/linux/SystemHostResolver.h"

#include <condition_variable>
#include <mutex>
#include <thread>

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

namespace {

struct Lookup {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    QStringList addresses;
};

QStringList systemLookup(const QByteArray& host)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    hints.ai_flags = AI_ADDRCONFIG;
    addrinfo* answers = nullptr;
    QStringList addresses;
    if (getaddrinfo(host.constData(), nullptr, &hints, &answers) != 0)
        return addresses;
    for (const addrinfo* answer = answers; answer; answer = answer->ai_next) {
        if (!answer->ai_addr)
            continue;
        if (answer->ai_family != AF_INET && answer->ai_family != AF_INET6)
            continue;
        char text[INET6_ADDRSTRLEN] = {};
        const void* raw = answer->ai_family == AF_INET
                              ? static_cast<const void*>(&reinterpret_cast<const sockaddr_in*>(answer->ai_addr)->sin_addr)
                              : static_cast<const void*>(&reinterpret_cast<const sockaddr_in6*>(answer->ai_addr)->sin6_addr);
        if (inet_ntop(answer->ai_family, raw, text, sizeof text))
            addresses.append(QString::fromLatin1(text));
    }
    freeaddrinfo(answers);
    return addresses;
}

} // namespace

QStringList SystemHostResolver::lookup(const QString& host, std::chrono::milliseconds deadline)
{
    auto state = std::make_shared<Lookup>();
    const QByteArray name = host.toUtf8();
    std::thread([state, name] {
        QStringList addresses = systemLookup(name);
        std::lock_guard lock(state->mutex);
        state->addresses = std::move(addresses);
        state->finished = true;
        state->done.notify_all();
    }).detach();
    std::unique_lock lock(state->mutex);
    if (!state->done.wait_for(lock, deadline, [&] { return state->finished; }))
        return {};
    return state->addresses;
}
