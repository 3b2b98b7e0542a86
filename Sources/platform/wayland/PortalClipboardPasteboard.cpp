#include "platform/wayland/PortalClipboardPasteboard.h"

#include "platform/PlatformLog.h"
#include "platform/BackgroundPools.h"
#include "platform/BackgroundWork.h"
#include "platform/linux/QtClipboardPasteboard.h"
#include "platform/wayland/PortalRequest.h"

#include <QCoro/QCoroDBusPendingCall>
#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusUnixFileDescriptor>
#include <QDeadlineTimer>
#include <QPointer>
#include <QThread>
#include <QThreadPool>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

namespace {

// GTK applications and browsers ask for this type first; Qt's own clipboard offers it beside
// text/plain, the portal's offers only what it is given.
PasteboardItem withUtf8Text(PasteboardItem item)
{
    const QString utf8Type = QStringLiteral("text/plain;charset=utf-8");
    if (const auto text = item.data(Pasteboard::textType); text && !item.data(utf8Type))
        item.setData(utf8Type, *text);
    return item;
}

const QString clipboardInterface = QStringLiteral("org.freedesktop.portal.Clipboard");

QThreadPool& pipeThreads()
{
    // Every job ends at its deadline.
    static QThreadPool* threads = [] {
        auto* created = new QThreadPool;
        created->setObjectName(QStringLiteral("portal-clipboard"));
        created->setMaxThreadCount(4);
        BackgroundPools::enlist(*created);
        return created;
    }();
    return *threads;
}

int remainingMs(const QDeadlineTimer& deadline)
{
    return int(std::clamp<qint64>(deadline.remainingTime(), 0, 60000));
}

// A descriptor of our own that the worker closes: the message's copy goes with the message.
int ownCopy(const QDBusMessage& reply)
{
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return -1;
    const auto descriptor = reply.arguments().first().value<QDBusUnixFileDescriptor>();
    if (!descriptor.isValid())
        return -1;
    const int fd = ::fcntl(descriptor.fileDescriptor(), F_DUPFD_CLOEXEC, 0);
    if (fd >= 0)
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    return fd;
}

// Reads every pipe to its end, side by side; a pipe still open at the deadline, or one
// larger than `limit`, gives nothing. Closes them all.
std::vector<std::optional<QByteArray>> readPipes(std::vector<int> fds, QDeadlineTimer deadline, qint64 limit)
{
    std::vector<std::optional<QByteArray>> results(fds.size());
    std::vector<QByteArray> buffers(fds.size());
    const auto close = [&](std::size_t index) {
        ::close(fds[index]);
        fds[index] = -1;
    };
    for (;;) {
        std::vector<pollfd> waits;
        std::vector<std::size_t> indexes;
        for (std::size_t index = 0; index < fds.size(); ++index) {
            if (fds[index] >= 0) {
                waits.push_back({fds[index], POLLIN, 0});
                indexes.push_back(index);
            }
        }
        if (waits.empty() || deadline.hasExpired())
            break;
        const int ready = ::poll(waits.data(), nfds_t(waits.size()), remainingMs(deadline));
        if (ready < 0 && errno != EINTR)
            break;
        for (std::size_t wait = 0; ready > 0 && wait < waits.size(); ++wait) {
            if (waits[wait].revents == 0)
                continue;
            const std::size_t index = indexes[wait];
            char chunk[65536];
            const ssize_t got = ::read(fds[index], chunk, sizeof chunk);
            if (got > 0) {
                buffers[index].append(chunk, got);
                if (buffers[index].size() > limit)
                    close(index);
            } else if (got == 0) {
                results[index] = std::move(buffers[index]);
                close(index);
            } else if (errno != EAGAIN && errno != EINTR) {
                close(index);
            }
        }
    }
    for (std::size_t index = 0; index < fds.size(); ++index)
        if (fds[index] >= 0)
            close(index);
    return results;
}

// A write to a pipe whose reader left must not end the program.
ssize_t writeWithoutSignal(int fd, const char* data, std::size_t size)
{
    const ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL);
    if (sent >= 0 || errno != ENOTSOCK)
        return sent;
    sigset_t pipeSignal;
    sigset_t previous;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, &previous);
    const ssize_t written = ::write(fd, data, size);
    const int error = errno;
    if (written < 0 && error == EPIPE) {
        const timespec none {0, 0};
        sigtimedwait(&pipeSignal, nullptr, &none);
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    errno = error;
    return written;
}

