/*
 * Answers clipboard-saving requests on an X display from a background thread. start() opens the
 * connection, interns the atoms, creates a window and claims the manager selection, then hands the
 * connection to run(), which serves one request at a time. On a save request run() reads the
 * owner's targets one by one through convert(), publishes their names, answers and claims the
 * clipboard; later requests are served from the thread's own list. The calling thread touches the
 * connection only before the thread starts and after it is joined; the names go through a mutex,
 * and the stop flag and save count are atomic.
 */
#include "support/TestClipboardManager.h"

#include "platform/linux/x11/XcbConnection.h"

#include <QList>

#include <chrono>
#include <cstring>
#include <optional>
#include <vector>

#include <poll.h>

namespace {

using Clock = std::chrono::steady_clock;

// One clipboard item in one representation. The type can differ from the target asked for, so both
// are kept and the item is handed on with its own type.
struct SavedTarget {
    xcb_atom_t target = XCB_NONE;
    xcb_atom_t type = XCB_NONE;
    // Bits per element of the data, as X properties count them: 8, 16 or 32.
    uint8_t format = 8;
    QByteArray data;
};

} // namespace

struct TestClipboardManager::Connection {
    XcbConnection x;
    xcb_window_t window = XCB_NONE;
    xcb_atom_t clipboard = XCB_NONE, manager = XCB_NONE, saveTargets = XCB_NONE, targets = XCB_NONE, incr = XCB_NONE,
               atomType = XCB_NONE, nullType = XCB_NONE, property = XCB_NONE;

    explicit Connection(const QByteArray& display)
        : x(display)
    {
    }

    // The 0 is only_if_exists, so an atom no client has used yet is created rather than reported
    // as none.
    xcb_atom_t atom(const char* name)
    {
        const auto reply = x.reply<xcb_intern_atom_reply_t>(xcb_intern_atom(x.get(), 0, uint16_t(std::strlen(name)), name).sequence);
        return reply ? reply->atom : XCB_NONE;
    }

    QByteArray name(xcb_atom_t atom)
    {
        const auto reply = x.reply<xcb_get_atom_name_reply_t>(xcb_get_atom_name(x.get(), atom).sequence);
        if (!reply)
            return {};
        return QByteArray(xcb_get_atom_name_name(reply.get()), xcb_get_atom_name_name_length(reply.get()));
    }

    // Finishes a selection request. The requestor matches the answer by the copied selection,
    // target and time; a property of XCB_NONE tells it the request was refused. With an empty
    // event mask the server delivers the event to the client that created the requestor window.
    void notify(const xcb_selection_request_event_t& request, xcb_atom_t property)
    {
        xcb_selection_notify_event_t event {};
        event.response_type = XCB_SELECTION_NOTIFY;
        event.time = request.time;
        event.requestor = request.requestor;
        event.selection = request.selection;
        event.target = request.target;
        event.property = property;
        xcb_send_event(x.get(), 0, request.requestor, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
        xcb_flush(x.get());
    }

    // The next event within the deadline; none at it.
    std::unique_ptr<xcb_generic_event_t, XcbConnection::FreeDeleter> nextEvent(Clock::time_point deadline)
    {
        pollfd descriptor {x.fileDescriptor(), POLLIN, 0};
        for (;;) {
            // Looks at the queue before polling, because events already read from the socket while
            // waiting for a reply would not make the descriptor readable again.
            if (xcb_generic_event_t* event = xcb_poll_for_event(x.get()))
                return std::unique_ptr<xcb_generic_event_t, XcbConnection::FreeDeleter>(event);
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0 || xcb_connection_has_error(x.get()))
                return nullptr;
            ::poll(&descriptor, 1, int(std::min<long long>(left, 50)));
        }
    }

