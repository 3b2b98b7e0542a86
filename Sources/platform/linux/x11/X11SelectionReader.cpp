#include "platform/linux/x11/X11SelectionReader.h"

#include "platform/linux/x11/XcbConnection.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <algorithm>
#include <cstring>
#include <deque>
#include <iterator>
#include <mutex>
#include <optional>
#include <vector>

#include <poll.h>

namespace {

using SteadyClock = std::chrono::steady_clock;
using Event = std::unique_ptr<xcb_generic_event_t, XcbConnection::FreeDeleter>;

const QSet<QByteArray>& notContent()
{
    static const QSet<QByteArray> names {"TARGETS", "MULTIPLE", "TIMESTAMP", "SAVE_TARGETS", "DELETE", "INSERT_SELECTION",
        "INSERT_PROPERTY", "PIXMAP", "BITMAP", "DRAWABLE", "COLORMAP"};
    return names;
}

// A connection kept between reads, with the atom names it has learnt (the connection keeps
// its atoms): both stay valid for the connection's life, so later reads skip those round trips.
struct ReaderConnection {
    explicit ReaderConnection(const QByteArray& display)
        : display(display)
        , x(display)
    {
    }

    // The names of `atoms`, asked together; empty for an atom the server did not answer.
    QList<QByteArray> names(const QList<xcb_atom_t>& atoms, SteadyClock::time_point deadline)
    {
        QList<std::optional<unsigned int>> cookies;
        for (xcb_atom_t atom : atoms)
            cookies.append(named.contains(atom) ? std::nullopt : std::optional(xcb_get_atom_name(x.get(), atom).sequence));
        QList<QByteArray> result;
        for (qsizetype i = 0; i < atoms.size(); ++i) {
            if (cookies.at(i)) {
                auto answer = x.reply<xcb_get_atom_name_reply_t>(*cookies.at(i), deadline);
                if (answer)
                    named.insert(atoms.at(i),
                        QByteArray(xcb_get_atom_name_name(answer.get()), xcb_get_atom_name_name_length(answer.get())));
            }
            result.append(named.value(atoms.at(i)));
        }
        return result;
    }

    // The property that the `index`th format of a read is converted into.
    static QByteArray propertyName(qsizetype index)
    {
        return index == 0 ? QByteArrayLiteral("ORVANE_SELECTION") : "ORVANE_SELECTION_" + QByteArray::number(index);
    }

    QByteArray display;
    XcbConnection x;
    QHash<xcb_atom_t, QByteArray> named;
    // The formats the last read asked for.
    QList<xcb_atom_t> lastAsked;
};

// Idle connections, one taken by each read: concurrent reads never share one.
class ConnectionPool {
public:
    std::unique_ptr<ReaderConnection> take(const QByteArray& display)
    {
        {
            std::lock_guard lock(m_mutex);
            while (!m_idle.empty()) {
                std::unique_ptr<ReaderConnection> connection = std::move(m_idle.back());
                m_idle.pop_back();
                if (connection->display == display && usable(*connection))
                    return connection;
            }
        }
        return std::make_unique<ReaderConnection>(display);
    }

    void giveBack(std::unique_ptr<ReaderConnection> connection)
    {
        if (!connection->x.isOpen())
            return;
        std::lock_guard lock(m_mutex);
        if (m_idle.size() < maxIdle)
            m_idle.push_back(std::move(connection));
    }

private:
    // Drops what came in while idle (answers meant for earlier reads' windows); reading
    // also shows a server that went away.
    static bool usable(ReaderConnection& connection)
    {
        if (!connection.x.isOpen())
            return false;
        while (xcb_generic_event_t* stale = xcb_poll_for_event(connection.x.get()))
            std::free(stale);
        return connection.x.isOpen();
    }

    // As many as the snapshot threads.
    static constexpr std::size_t maxIdle = 4;
    std::mutex m_mutex;
    std::vector<std::unique_ptr<ReaderConnection>> m_idle;
};

ConnectionPool& connectionPool()
{
    // Never destroyed: a reader thread may still hold a connection at exit.
    static auto* pool = new ConnectionPool;
    return *pool;
}

// One format asked of the owner, converted into a property of its own on a window of its
// own: owners such as xclip keep one transfer state per requesting window and take any
// deletion there as the request for their next piece.
struct Transfer {
    // A transfer too large to keep goes on as `draining` (each piece looked at for its size
    // and deleted unread) until the owner's closing empty piece, then ends `oversized`.
    enum class State { awaitingNotify, fetching, awaitingPiece, fetchingPiece, draining, fetchingDrained, done, failed, oversized };

