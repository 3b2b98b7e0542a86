/*
 * Answers the Clipboard portal's calls for a test, and plays the owner of the selection and the
 * field that takes a paste. The selection is the user's item while m_sessionTypes is empty and the
 * session's offer otherwise, which userItem() settles for the other methods. Data for the session
 * goes out through a pipe; data from it is asked for by transfer(), comes in through
 * SelectionWrite and is delivered by finishTransfer() once the pipe has ended and
 * SelectionWriteDone has come. What the readings return is guarded by m_mutex.
 */
#include "support/FakeClipboardPortal.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusUnixFileDescriptor>
#include <QMutexLocker>
#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace {

const QString clipboardInterface = QStringLiteral("org.freedesktop.portal.Clipboard");
const QString desktopPath = QStringLiteral("/org/freedesktop/portal/desktop");
constexpr int leftControl = 29;
constexpr int keyV = 47;

// A missing argument gives an invalid QVariant and so an empty path, not a crash.
QString pathArgument(const QDBusMessage& message, int index)
{
    const QVariant value = message.arguments().value(index);
    return value.userType() == qMetaTypeId<QDBusObjectPath>() ? value.value<QDBusObjectPath>().path() : value.toString();
}

// QtDBus leaves a nested map undecoded as a QDBusArgument, which toMap() would turn into an empty
// map; hence the cast.
QVariantMap mapArgument(const QDBusMessage& message, int index)
{
    const QVariant value = message.arguments().value(index);
    return value.canConvert<QDBusArgument>() ? qdbus_cast<QVariantMap>(value.value<QDBusArgument>()) : value.toMap();
}

QStringList typesIn(const QVariantMap& options)
{
    const QVariant value = options.value(QStringLiteral("mime_types"));
    return value.canConvert<QDBusArgument>() ? qdbus_cast<QStringList>(value.value<QDBusArgument>()) : value.toStringList();
}

// Writes everything and closes, as a copying application does; never ends the test on a
// reader that left.
void writeAll(int fd, QByteArray data)
{
    // Without the block, writing to a pipe whose reader has closed would kill the whole process;
    // with it, write() fails with EPIPE and the loop ends. The mask belongs to the calling thread,
    // so the other threads keep theirs.
    sigset_t pipeSignal;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
    // A write may take only a part: if 60 of 100 bytes went out, the next round starts at offset
    // 60 with 40 left.
    qsizetype done = 0;
    while (done < data.size()) {
        const ssize_t written = ::write(fd, data.constData() + done, std::size_t(data.size() - done));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            break;
        done += written;
    }
    ::close(fd);
}

} // namespace

// One request for the session's data, kept in m_transfers under its serial. It is complete when
// both `ended` and `success` are set, and these may come in either order.
struct FakeClipboardPortal::Transfer {
    std::function<void(std::optional<QByteArray>)> done;
    // Stays -1 while no pipe is open: before SelectionWrite, and again once the end was read.
    int readEnd = -1;
    std::unique_ptr<QSocketNotifier> notifier;
    QByteArray bytes;
    bool ended = false;
    // Empty until SelectionWriteDone came, so that a reported failure differs from no report yet.
    std::optional<bool> success;
};

FakeClipboardPortal::FakeClipboardPortal(FakeDesktopPortal& portal)
    : m_portal(portal)
{
    // Timers and notifiers with this object as context run on its thread, so it moves before the
    // portal learns of it.
    moveToThread(portal.thread());
    portal.setExtension(this);
}

FakeClipboardPortal::~FakeClipboardPortal()
{
    // Detached first, so that the portal no longer calls into what is torn down below.
    m_portal.setExtension(nullptr);
    for (const int fd : m_silentEnds)
        ::close(fd);
    for (auto& [serial, transfer] : m_transfers)
        if (transfer->readEnd >= 0)
            ::close(transfer->readEnd);
    // A std::thread destroyed while joinable terminates the process. The join waits until a writer
    // has written everything or its reader has closed.
    for (std::thread& writer : m_writers)
        writer.join();
}

void FakeClipboardPortal::reply(const QDBusMessage& message, const QVariantList& arguments)
{
    m_portal.connection().send(message.createReply(arguments));
}

void FakeClipboardPortal::refuse(const QDBusMessage& message, const QString& text)
{
    m_portal.connection().send(message.createErrorReply(QStringLiteral("org.freedesktop.portal.Error.NotAllowed"), text));
}

