#pragma once

#include <QString>

#include <array>
#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

// A relay in front of a local X display that counts the requests its clients send. Clients
// reach it as display "127.0.0.1:<n>" (a loopback port of 6000 + n that was free); each
// connection is passed on to the display's own socket, both ways byte for byte, while the
// client's side is read as the X protocol frames it: the connection set-up, then requests
// whose length is in their header (or, for a big request, in the word after it). A program
// behind it should run with QT_XCB_NO_MITSHM=1: shared memory handed over as a descriptor
// cannot cross a TCP connection.
class XRequestCounter {
public:
    // `display` gives the real one, ":<number>", when the first client connects.
    explicit XRequestCounter(std::function<QString()> display)
        : m_display(std::move(display))
    {
    }
    ~XRequestCounter() { stop(); }
    XRequestCounter(const XRequestCounter&) = delete;
    XRequestCounter& operator=(const XRequestCounter&) = delete;

    bool start(QString* error)
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        for (int number = 100; m_listener >= 0 && number < 1000; ++number) {
            sockaddr_in address {};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            address.sin_port = htons(quint16(6000 + number));
            if (::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && ::listen(m_listener, 16) == 0) {
                m_number = number;
                break;
            }
        }
        if (m_number < 0) {
            *error = QStringLiteral("no free loopback port for the X relay");
            return false;
        }
        m_accepting = std::thread([this] { accept(); });
        return true;
    }

    // "127.0.0.1:<n>", for the clients' DISPLAY.
    QString display() const { return QStringLiteral("127.0.0.1:%1").arg(m_number); }
    // Requests of all clients so far, and of one major opcode.
    qint64 requests() const { return m_requests.load(); }
    qint64 requests(int opcode) const { return m_byOpcode.at(std::size_t(opcode)).load(); }

    void stop()
    {
        if (m_listener < 0)
            return;
        m_stopping = true;
        ::shutdown(m_listener, SHUT_RDWR);
        if (m_accepting.joinable())
            m_accepting.join();
        {
            std::lock_guard lock(m_mutex);
            for (int socket : m_sockets)
                ::shutdown(socket, SHUT_RDWR);
        }
        for (std::thread& relay : m_relays)
            relay.join();
        for (int socket : m_sockets)
            ::close(socket);
        ::close(m_listener);
        m_listener = -1;
    }

private:
    void accept()
    {
        QString display;
        while (!m_stopping) {
            pollfd wait {m_listener, POLLIN, 0};
            if (::poll(&wait, 1, 200) <= 0)
                continue;
            const int client = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0)
                continue;
            const int server = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_un address {};
            address.sun_family = AF_UNIX;
            if (display.isEmpty())
                display = m_display();
            const QByteArray path = QByteArrayLiteral("/tmp/.X11-unix/X") + display.mid(display.indexOf(QLatin1Char(':')) + 1).toLatin1();
            std::strncpy(address.sun_path, path.constData(), sizeof address.sun_path - 1);
            if (server < 0 || ::connect(server, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
                ::close(client);
                if (server >= 0)
                    ::close(server);
                continue;
            }
            std::lock_guard lock(m_mutex);
            m_sockets.push_back(client);
            m_sockets.push_back(server);
            m_relays.emplace_back([this, client, server] { relay(client, server, true); });
            m_relays.emplace_back([this, client, server] { relay(server, client, false); });
        }
    }

    // Copies `from` to `to` until either side ends; the client's side is counted.
    void relay(int from, int to, bool counted)
    {
        Framing framing;
        char buffer[65536];
        for (;;) {
            const ssize_t got = ::read(from, buffer, sizeof buffer);
            if (got <= 0)
                break;
            if (counted)
                framing.feed(buffer, std::size_t(got), *this);
            for (ssize_t sent = 0; sent < got;) {
                const ssize_t wrote = ::write(to, buffer + sent, std::size_t(got - sent));
                if (wrote <= 0) {
                    ::shutdown(from, SHUT_RDWR);
                    return;
                }
                sent += wrote;
            }
        }
        ::shutdown(to, SHUT_RDWR);
    }

    // The client's byte stream cut into the set-up and requests.
    struct Framing {
        bool setUp = false;
        bool bigEndian = false;
        std::string head;
        std::size_t need = 12;
        std::size_t skip = 0;

        std::size_t number(std::size_t at, int bytes) const
        {
            std::size_t value = 0;
            for (int index = 0; index < bytes; ++index) {
                const auto byte = std::size_t(static_cast<unsigned char>(head[at + std::size_t(bigEndian ? index : bytes - 1 - index)]));
                value = value << 8 | byte;
            }
            return value;
        }

        void feed(const char* data, std::size_t size, XRequestCounter& counter)
        {
            while (size > 0) {
                if (skip > 0) {
                    const std::size_t passed = std::min(skip, size);
                    skip -= passed;
                    data += passed;
                    size -= passed;
                    continue;
                }
                const std::size_t taken = std::min(need - head.size(), size);
                head.append(data, taken);
                data += taken;
                size -= taken;
                if (head.size() < need)
                    continue;
                std::size_t total = 0;
                if (!setUp) {
                    bigEndian = head[0] == 'B';
                    const auto padded = [](std::size_t length) { return (length + 3) & ~std::size_t(3); };
                    total = 12 + padded(number(6, 2)) + padded(number(8, 2));
                    setUp = true;
                } else {
                    const std::size_t length = number(2, 2);
                    if (length == 0 && need == 4) {
                        need = 8;
                        continue;
                    }
                    total = (length != 0 ? length : number(4, 4)) * 4;
                    counter.m_requests.fetch_add(1);
                    counter.m_byOpcode.at(static_cast<unsigned char>(head[0])).fetch_add(1);
                }
                skip = total > head.size() ? total - head.size() : 0;
                head.clear();
                need = 4;
            }
        }
    };

    std::function<QString()> m_display;
    int m_listener = -1;
    int m_number = -1;
    std::atomic<bool> m_stopping {false};
    std::atomic<qint64> m_requests {0};
    std::array<std::atomic<qint64>, 256> m_byOpcode {};
    std::thread m_accepting;
    std::mutex m_mutex;
    std::vector<int> m_sockets;
    std::vector<std::thread> m_relays;
};