    xcb_atom_t target = XCB_NONE;
    xcb_window_t window = 0;
    xcb_atom_t property = XCB_NONE;
    State state = State::awaitingNotify;
    unsigned int fetch = 0; // the GetProperty in flight
    QByteArray data;
    // The size announced for a transfer in pieces: a lower bound of what must come.
    qsizetype announced = 0;
    // Of a transfer too large to keep: its size as far as known.
    qint64 tooLarge = 0;
    // Of a transfer being drained: the bytes of the pieces that went by.
    qint64 drained = 0;

    bool finished() const { return state == State::done || state == State::failed || state == State::oversized; }
    bool fetchInFlight() const
    {
        return state == State::fetching || state == State::fetchingPiece || state == State::fetchingDrained;
    }
};

// One read on windows of its own, so answers that arrive after an earlier read gave up
// (addressed to that read's windows) are never taken for this one's.
class Read {
public:
    Read(ReaderConnection& connection, X11SelectionReader::Handover* handover, SteadyClock::time_point deadline,
        SteadyClock::duration silence, SteadyClock::time_point cap, qint64 formatLimit)
        : m_c(connection)
        , m_x(connection.x)
        , m_handover(handover)
        , m_deadline(deadline)
        , m_silence(silence)
        , m_cap(cap)
        , m_formatLimit(formatLimit)
    {
    }

    ~Read()
    {
        for (Transfer& transfer : m_transfers) {
            abandon(transfer);
            if (m_x.isOpen())
                xcb_destroy_window(m_x.get(), transfer.window);
        }
        if (m_x.isOpen())
            xcb_flush(m_x.get());
    }

    // Asks who owns the selection and, together, for its targets and for the formats
    // the last read on this connection took: the owner is most often the same, and its
    // answers then come without waiting for the target list first. False without an owner.
    bool start(const QByteArray& selectionName)
    {
        const QList<xcb_atom_t> guesses = m_c.lastAsked;
        QList<QByteArray> names {selectionName, QByteArrayLiteral("INCR"), QByteArrayLiteral("TARGETS")};
        for (qsizetype i = 0; i <= guesses.size(); ++i)
            names.append(ReaderConnection::propertyName(i));
        const QList<xcb_atom_t> atoms = m_c.x.atoms(names, m_deadline);
        if (atoms.contains(XCB_NONE))
            return false;
        m_selection = atoms.at(0);
        m_incr = atoms.at(1);
        const unsigned int ownerCookie = xcb_get_selection_owner(m_x.get(), m_selection).sequence;
        m_handedOverEarly = !send([&] {
            ask(atoms.at(2), atoms.at(3));
            for (qsizetype i = 0; i < guesses.size(); ++i)
                ask(guesses.at(i), atoms.at(4 + i));
        });
        auto owner = m_x.reply<xcb_get_selection_owner_reply_t>(ownerCookie, m_deadline);
        return owner && owner->owner != XCB_NONE;
    }

    // The caller took the selection before anything was asked: nothing is known of it.
    bool handedOverEarly() const { return m_handedOverEarly; }

    // The targets the owner offers; none when it did not answer in time.
    std::optional<QList<xcb_atom_t>> targets()
    {
        if (m_transfers.empty())
            return std::nullopt;
        Transfer& targets = m_transfers.front();
        collect({&targets});
        if (targets.state != Transfer::State::done)
            return std::nullopt;
        QList<xcb_atom_t> atoms;
        const QByteArray& list = targets.data;
        for (qsizetype at = 0; at + qsizetype(sizeof(xcb_atom_t)) <= list.size(); at += sizeof(xcb_atom_t)) {
            xcb_atom_t atom;
            std::memcpy(&atom, list.constData() + at, sizeof atom);
            if (atom != XCB_NONE && !atoms.contains(atom))
                atoms.append(atom);
        }
        return atoms;
    }

    QList<QByteArray> names(const QList<xcb_atom_t>& atoms) { return m_c.names(atoms, m_deadline); }