// Goes to the caller that started the session, not to the whole bus; before a session is started
// there is nobody to tell. With no item copied the user's list of types is empty.
void FakeClipboardPortal::tellOwner(bool sessionIsOwner)
{
    if (m_session.isEmpty())
        return;
    QDBusMessage signal = QDBusMessage::createTargetedSignal(m_caller, desktopPath, clipboardInterface,
                                                             QStringLiteral("SelectionOwnerChanged"));
    const QStringList types = sessionIsOwner ? m_sessionTypes : (m_user ? m_user->types() : QStringList());
    signal << QVariant::fromValue(QDBusObjectPath(m_session))
           << QVariantMap {{QStringLiteral("mime_types"), types}, {QStringLiteral("session_is_owner"), sessionIsOwner}};
    m_portal.connection().send(signal);
}

void FakeClipboardPortal::userCopies(const PasteboardItem& item)
{
    m_user = item;
    // Hands the selection back to the user's item, so it must come before tellOwner().
    // m_sessionOwns mirrors it under the lock for other threads.
    m_sessionTypes.clear();
    {
        QMutexLocker lock(&m_mutex);
        m_sessionOwns = false;
    }
    tellOwner(false);
}

std::optional<PasteboardItem> FakeClipboardPortal::userItem() const
{
    return m_sessionTypes.isEmpty() ? m_user : std::nullopt;
}

void FakeClipboardPortal::started(const QString& session, const QString& caller, QVariantMap& results)
{
    // RequestClipboard has to come before Start, or the session gets no clipboard and its later
    // calls are refused.
    if (!m_offered || !m_enables || !m_requested.contains(session))
        return;
    results.insert(QStringLiteral("clipboard_enabled"), true);
    m_session = session;
    m_caller = caller;
    // Mutter tells a new clipboard session who holds the selection.
    QTimer::singleShot(0, this, [this] { tellOwner(!m_sessionTypes.isEmpty()); });
}