    // One target of the clipboard's owner, as it hands it over; none when it refuses, does
    // not answer within two seconds, or sends it in pieces.
    std::optional<SavedTarget> convert(xcb_atom_t target)
    {
        // Clears what an earlier conversion may have left, since all conversions share this one
        // property.
        xcb_delete_property(x.get(), window, property);
        xcb_convert_selection(x.get(), window, clipboard, target, property, XCB_CURRENT_TIME);
        xcb_flush(x.get());
        const auto deadline = Clock::now() + std::chrono::seconds(2);
        while (auto event = nextEvent(deadline)) {
            // The high bit marks events sent by another client with SendEvent, which is how
            // selection owners deliver their answer.
            const uint8_t type = event->response_type & ~0x80;
            if (type == XCB_SELECTION_REQUEST) {
                // Nothing is served while the clipboard is being saved.
                notify(*reinterpret_cast<xcb_selection_request_event_t*>(event.get()), XCB_NONE);
                continue;
            }
            if (type != XCB_SELECTION_NOTIFY)
                continue;
            const auto* answer = reinterpret_cast<const xcb_selection_notify_event_t*>(event.get());
            // A late answer to a target that already timed out is skipped here instead of being
            // taken for the current one.
            if (answer->requestor != window || answer->target != target)
                continue;
            if (answer->property == XCB_NONE)
                return std::nullopt;
            // The 1 deletes the property once it is read to its end. The length counts 32-bit
            // units, so the limit is 64 MiB.
            const auto value = x.reply<xcb_get_property_reply_t>(
                xcb_get_property(x.get(), 1, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 16 * 1024 * 1024).sequence);
            if (!value || value->type == incr)
                return std::nullopt;
            SavedTarget saved;
            saved.target = target;
            saved.type = value->type;
            saved.format = value->format;
            saved.data = QByteArray(static_cast<const char*>(xcb_get_property_value(value.get())), xcb_get_property_value_length(value.get()));
            return saved;
        }
        return std::nullopt;
    }
};

TestClipboardManager::TestClipboardManager(QByteArray display)
    : m_display(std::move(display))
{
}

TestClipboardManager::~TestClipboardManager()
{
    // run() sees the flag between requests, within about 50 ms when idle; a save in progress is
    // finished first, which can take up to two seconds for each target that gets no answer. The
    // join must come before the members go, as the thread uses them.
    m_stop = true;
    if (m_thread.joinable())
        m_thread.join();
}

bool TestClipboardManager::start(QString* error)
{
    m_x = std::make_unique<Connection>(m_display);
    Connection& c = *m_x;
    if (!c.x.isOpen()) {
        *error = QStringLiteral("no connection to display ") + QString::fromLocal8Bit(m_display);
        return false;
    }
    c.clipboard = c.atom("CLIPBOARD");
    c.manager = c.atom("CLIPBOARD_MANAGER");
    c.saveTargets = c.atom("SAVE_TARGETS");
    c.targets = c.atom("TARGETS");
    c.incr = c.atom("INCR");
    c.atomType = c.atom("ATOM");
    c.nullType = c.atom("NULL");
    c.property = c.atom("ORVANE_TEST_CLIPBOARD_MANAGER");
    // The window is never mapped; it exists to own selections and to receive converted properties.
    c.window = xcb_generate_id(c.x.get());
    xcb_create_window(c.x.get(), XCB_COPY_FROM_PARENT, c.window, c.x.root(), 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
        XCB_COPY_FROM_PARENT, 0, nullptr);
    xcb_set_selection_owner(c.x.get(), c.window, c.manager, XCB_CURRENT_TIME);
    // Claiming a selection has no reply of its own, so reading the owner back is what confirms the
    // claim.
    const auto owner = c.x.reply<xcb_get_selection_owner_reply_t>(xcb_get_selection_owner(c.x.get(), c.manager).sequence);
    if (!owner || owner->owner != c.window) {
        *error = QStringLiteral("CLIPBOARD_MANAGER could not be owned");
        return false;
    }
    // Started last, once the atoms and the window are set, because run() reads them without a
    // lock.
    m_thread = std::thread([this] { run(); });
    return true;
}