bool writePipe(int fd, const QByteArray& data, QDeadlineTimer deadline)
{
    qsizetype done = 0;
    while (done < data.size() && !deadline.hasExpired()) {
        pollfd wait {fd, POLLOUT, 0};
        const int ready = ::poll(&wait, 1, remainingMs(deadline));
        if (ready < 0 && errno != EINTR)
            break;
        if (ready <= 0)
            continue;
        const ssize_t written = writeWithoutSignal(fd, data.constData() + done, std::size_t(data.size() - done));
        if (written > 0)
            done += written;
        else if (written < 0 && errno != EAGAIN && errno != EINTR)
            break;
    }
    ::close(fd);
    return done == data.size();
}

QString pathArgument(const QDBusMessage& message, int index)
{
    const QVariant value = message.arguments().value(index);
    return value.userType() == qMetaTypeId<QDBusObjectPath>() ? value.value<QDBusObjectPath>().path() : QString();
}

QStringList stringList(const QVariant& value)
{
    if (value.canConvert<QDBusArgument>())
        return qdbus_cast<QStringList>(value.value<QDBusArgument>());
    return value.toStringList();
}

} // namespace

PortalClipboardPasteboard::PortalClipboardPasteboard(QDBusConnection bus, SessionSource session,
                                                     std::shared_ptr<Pasteboard> fallback, Options options)
    : m_bus(std::move(bus)), m_session(std::move(session)), m_fallback(std::move(fallback)), m_options(options)
{
    const QString service = QString::fromLatin1(PortalRequest::service);
    const QString path = QString::fromLatin1(PortalRequest::path);
    m_bus.connect(service, path, clipboardInterface, QStringLiteral("SelectionOwnerChanged"), this,
                  SLOT(onOwnerChanged(QDBusMessage)));
    m_bus.connect(service, path, clipboardInterface, QStringLiteral("SelectionTransfer"), this,
                  SLOT(onTransfer(QDBusMessage)));
}

PortalClipboardPasteboard::PortalClipboardPasteboard(QDBusConnection bus, SessionSource session,
                                                     std::shared_ptr<Pasteboard> fallback)
    : PortalClipboardPasteboard(std::move(bus), std::move(session), std::move(fallback), Options {})
{
}

PortalClipboardPasteboard::~PortalClipboardPasteboard() = default;

std::optional<QString> PortalClipboardPasteboard::session() const
{
    return m_session ? m_session() : std::nullopt;
}

void PortalClipboardPasteboard::follow(const QString& session)
{
    if (session == m_followed)
        return;
    m_followed = session;
    m_offered.reset();
    m_owned = false;
    m_othersTypes.clear();
    m_pendingOffers = 0;
    ++m_changes;
}

QDBusMessage PortalClipboardPasteboard::call(const QString& method, const QVariantList& arguments) const
{
    QDBusMessage message = QDBusMessage::createMethodCall(QString::fromLatin1(PortalRequest::service),
                                                          QString::fromLatin1(PortalRequest::path), clipboardInterface, method);
    message.setArguments(arguments);
    return message;
}

QDBusMessage PortalClipboardPasteboard::readCall(const QString& session, const QString& type) const
{
    QDBusMessage message = call(QStringLiteral("SelectionRead"), {});
    message << QVariant::fromValue(QDBusObjectPath(session)) << type;
    return message;
}

QDBusMessage PortalClipboardPasteboard::transferCall(const QString& method, const QString& session, uint serial) const
{
    QDBusMessage message = call(method, {});
    message << QVariant::fromValue(QDBusObjectPath(session)) << serial;
    return message;
}

