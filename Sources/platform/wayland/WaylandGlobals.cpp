/*
 * Speaks just enough of the Wayland wire protocol to list the compositor's globals over a socket
 * of its own. It sends get_registry and sync together, gathers interface names from the registry's
 * events, and takes the sync callback's done event as the end of the list. Connecting, sending and
 * receiving draw on one deadline, and a list cut short by a timeout or a closed connection is not
 * returned.
 */
#include "platform/wayland/WaylandGlobals.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QDir>

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// wl_display is object 1; the registry and the sync callback get the next ids.
constexpr quint32 displayObject = 1;
constexpr quint32 registryObject = 2;
constexpr quint32 callbackObject = 3;
constexpr quint16 syncRequest = 0;
constexpr quint16 getRegistryRequest = 1;
constexpr quint16 errorEvent = 0;
constexpr quint16 globalEvent = 0;
constexpr quint16 doneEvent = 0;
// A compositor's whole list of globals is a few KiB.
constexpr qsizetype answerLimit = 1 << 20;

void put(QByteArray& message, quint32 word)
{
    message.append(reinterpret_cast<const char*>(&word), sizeof word);
}

// The caller makes sure that four bytes exist at `offset`; the copy avoids reading a word from an
// unaligned address.
quint32 wordAt(const QByteArray& bytes, qsizetype offset)
{
    quint32 word = 0;
    std::memcpy(&word, bytes.constData() + offset, sizeof word);
    return word;
}

QByteArray requests()
{
    QByteArray message;
    // wl_display.get_registry(new_id), then wl_display.sync(new_id): the callback's done
    // comes after every global.
    put(message, displayObject);
    // A header's second word holds the message size in its upper half and the opcode in its lower:
    // three words are 12 bytes, so this is 0x000c0001.
    put(message, (12u << 16) | getRegistryRequest);
    put(message, registryObject);
    put(message, displayObject);
    put(message, (12u << 16) | syncRequest);
    put(message, callbackObject);
    return message;
}

// The interface named by a wl_registry.global event's body (name, string, version).
QByteArray globalInterface(const QByteArray& body)
{
    if (body.size() < 8)
        return {};
    const quint32 length = wordAt(body, 4);
    if (length == 0 || qsizetype(8 + length) > body.size())
        return {};
    // The length counts the closing zero byte: "wl_shm" comes with length 7, and 6 bytes are taken
    // from offset 8.
    return body.mid(8, qsizetype(length) - 1);
}

} // namespace

QString WaylandGlobals::socketPath()
{
    QString display = qEnvironmentVariable("WAYLAND_DISPLAY", QStringLiteral("wayland-0"));
    if (QDir::isAbsolutePath(display))
        return display;
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    return runtime.isEmpty() ? QString() : runtime + QLatin1Char('/') + display;
}

std::optional<QList<QByteArray>> WaylandGlobals::interfaces(std::chrono::milliseconds deadline, const QString& socket)
{
    const QByteArray path = socket.toLocal8Bit();
    sockaddr_un address {};
    // A path that fills sun_path is refused too, as the closing zero byte needs room; the zeroed
    // address supplies it.
    if (path.isEmpty() || std::size_t(path.size()) >= sizeof address.sun_path)
        return std::nullopt;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.constData(), std::size_t(path.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return std::nullopt;
    const QDeadlineTimer timer(deadline);
    // True when one of `events` is ready in time; an interrupted poll goes on with the time that
    // is left.
    const auto wait = [&](short events) {
        pollfd ready {fd, events, 0};
        int result;
        do
            result = ::poll(&ready, 1, int(std::max<qint64>(0, timer.remainingTime())));
        while (result < 0 && errno == EINTR);
        return result > 0 && (ready.revents & events);
    };
    std::optional<QList<QByteArray>> answer;
    const QByteArray asked = requests();
    const bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0
                           || (errno == EINPROGRESS && wait(POLLOUT));
    // MSG_NOSIGNAL turns a closed socket into an error instead of a SIGPIPE that would end the
    // program.
    if (connected && wait(POLLOUT) && ::send(fd, asked.constData(), std::size_t(asked.size()), MSG_NOSIGNAL) == asked.size()) {
        QByteArray received;
        QList<QByteArray> listed;
        while (!answer && received.size() < answerLimit && wait(POLLIN)) {
            char chunk[4096];
            const ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
            if (got <= 0 && !(got < 0 && (errno == EAGAIN || errno == EINTR)))
                break;
            if (got > 0)
                received.append(chunk, got);
            // One chunk can hold several messages or part of one: whole ones are taken off the
            // front, the rest waits for more bytes.
            while (received.size() >= 8) {
                const quint32 object = wordAt(received, 0);
                const quint32 sizeAndCode = wordAt(received, 4);
                const qsizetype size = qsizetype(sizeAndCode >> 16);
                const quint16 code = quint16(sizeAndCode & 0xffff);
                // The size includes the 8-byte header, so a smaller one cannot be a message, and
                // what was received is dropped.
                if (size < 8) {
                    received.clear();
                    break;
                }
                if (received.size() < size)
                    break;
                const QByteArray body = received.mid(8, size - 8);
                received.remove(0, size);
                if (object == registryObject && code == globalEvent) {
                    listed.append(globalInterface(body));
                } else if (object == callbackObject && code == doneEvent) {
                    answer = listed;
                    break;
                } else if (object == displayObject && code == errorEvent) {
                    break;
                }
            }
        }
    }
    ::close(fd);
    return answer;
}
