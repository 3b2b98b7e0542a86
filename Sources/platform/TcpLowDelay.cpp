/*
 * Walks the process's open descriptors, narrows them to TCP sockets over IPv4 or IPv6 and sets
 * TCP_NODELAY on those; outside Linux it does nothing. Connections opened after the walk need
 * another call.
 */
#include "platform/TcpLowDelay.h"

#ifdef __linux__
#include <dirent.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <cstdlib>
#endif

void TcpLowDelay::applyToOpenConnections()
{
#ifdef __linux__
    // Qt names no socket of its HTTP layer: its descriptors are found among the process's own.
    DIR* folder = ::opendir("/proc/self/fd");
    if (!folder)
        return;
    // The listing also contains the descriptor that reads it, which is skipped below.
    const int own = ::dirfd(folder);
    while (const dirent* entry = ::readdir(folder)) {
        char* end = nullptr;
        const long fd = std::strtol(entry->d_name, &end, 10);
        // For "." and ".." strtol consumes no digits and leaves end at the start of the name.
        if (end == entry->d_name || *end != '\0' || fd == own)
            continue;
        struct stat status {};
        if (::fstat(int(fd), &status) != 0 || !S_ISSOCK(status.st_mode))
            continue;
        int domain = 0;
        int protocol = 0;
        socklen_t length = sizeof domain;
        if (::getsockopt(int(fd), SOL_SOCKET, SO_DOMAIN, &domain, &length) != 0 || (domain != AF_INET && domain != AF_INET6))
            continue;
        // getsockopt writes the returned size into length, so it is set again before the second
        // call.
        length = sizeof protocol;
        if (::getsockopt(int(fd), SOL_SOCKET, SO_PROTOCOL, &protocol, &length) != 0 || protocol != IPPROTO_TCP)
            continue;
        // Also sends what Nagle holds back at this moment.
        const int on = 1;
        ::setsockopt(int(fd), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    }
    ::closedir(folder);
#endif
}