bool PortalClipboardPasteboard::offer(const QString& session, const std::optional<PasteboardItem>& item)
{
    m_offered = item.value_or(PasteboardItem {});
    m_owned = true;
    m_transfers = 0;
    const qint64 offered = ++m_changes;
    ++m_pendingOffers;
    const QStringList types = m_offered->types();
    auto* watcher = new QDBusPendingCallWatcher(
        m_bus.asyncCall(call(QStringLiteral("SetSelection"),
                             {QVariant::fromValue(QDBusObjectPath(session)),
                              QVariantMap {{QStringLiteral("mime_types"), types}}}),
                        int(m_options.callDeadline.count())),
        this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, offered, session] {
        watcher->deleteLater();
        if (session != m_followed)
            return;
        m_pendingOffers = std::max(0, m_pendingOffers - 1);
        if (!watcher->isError())
            return;
        PlatformLog::log([error = watcher->error()] {
            return QStringLiteral("portalClipboard setSelection failed error=%1").arg(error.name());
        });
        // The clipboard still holds what it held: our content is not on it.
        if (m_changes == offered) {
            m_owned = false;
            m_offered.reset();
            ++m_changes;
            m_refusedOffer = m_changes;
        }
    });
    return true;
}

bool PortalClipboardPasteboard::writeItem(const PasteboardItem& item)
{
    if (QThread::currentThread() != thread()) {
        bool written = false;
        QMetaObject::invokeMethod(this, [&] { written = writeItem(item); }, Qt::BlockingQueuedConnection);
        return written;
    }
    const std::optional<QString> current = session();
    if (!current)
        return m_fallback && m_fallback->writeItem(item);
    follow(*current);
    return offer(*current, withUtf8Text(item));
}

bool PortalClipboardPasteboard::restore(const PasteboardSnapshot& snapshot)
{
    const std::optional<QString> current = session();
    if (!current)
        return m_fallback && m_fallback->restore(snapshot);
    follow(*current);
    // The portal's selection holds one item, as the compositor's does.
    return offer(*current, snapshot.items.isEmpty() ? std::nullopt : std::optional(snapshot.items.first()));
}

qint64 PortalClipboardPasteboard::changeCount() const
{
    return m_changes + (m_fallback ? m_fallback->changeCount() : 0);
}

PasteboardReach PortalClipboardPasteboard::reach() const
{
    if (!usesPortal())
        return m_reachSource ? m_reachSource() : PasteboardReach::noSession;
    return m_refusedOffer && *m_refusedOffer == m_changes ? PasteboardReach::lastWriteRefused : PasteboardReach::reaches;
}

std::optional<qint64> PortalClipboardPasteboard::readsByFront() const
{
    if (usesPortal())
        return m_transfers;
    return m_fallback ? m_fallback->readsByFront() : std::nullopt;
}

QCoro::Task<PasteboardSnapshot> PortalClipboardPasteboard::snapshot()
{
    const std::optional<QString> current = session();
    if (!current) {
        if (!m_fallback)
            co_return PasteboardSnapshot {};
        co_return co_await m_fallback->snapshot();
    }
    follow(*current);
    PasteboardSnapshot snapshot;
    if (m_owned) {
        if (m_offered && !m_offered->isEmpty())
            snapshot.items.append(*m_offered);
        co_return snapshot;
    }
    QPointer<PortalClipboardPasteboard> self(this);
    QStringList types;
    for (const QString& type : std::as_const(m_othersTypes))
        if (QtClipboardPasteboard::isRealMimeType(type) && !types.contains(type))
            types.append(type);
    const QDeadlineTimer deadline(m_options.readDeadline);
    // All asked at once: a slow type costs no more time than the others.
    std::vector<QDBusPendingCall> reads;
    for (const QString& type : std::as_const(types))
        reads.push_back(m_bus.asyncCall(readCall(*current, type), int(m_options.callDeadline.count())));
    std::vector<QDBusMessage> replies;
    for (QDBusPendingCall& read : reads) {
        replies.push_back(co_await read);
        if (!self)
            co_return PasteboardSnapshot {};
    }
    std::vector<int> fds;
    for (const QDBusMessage& reply : replies)
        fds.push_back(ownCopy(reply));
    const qint64 limit = m_options.readLimit;
    // Named, not temporaries of the co_await: GCC 12 destroys those twice.
    std::function<std::vector<std::optional<QByteArray>>()> work = [fds, deadline, limit] {
        return readPipes(fds, deadline, limit);
    };
    QCoro::Task<std::vector<std::optional<QByteArray>>> reading = runInBackground(std::move(work), pipeThreads());
    const std::vector<std::optional<QByteArray>> contents = co_await std::move(reading);
    if (!self)
        co_return PasteboardSnapshot {};
    PasteboardItem item;
    for (qsizetype index = 0; index < types.size(); ++index) {
        const std::optional<QByteArray>& content = contents[std::size_t(index)];
        if (content) {
            item.setData(types.at(index), *content);
            continue;
        }
        ++snapshot.missedFormats;
        snapshot.textMissed = snapshot.textMissed || types.at(index).startsWith(QLatin1String("text/plain"));
    }
    if (snapshot.missedFormats > 0)
        PlatformLog::log([&] {
            return QStringLiteral("portalClipboard read missedFormats=%1 textMissed=%2")
                .arg(snapshot.missedFormats)
                .arg(snapshot.textMissed ? QStringLiteral("true") : QStringLiteral("false"));
        });
    if (!item.isEmpty())
        snapshot.items.append(item);
    co_return snapshot;
}