    // Every one of `targets` converted, each into its own property, those not guessed at
    // the start asked now, all at once; the answers are taken in whatever order they come.
    // None for a format refused or not whole by the deadline. Guesses the owner does not
    // offer are dropped, whatever they bring.
    struct Converted {
        std::optional<QByteArray> data;
        // Larger than the read takes: its size as far as known.
        std::optional<qint64> tooLarge;
    };
    QList<Converted> convertAll(const QList<xcb_atom_t>& targets)
    {
        m_c.lastAsked = targets;
        QList<Converted> result(targets.size());
        for (auto guess = std::next(m_transfers.begin()); guess != m_transfers.end(); ++guess)
            if (!targets.contains(guess->target))
                abandon(*guess);
        if (targets.isEmpty() || expired())
            return result;
        QList<xcb_atom_t> unasked;
        for (xcb_atom_t target : targets)
            if (!transferOf(target))
                unasked.append(target);
        QList<QByteArray> propertyNames;
        for (qsizetype i = 0; i < unasked.size(); ++i)
            propertyNames.append(ReaderConnection::propertyName(m_transfers.size() + i));
        const QList<xcb_atom_t> properties = m_c.x.atoms(propertyNames, m_deadline);
        // Handed over meanwhile: those formats are missed.
        send([&] {
            for (qsizetype i = 0; i < unasked.size(); ++i)
                if (properties.at(i))
                    ask(unasked.at(i), properties.at(i));
        });
        QList<Transfer*> awaited;
        for (xcb_atom_t target : targets)
            if (Transfer* transfer = transferOf(target))
                awaited.append(transfer);
        collect(awaited);
        for (qsizetype i = 0; i < targets.size(); ++i) {
            Transfer* transfer = transferOf(targets.at(i));
            if (transfer && transfer->state == Transfer::State::done)
                result[i].data = std::move(transfer->data);
            else if (transfer && transfer->tooLarge > 0)
                result[i].tooLarge = transfer->tooLarge;
        }
        return result;
    }

private:
    bool expired() const { return SteadyClock::now() >= m_deadline; }

    // Selection requests go out only while the caller has not taken the selection.
    bool send(const std::function<void()>& requests)
    {
        if (!m_handover) {
            requests();
            return true;
        }
        return m_handover->sendUnlessHandedOver([&] {
            requests();
            xcb_flush(m_x.get());
        });
    }

    void ask(xcb_atom_t target, xcb_atom_t property)
    {
        Transfer& transfer = m_transfers.emplace_back();
        transfer.target = target;
        transfer.property = property;
        transfer.window = xcb_generate_id(m_x.get());
        const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_create_window(m_x.get(), XCB_COPY_FROM_PARENT, transfer.window, m_x.root(), 0, 0, 1, 1, 0,
            XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &mask);
        xcb_convert_selection(m_x.get(), transfer.window, m_selection, target, property, XCB_CURRENT_TIME);
    }

    // A format's conversion, TARGETS excluded.
    Transfer* transferOf(xcb_atom_t target)
    {
        for (auto transfer = std::next(m_transfers.begin()); transfer != m_transfers.end(); ++transfer)
            if (transfer->target == target)
                return &*transfer;
        return nullptr;
    }

    void abandon(Transfer& transfer)
    {
        if (transfer.fetchInFlight() && m_x.isOpen())
            xcb_discard_reply(m_x.get(), transfer.fetch);
        if (!transfer.finished())
            transfer.state = Transfer::State::failed;
    }

    // Reading deletes the property, which is also how an owner sending in pieces is asked
    // for the next one.
    void fetch(Transfer& transfer, Transfer::State state)
    {
        transfer.fetch
            = xcb_get_property(m_x.get(), 1, transfer.window, transfer.property, XCB_GET_PROPERTY_TYPE_ANY, 0, 0x1fffffff).sequence;
        transfer.state = state;
    }

    // Runs until every awaited transfer is finished or the deadline passes, taking the
    // answers of every transfer of the read meanwhile; unfinished awaited ones fail.
    void collect(const QList<Transfer*>& awaited)
    {
        for (;;) {
            while (xcb_generic_event_t* raw = xcb_poll_for_event(m_x.get())) {
                Event event(raw);
                handle(event.get());
            }
            // Answers to the fetches just sent; events arriving meanwhile wait in the queue.
            bool fetched = false;
            for (Transfer& transfer : m_transfers) {
                if (transfer.fetchInFlight()) {
                    take(transfer);
                    fetched = true;
                }
            }
            if (fetched)
                continue;
            if (std::all_of(awaited.begin(), awaited.end(), [](const Transfer* t) { return t->finished(); }))
                return;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(m_deadline - SteadyClock::now());
            if (xcb_connection_has_error(m_x.get()) || left.count() <= 0)
                break;
            xcb_flush(m_x.get());
            pollfd p {m_x.fileDescriptor(), POLLIN, 0};
            ::poll(&p, 1, static_cast<int>(left.count()));
        }
        for (Transfer* transfer : awaited)
            abandon(*transfer);
    }

