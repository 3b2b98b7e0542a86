#include "platform/linux/X11SelectionReader.h"

#include "platform/linux/XcbConnection.h"

#include <QList>
#include <QSet>
#include <QString>

#include <algorithm>
#include <cstring>
#include <optional>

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

class Reader {
public:
    Reader(XcbConnection& x, SteadyClock::time_point deadline)
        : m_x(x)
        , m_deadline(deadline)
    {
    }

    bool open(const QByteArray& selectionName)
    {
        m_selection = intern(selectionName);
        m_property = intern("ORVANE_SELECTION");
        m_incr = intern("INCR");
        if (!m_selection || !m_property || !m_incr)
            return false;
        m_window = xcb_generate_id(m_x.get());
        const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_create_window(m_x.get(), XCB_COPY_FROM_PARENT, m_window, m_x.root(), 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
            XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &mask);
        return true;
    }

    ~Reader()
    {
        if (m_window && m_x.isOpen()) {
            xcb_destroy_window(m_x.get(), m_window);
            xcb_flush(m_x.get());
        }
    }

    bool hasOwner()
    {
        auto owner = m_x.reply<xcb_get_selection_owner_reply_t>(xcb_get_selection_owner(m_x.get(), m_selection).sequence);
        return owner && owner->owner != XCB_NONE;
    }

    xcb_atom_t intern(const QByteArray& name)
    {
        auto answer = m_x.reply<xcb_intern_atom_reply_t>(
            xcb_intern_atom(m_x.get(), 0, static_cast<uint16_t>(name.size()), name.constData()).sequence);
        return answer ? answer->atom : XCB_NONE;
    }

    QList<QByteArray> names(const QList<xcb_atom_t>& atoms)
    {
        QList<unsigned int> cookies;
        for (xcb_atom_t atom : atoms)
            cookies.append(xcb_get_atom_name(m_x.get(), atom).sequence);
        QList<QByteArray> result;
        for (unsigned int cookie : cookies) {
            auto answer = m_x.reply<xcb_get_atom_name_reply_t>(cookie);
            result.append(answer ? QByteArray(xcb_get_atom_name_name(answer.get()), xcb_get_atom_name_name_length(answer.get()))
                                 : QByteArray());
        }
        return result;
    }

    // The selection converted to `target`; none when the owner refuses or the deadline passes.
    std::optional<QByteArray> convert(xcb_atom_t target)
    {
        xcb_convert_selection(m_x.get(), m_window, m_selection, target, m_property, XCB_CURRENT_TIME);
        Event answer = waitFor([&](const xcb_generic_event_t* event) {
            if ((event->response_type & 0x7f) != XCB_SELECTION_NOTIFY)
                return false;
            const auto* notify = reinterpret_cast<const xcb_selection_notify_event_t*>(event);
            return notify->requestor == m_window && notify->target == target;
        });
        if (!answer || reinterpret_cast<xcb_selection_notify_event_t*>(answer.get())->property == XCB_NONE)
            return std::nullopt;
        xcb_atom_t type = XCB_NONE;
        std::optional<QByteArray> data = takeProperty(&type);
        if (!data || type != m_incr)
            return data;
        // Large data comes in pieces, each announced by a new value of the property; an
        // empty piece ends it.
        QByteArray whole;
        for (;;) {
            Event piece = waitFor([&](const xcb_generic_event_t* event) {
                if ((event->response_type & 0x7f) != XCB_PROPERTY_NOTIFY)
                    return false;
                const auto* notify = reinterpret_cast<const xcb_property_notify_event_t*>(event);
                return notify->window == m_window && notify->atom == m_property && notify->state == XCB_PROPERTY_NEW_VALUE;
            });
            if (!piece)
                return std::nullopt;
            std::optional<QByteArray> chunk = takeProperty(&type);
            if (!chunk)
                return std::nullopt;
            if (chunk->isEmpty())
                return whole;
            whole.append(*chunk);
        }
    }

    bool expired() const { return SteadyClock::now() >= m_deadline; }

private:
    std::optional<QByteArray> takeProperty(xcb_atom_t* type)
    {
        auto answer = m_x.reply<xcb_get_property_reply_t>(
            xcb_get_property(m_x.get(), 1, m_window, m_property, XCB_GET_PROPERTY_TYPE_ANY, 0, 0x1fffffff).sequence);
        if (!answer)
            return std::nullopt;
        *type = answer->type;
        const int bytes = xcb_get_property_value_length(answer.get());
        return QByteArray(static_cast<const char*>(xcb_get_property_value(answer.get())), std::max(bytes, 0));
    }

    template <typename Matches>
    Event waitFor(Matches matches)
    {
        xcb_flush(m_x.get());
        for (;;) {
            while (xcb_generic_event_t* raw = xcb_poll_for_event(m_x.get())) {
                Event event(raw);
                if (matches(event.get()))
                    return event;
            }
            if (xcb_connection_has_error(m_x.get()))
                return {};
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(m_deadline - SteadyClock::now());
            if (left.count() <= 0)
                return {};
            pollfd p {m_x.fileDescriptor(), POLLIN, 0};
            ::poll(&p, 1, static_cast<int>(left.count()));
        }
    }

    XcbConnection& m_x;
    SteadyClock::time_point m_deadline;
    xcb_window_t m_window = 0;
    xcb_atom_t m_selection = XCB_NONE;
    xcb_atom_t m_property = XCB_NONE;
    xcb_atom_t m_incr = XCB_NONE;
};

} // namespace

PasteboardSnapshot X11SelectionReader::read(const QByteArray& selection, std::chrono::milliseconds deadline, const QByteArray& displayName)
{
    PasteboardSnapshot snapshot;
    XcbConnection x(displayName);
    if (!x.isOpen())
        return snapshot;
    Reader reader(x, SteadyClock::now() + deadline);
    if (!reader.open(selection) || !reader.hasOwner())
        return snapshot;
    const xcb_atom_t targetsAtom = reader.intern("TARGETS");
    const std::optional<QByteArray> targetList = reader.convert(targetsAtom);
    if (!targetList) {
        snapshot.missedFormats = 1;
        return snapshot;
    }
    QList<xcb_atom_t> targets;
    for (qsizetype at = 0; at + qsizetype(sizeof(xcb_atom_t)) <= targetList->size(); at += sizeof(xcb_atom_t)) {
        xcb_atom_t atom;
        std::memcpy(&atom, targetList->constData() + at, sizeof atom);
        if (atom != XCB_NONE && !targets.contains(atom))
            targets.append(atom);
    }
    const QList<QByteArray> names = reader.names(targets);

    // One text source, the surest encoding first.
    std::optional<qsizetype> textSource;
    for (const QByteArray& preferred : {QByteArrayLiteral("UTF8_STRING"), QByteArrayLiteral("text/plain"), QByteArrayLiteral("STRING")}) {
        if (const qsizetype at = names.indexOf(preferred); at >= 0) {
            textSource = at;
            break;
        }
    }
    static const QSet<QByteArray> textTargets {"UTF8_STRING", "text/plain", "STRING", "TEXT"};

    PasteboardItem item;
    for (qsizetype i = 0; i < targets.size(); ++i) {
        const QByteArray& name = names.at(i);
        if (name.isEmpty() || notContent().contains(name) || (textTargets.contains(name) && i != textSource))
            continue;
        if (reader.expired()) {
            ++snapshot.missedFormats;
            continue;
        }
        const std::optional<QByteArray> data = reader.convert(targets.at(i));
        if (!data) {
            ++snapshot.missedFormats;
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