void PortalClipboardPasteboard::onOwnerChanged(const QDBusMessage& message)
{
    const QString session = pathArgument(message, 0);
    const QVariant argument = message.arguments().value(1);
    const QVariantMap options = argument.canConvert<QDBusArgument>() ? qdbus_cast<QVariantMap>(argument.value<QDBusArgument>())
                                                                    : argument.toMap();
    if (session.isEmpty())
        return;
    // Told before the session is known to the source too: it is the first news of its clipboard.
    follow(session);
    if (options.value(QStringLiteral("session_is_owner")).toBool())
        return;
    m_othersTypes = stringList(options.value(QStringLiteral("mime_types")));
    // Sent before the portal took our offer that is still on its way: that offer covers it
    // (unless it fails, and then this is what the clipboard holds).
    if (m_pendingOffers > 0)
        return;
    m_owned = false;
    m_offered.reset();
    ++m_changes;
}

void PortalClipboardPasteboard::onTransfer(const QDBusMessage& message)
{
    const QString session = pathArgument(message, 0);
    const QString mimeType = message.arguments().value(1).toString();
    const uint serial = message.arguments().value(2).toUInt();
    if (session.isEmpty() || session != m_followed)
        return;
    const std::optional<QByteArray> data = m_owned && m_offered ? m_offered->data(mimeType) : std::nullopt;
    if (!data) {
        QDBusMessage refused = transferCall(QStringLiteral("SelectionWriteDone"), session, serial);
        refused << false;
        m_bus.call(refused, QDBus::NoBlock);
        return;
    }
    ++m_transfers;
    answerTransfer(session, serial, *data);
}

QCoro::Task<> PortalClipboardPasteboard::answerTransfer(QString session, uint serial, QByteArray data)
{
    QPointer<PortalClipboardPasteboard> self(this);
    const QDeadlineTimer deadline(m_options.writeDeadline);
    QDBusPendingCall asked =
        m_bus.asyncCall(transferCall(QStringLiteral("SelectionWrite"), session, serial), int(m_options.callDeadline.count()));
    const QDBusMessage reply = co_await asked;
    if (!self)
        co_return;
    bool written = false;
    if (const int fd = ownCopy(reply); fd >= 0) {
        std::function<bool()> work = [fd, data, deadline] { return writePipe(fd, data, deadline); };
        QCoro::Task<bool> writing = runInBackground(std::move(work), pipeThreads());
        written = co_await std::move(writing);
        if (!self)
            co_return;
    }
    if (!written)
        PlatformLog::log([serial] { return QStringLiteral("portalClipboard transfer failed serial=%1").arg(serial); });
    QDBusMessage done = transferCall(QStringLiteral("SelectionWriteDone"), session, serial);
    done << written;
    m_bus.call(done, QDBus::NoBlock);
}