    void handle(const xcb_generic_event_t* event)
    {
        const uint8_t type = event->response_type & 0x7f;
        if (type == XCB_SELECTION_NOTIFY) {
            const auto* notify = reinterpret_cast<const xcb_selection_notify_event_t*>(event);
            if (notify->selection != m_selection)
                return;
            for (Transfer& transfer : m_transfers) {
                if (transfer.window != notify->requestor || transfer.target != notify->target
                    || transfer.state != Transfer::State::awaitingNotify)
                    continue;
                if (notify->property == XCB_NONE)
                    transfer.state = Transfer::State::failed;
                else
                    fetch(transfer, Transfer::State::fetching);
                return;
            }
        } else if (type == XCB_PROPERTY_NOTIFY) {
            // A new value while a transfer waits for its next piece is that piece; the
            // owner's first writes, before its notification, are not.
            const auto* notify = reinterpret_cast<const xcb_property_notify_event_t*>(event);
            if (notify->state != XCB_PROPERTY_NEW_VALUE)
                return;
            for (Transfer& transfer : m_transfers) {
                if (transfer.window != notify->window || transfer.property != notify->atom)
                    continue;
                if (transfer.state == Transfer::State::awaitingPiece) {
                    fetch(transfer, Transfer::State::fetchingPiece);
                    return;
                }
                if (transfer.state == Transfer::State::draining) {
                    // Only the piece's size; its bytes stay on the server until deleted.
                    transfer.fetch = xcb_get_property(m_x.get(), 0, transfer.window, transfer.property,
                        XCB_GET_PROPERTY_TYPE_ANY, 0, 0).sequence;
                    transfer.state = Transfer::State::fetchingDrained;
                    return;
                }
            }
        }
    }

    void take(Transfer& transfer)
    {
        auto answer = m_x.reply<xcb_get_property_reply_t>(transfer.fetch, m_deadline);
        if (!answer) {
            transfer.state = Transfer::State::failed;
            return;
        }
        const int bytes = std::max(xcb_get_property_value_length(answer.get()), 0);
        const auto* value = static_cast<const char*>(xcb_get_property_value(answer.get()));
        if (transfer.state == Transfer::State::fetchingDrained) {
            // Deleting asks for the next piece, or answers the closing empty one.
            xcb_delete_property(m_x.get(), transfer.window, transfer.property);
            if (answer->bytes_after == 0) {
                transfer.state = Transfer::State::oversized;
                return;
            }
            transfer.drained += answer->bytes_after;
            transfer.tooLarge = std::max(transfer.tooLarge, transfer.drained);
            transfer.state = Transfer::State::draining;
            extendDeadline();
            return;
        }
        if (transfer.state == Transfer::State::fetching) {
            // Large data comes in pieces, each announced by a new value of the property;
            // an empty piece ends it.
            if (answer->type == m_incr) {
                uint32_t announced = 0;
                if (answer->format == 32 && bytes >= int(sizeof announced))
                    std::memcpy(&announced, value, sizeof announced);
                transfer.announced = qsizetype(announced);
                transfer.state = Transfer::State::awaitingPiece;
                if (transfer.announced > m_formatLimit)
                    drain(transfer, 0);
            } else if (bytes > m_formatLimit) {
                // Already whole on the server: nothing of the owner waits on us.
                transfer.tooLarge = bytes;
                transfer.state = Transfer::State::oversized;
            } else {
                transfer.data = QByteArray(value, bytes);
                transfer.state = Transfer::State::done;
            }
            return;
        }
        if (bytes == 0) {
            // Less than announced is a transfer cut short, not the whole.
            transfer.state = transfer.data.size() >= transfer.announced ? Transfer::State::done : Transfer::State::failed;
            return;
        }
        transfer.state = Transfer::State::awaitingPiece;
        if (transfer.data.size() + bytes > m_formatLimit) {
            // More than announced: what came so far is counted, the rest drained.
            drain(transfer, transfer.data.size() + bytes);
        } else {
            transfer.data.append(value, bytes);
        }
        extendDeadline();
    }

    void extendDeadline() { m_deadline = std::max(m_deadline, std::min(SteadyClock::now() + m_silence, m_cap)); }

    // The owner is waiting for the property to go (the announcement, or the piece just read);
    // `received` bytes of the item came before.
    void drain(Transfer& transfer, qint64 received)
    {
        transfer.tooLarge = std::max<qint64>(transfer.announced, received);
        transfer.drained = received;
        transfer.data.clear();
        transfer.data.squeeze();
        transfer.state = Transfer::State::draining;
    }