bool FakeClipboardPortal::handle(const QDBusMessage& message, const QDBusConnection&)
{
    // False hands the message back to FakeDesktopPortal::handleMessage(), which answers an error
    // for an interface it does not offer.
    if (message.interface() != clipboardInterface || !m_offered)
        return false;
    const QString member = message.member();
    {
        QMutexLocker lock(&m_mutex);
        // Counted before any check, so refused calls count too.
        m_calls[member] += 1;
    }
    const QString session = pathArgument(message, 0);
    // Stands before the session check, because m_session is set only by the Start that follows.
    if (member == QLatin1String("RequestClipboard")) {
        if (m_refusesRequest) {
            refuse(message, QStringLiteral("Clipboard access denied"));
            return true;
        }
        m_requested.insert(session);
        reply(message);
        return true;
    }
    if (session != m_session) {
        refuse(message, QStringLiteral("Clipboard not enabled for this session"));
        return true;
    }
    if (member == QLatin1String("SetSelection")) {
        // Offering types hides the user's item from userItem() without erasing it.
        m_sessionTypes = typesIn(mapArgument(message, 1));
        {
            QMutexLocker lock(&m_mutex);
            m_sessionOwns = true;
            m_offers.append(m_sessionTypes);
        }
        reply(message);
        tellOwner(true);
        return true;
    }
    if (member == QLatin1String("SelectionRead")) {
        const QString type = message.arguments().value(1).toString();
        const std::optional<PasteboardItem> item = userItem();
        const std::optional<QByteArray> data = item ? item->data(type) : std::nullopt;
        int ends[2];
        // The pipe is made only when there is data, so a refusal leaves no descriptor open.
        if (!data || ::pipe2(ends, O_CLOEXEC) != 0) {
            refuse(message, QStringLiteral("No such type"));
            return true;
        }
        // QDBusUnixFileDescriptor holds a duplicate, so the own read end is closed at once; left
        // open, it would hide from the writer that the reader has gone.
        reply(message, {QVariant::fromValue(QDBusUnixFileDescriptor(ends[0]))});
        ::close(ends[0]);
        if (type == m_silentType) {
            // Some of it, then nothing more and no end.
            const QByteArray first = data->left(std::max<qsizetype>(1, data->size() / 2));
            if (::write(ends[1], first.constData(), std::size_t(first.size())) < 0)
                qWarning("fake clipboard portal: the silent owner's first bytes were not written");
            // The write end stays open, so the reader meets no end of file. key() polls these
            // ends, and the destructor closes them.
            m_silentEnds.push_back(ends[1]);
        } else
            m_writers.emplace_back(writeAll, ends[1], *data);
        return true;
    }
    // The remaining methods name a transfer by its serial. A missing argument reads as 0, which
    // finds nothing because serials start at 1.
    const uint serial = message.arguments().value(1).toUInt();
    const auto found = m_transfers.find(serial);
    if (found == m_transfers.end()) {
        refuse(message, QStringLiteral("No such transfer"));
        return true;
    }
    Transfer& transfer = *found->second;
    if (member == QLatin1String("SelectionWrite")) {
        int ends[2];
        if (transfer.readEnd >= 0 || ::pipe2(ends, O_CLOEXEC) != 0) {
            refuse(message, QStringLiteral("Transfer already written"));
            return true;
        }
        reply(message, {QVariant::fromValue(QDBusUnixFileDescriptor(ends[1]))});
        ::close(ends[1]);
        transfer.readEnd = ends[0];
        ::fcntl(ends[0], F_SETFL, ::fcntl(ends[0], F_GETFL) | O_NONBLOCK);
        transfer.notifier = std::make_unique<QSocketNotifier>(ends[0], QSocketNotifier::Read);
        connect(transfer.notifier.get(), &QSocketNotifier::activated, this, [this, serial] {
            // Looked up by serial again, since the transfer may be gone when the notifier fires.
            const auto it = m_transfers.find(serial);
            if (it == m_transfers.end())
                return;
            Transfer& reading = *it->second;
            char chunk[65536];
            ssize_t got;
            // Drains what is there. The descriptor is non-blocking, or the read after the last
            // chunk would hang the thread.
            while ((got = ::read(reading.readEnd, chunk, sizeof chunk)) > 0)
                reading.bytes.append(chunk, got);
            // Zero means that the writer closed; EAGAIN and EINTR only wait for the next
            // activation. Another error ends the transfer with the bytes read so far.
            if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) {
                reading.notifier.reset();
                ::close(reading.readEnd);
                reading.readEnd = -1;
                reading.ended = true;
                finishTransfer(serial);
            }
        });
        return true;
    }
    if (member == QLatin1String("SelectionWriteDone")) {
        transfer.success = message.arguments().value(2).toBool();
        {
            QMutexLocker lock(&m_mutex);
            m_writeDones.append(*transfer.success);
        }
        reply(message);
        // A refused transfer never opens its pipe.
        if (!*transfer.success && transfer.readEnd < 0)
            transfer.ended = true;
        // May destroy the transfer, so `transfer` must not be used after this call.
        finishTransfer(serial);
        return true;
    }
    return false;
}

// Called at the pipe's end and at SelectionWriteDone; the first call finds one half missing and
// returns, the second delivers.
void FakeClipboardPortal::finishTransfer(uint serial)
{
    const auto found = m_transfers.find(serial);
    if (found == m_transfers.end() || !found->second->ended || !found->second->success)
        return;
    // Taken out of the map before `done` runs, so the callback may start transfers of its own.
    std::unique_ptr<Transfer> transfer = std::move(found->second);
    m_transfers.erase(found);
    transfer->done(*transfer->success ? std::optional(transfer->bytes) : std::nullopt);
}

void FakeClipboardPortal::transfer(const QString& type, std::function<void(std::optional<QByteArray>)> done)
{
    const uint serial = m_nextSerial++;
    auto transfer = std::make_unique<Transfer>();
    transfer->done = std::move(done);
    // Entered before the signal goes out, so that the session's answer finds its serial.
    m_transfers.emplace(serial, std::move(transfer));
    QDBusMessage signal = QDBusMessage::createTargetedSignal(m_caller, desktopPath, clipboardInterface,
                                                             QStringLiteral("SelectionTransfer"));
    signal << QVariant::fromValue(QDBusObjectPath(m_session)) << type << serial;
    m_portal.connection().send(signal);
}