QByteArrayList TestClipboardManager::savedTargets() const
{
    std::lock_guard lock(m_mutex);
    return m_savedTargets;
}

void TestClipboardManager::run()
{
    Connection& c = *m_x;
    std::vector<SavedTarget> saved;
    while (!m_stop) {
        // The short deadline lets the loop look at the stop flag again even when no event arrives.
        const auto event = c.nextEvent(Clock::now() + std::chrono::milliseconds(50));
        if (!event || (event->response_type & ~0x80) != XCB_SELECTION_REQUEST)
            continue;
        const auto request = *reinterpret_cast<const xcb_selection_request_event_t*>(event.get());
        // Older clients may leave the property empty; by the ICCCM convention the target's atom
        // then names it.
        const xcb_atom_t property = request.property != XCB_NONE ? request.property : request.target;
        xcb_atom_t answer = XCB_NONE;
        if (request.selection == c.manager && request.target == c.saveTargets) {
            // Every target the exiting owner offers, as it hands them over.
            std::vector<SavedTarget> read;
            QByteArrayList names;
            // The target list is an array of 32-bit atoms, so 20 bytes of data give five targets.
            // Another format cannot be read as atoms and leaves nothing to save.
            if (const auto offered = c.convert(c.targets); offered && offered->format == 32) {
                const auto* atoms = reinterpret_cast<const xcb_atom_t*>(offered->data.constData());
                for (qsizetype index = 0; index < offered->data.size() / qsizetype(sizeof(xcb_atom_t)); ++index) {
                    const QByteArray name = c.name(atoms[index]);
                    // These are requests of the selection protocol, not clipboard contents;
                    // converting DELETE would even ask the owner to drop its selection.
                    if (name == "TARGETS" || name == "MULTIPLE" || name == "TIMESTAMP" || name == "SAVE_TARGETS" || name == "DELETE")
                        continue;
                    if (auto target = c.convert(atoms[index])) {
                        read.push_back(*target);
                        names.append(name);
                    }
                }
            }
            // A save that read nothing is refused, and the items of an earlier save stay. One
            // target that fails does not spoil the others.
            if (!read.empty()) {
                saved = std::move(read);
                {
                    std::lock_guard lock(m_mutex);
                    m_savedTargets = names;
                }
                // SAVE_TARGETS carries no data back, so success is an empty property of type NULL.
                xcb_change_property(c.x.get(), XCB_PROP_MODE_REPLACE, request.requestor, property, c.nullType, 32, 0, nullptr);
                answer = property;
            }
            c.notify(request, answer);
            if (answer != XCB_NONE) {
                xcb_set_selection_owner(c.x.get(), c.window, c.clipboard, XCB_CURRENT_TIME);
                xcb_flush(c.x.get());
                // Counted after the names are stored, so a test that sees the count rise finds the
                // names of that save or a later one.
                ++m_saves;
            }
            continue;
        }
        if (request.selection == c.clipboard && request.target == c.targets) {
            // TARGETS itself belongs in the list of what the owner can convert to.
            std::vector<xcb_atom_t> atoms {c.targets};
            for (const SavedTarget& target : saved)
                atoms.push_back(target.target);
            xcb_change_property(c.x.get(), XCB_PROP_MODE_REPLACE, request.requestor, property, c.atomType, 32, uint32_t(atoms.size()), atoms.data());
            answer = property;
        } else if (request.selection == c.clipboard) {
            for (const SavedTarget& target : saved) {
                if (target.target != request.target)
                    continue;
                // The server wants elements, not bytes: 12 bytes at format 32 are 3 units.
                const uint32_t units = uint32_t(target.data.size() / (target.format / 8));
                xcb_change_property(c.x.get(), XCB_PROP_MODE_REPLACE, request.requestor, property, target.type, target.format, units,
                    target.data.constData());
                answer = property;
            }
        }
        // Requests matched by no branch or by no saved target still get an answer, a refusal, so
        // the requestor need not wait for its timeout.
        c.notify(request, answer);
    }
}