    ReaderConnection& m_c;
    XcbConnection& m_x;
    X11SelectionReader::Handover* m_handover;
    bool m_handedOverEarly = false;
    SteadyClock::time_point m_deadline;
    // Each piece of a large item moves the deadline to `m_silence` after it, never past `m_cap`.
    SteadyClock::duration m_silence;
    SteadyClock::time_point m_cap;
    qint64 m_formatLimit;
    xcb_atom_t m_selection = XCB_NONE;
    xcb_atom_t m_incr = XCB_NONE;
    // TARGETS first; a deque keeps each transfer where it is while more are asked.
    std::deque<Transfer> m_transfers;
};

PasteboardSnapshot readWith(ReaderConnection& connection, X11SelectionReader::Handover* handover, const QByteArray& selection,
    SteadyClock::time_point start, std::chrono::milliseconds deadline, qint64 formatLimit)
{
    PasteboardSnapshot snapshot;
    Read read(connection, handover, start + deadline, deadline, start + std::max(deadline, X11SelectionReader::longestRead),
        formatLimit);
    const bool owned = read.start(selection);
    if (!owned && !read.handedOverEarly())
        return snapshot;
    const std::optional<QList<xcb_atom_t>> targets = read.targets();
    if (!targets) {
        // Nothing is known of what it held, its text included.
        snapshot.missedFormats = 1;
        snapshot.textMissed = true;
        return snapshot;
    }
    const QList<QByteArray> names = read.names(*targets);

    // One text source, the surest encoding first.
    std::optional<qsizetype> textSource;
    for (const QByteArray& preferred : {QByteArrayLiteral("UTF8_STRING"), QByteArrayLiteral("text/plain"), QByteArrayLiteral("STRING")}) {
        if (const qsizetype at = names.indexOf(preferred); at >= 0) {
            textSource = at;
            break;
        }
    }
    static const QSet<QByteArray> textTargets {"UTF8_STRING", "text/plain", "STRING", "TEXT"};

    QList<qsizetype> content;
    QList<xcb_atom_t> asked;
    for (qsizetype i = 0; i < targets->size(); ++i) {
        const QByteArray& name = names.at(i);
        if (name.isEmpty() || notContent().contains(name) || (textTargets.contains(name) && i != textSource))
            continue;
        content.append(i);
        asked.append(targets->at(i));
    }
    const QList<Read::Converted> converted = read.convertAll(asked);

    PasteboardItem item;
    for (qsizetype k = 0; k < content.size(); ++k) {
        const qsizetype i = content.at(k);
        const QByteArray& name = names.at(i);
        const std::optional<QByteArray>& data = converted.at(k).data;
        if (const std::optional<qint64> tooLarge = converted.at(k).tooLarge) {
            snapshot.oversized.append({textTargets.contains(name) ? Pasteboard::textType : QString::fromLatin1(name), *tooLarge});
            continue;
        }
        if (!data) {
            ++snapshot.missedFormats;
            snapshot.textMissed = snapshot.textMissed || i == textSource;
            continue;
        }
        if (name == "STRING")
            item.setData(Pasteboard::textType, QString::fromLatin1(*data).toUtf8());
        else if (i == textSource)
            item.setData(Pasteboard::textType, *data);
        else
            item.setData(QString::fromLatin1(name), *data);
    }
    if (!item.isEmpty())
        snapshot.items.append(item);
    return snapshot;
}

} // namespace

void X11SelectionReader::Handover::handOver()
{
    QMutexLocker lock(&m_mutex);
    m_handedOver = true;
}

bool X11SelectionReader::Handover::sendUnlessHandedOver(const std::function<void()>& send)
{
    QMutexLocker lock(&m_mutex);
    if (m_handedOver)
        return false;
    send();
    return true;
}

PasteboardSnapshot X11SelectionReader::read(const QByteArray& selection, std::chrono::milliseconds deadline, const QByteArray& displayName,
    Handover* handover, qint64 formatLimit)
{
    const SteadyClock::time_point start = SteadyClock::now();
    const QByteArray display = displayName.isEmpty() ? qgetenv("DISPLAY") : displayName;
    std::unique_ptr<ReaderConnection> connection = connectionPool().take(display);
    if (!connection->x.isOpen())
        return {};
    PasteboardSnapshot snapshot = readWith(*connection, handover, selection, start, deadline, formatLimit);
    connectionPool().giveBack(std::move(connection));
    return snapshot;
}