void FakeClipboardPortal::key(const QString& session, int code, uint state)
{
    if (code == leftControl)
        m_ctrl = state == 1;
    // Only a press of V while Ctrl is down pastes: 29 down, 47 down pastes once, and the releases
    // do nothing.
    if (code != keyV || state != 1 || !m_ctrl || session != m_session || m_ignoresPaste)
        return;
    int reading = 0;
    for (const int fd : m_silentEnds) {
        // Polling without waiting: a pipe's write end reports POLLERR once its reader has closed,
        // so no such flag means somebody still holds on.
        pollfd end {fd, POLLOUT, 0};
        reading += ::poll(&end, 1, 0) >= 0 && !(end.revents & (POLLERR | POLLHUP)) ? 1 : 0;
    }
    {
        QMutexLocker lock(&m_mutex);
        m_silentReadersAtPastes.append(reading);
    }
    const auto paste = [this](const std::optional<QByteArray>& text) {
        QMutexLocker lock(&m_mutex);
        // A refused transfer still counts as a paste, with an empty text.
        m_pasted.append(QString::fromUtf8(text.value_or(QByteArray())));
    };
    if (const std::optional<PasteboardItem> item = userItem()) {
        paste(item->data(Pasteboard::textType));
        return;
    }
    const QString utf8 = QStringLiteral("text/plain;charset=utf-8");
    // Falls back to the plain text type even if the session did not offer it. The text arrives
    // later, through finishTransfer().
    const QString type = m_sessionTypes.contains(utf8) ? utf8 : Pasteboard::textType;
    {
        QMutexLocker lock(&m_mutex);
        m_pastedTypes.append(type);
    }
    transfer(type, paste);
}

void FakeClipboardPortal::readSelection()
{
    {
        // Cleared first, so lastRead() stays empty until the new reading is whole.
        QMutexLocker lock(&m_mutex);
        m_read.reset();
    }
    if (const std::optional<PasteboardItem> item = userItem()) {
        QMutexLocker lock(&m_mutex);
        m_read = item;
        return;
    }
    // Published once the last answer came, in the offered order.
    auto left = std::make_shared<int>(int(m_sessionTypes.size()));
    auto answers = std::make_shared<QHash<QString, QByteArray>>();
    // A copy, because the offer may change while answers are outstanding.
    const QStringList types = m_sessionTypes;
    if (types.isEmpty()) {
        QMutexLocker lock(&m_mutex);
        m_read = PasteboardItem {};
        return;
    }
    for (const QString& type : types) {
        transfer(type, [this, type, types, left, answers](const std::optional<QByteArray>& bytes) {
            if (bytes)
                answers->insert(type, *bytes);
            // A refused type counts down as well: with three types and one refusal, `left` goes 2,
            // 1, 0, and the item is published with two.
            if (--*left > 0)
                return;
            PasteboardItem item;
            for (const QString& offered : types)
                if (answers->contains(offered))
                    item.setData(offered, answers->value(offered));
            QMutexLocker lock(&m_mutex);
            m_read = item;
        });
    }
}

void FakeClipboardPortal::askForType(const QString& type)
{
    // The bytes are dropped; the session's answer shows in writeDones().
    transfer(type, [](const std::optional<QByteArray>&) {});
}

QStringList FakeClipboardPortal::pastedTexts() const
{
    // The readings copy under the lock, so a caller keeps its list while later pastes are
    // appended.
    QMutexLocker lock(&m_mutex);
    return m_pasted;
}

QList<int> FakeClipboardPortal::silentReadersAtPastes() const
{
    QMutexLocker lock(&m_mutex);
    return m_silentReadersAtPastes;
}

QStringList FakeClipboardPortal::pastedTypes() const
{
    QMutexLocker lock(&m_mutex);
    return m_pastedTypes;
}

QList<QStringList> FakeClipboardPortal::offers() const
{
    QMutexLocker lock(&m_mutex);
    return m_offers;
}

std::optional<PasteboardItem> FakeClipboardPortal::lastRead() const
{
    QMutexLocker lock(&m_mutex);
    return m_read;
}

int FakeClipboardPortal::calls(const QString& method) const
{
    QMutexLocker lock(&m_mutex);
    return m_calls.value(method);
}

QList<bool> FakeClipboardPortal::writeDones() const
{
    QMutexLocker lock(&m_mutex);
    return m_writeDones;
}

bool FakeClipboardPortal::sessionOwnsSelection() const
{
    QMutexLocker lock(&m_mutex);
    return m_sessionOwns;
}
