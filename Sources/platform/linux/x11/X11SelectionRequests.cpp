#include "platform/linux/x11/X11SelectionRequests.h"

#include "platform/linux/x11/XcbConnection.h"

#include <QGuiApplication>
#include <QSocketNotifier>
#include <QtGui/qguiapplication_platform.h>

#include <X11/Xlib.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>

#include <cstdlib>

X11SelectionRequests::X11SelectionRequests()
{
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11 || !x11->connection())
        return;
    // The server Qt talks to, which may be another than $DISPLAY's (-display).
    m_x = std::make_unique<XcbConnection>(x11->display() ? QByteArray(XDisplayString(x11->display())) : QByteArray());
    if (!m_x->isOpen() || m_x->root() == XCB_WINDOW_NONE)
        return;
    // Once, at the start: the atoms are the server's for its whole life.
    const QList<xcb_atom_t> atoms = m_x->atoms({QByteArrayLiteral("CLIPBOARD"), QByteArrayLiteral("TARGETS"),
        QByteArrayLiteral("TIMESTAMP"), QByteArrayLiteral("_NET_ACTIVE_WINDOW")},
        std::chrono::steady_clock::now() + XcbConnection::roundTripDeadline);
    if (atoms.contains(XCB_ATOM_NONE))
        return;
    m_clipboard = atoms.at(0);
    m_targets = atoms.at(1);
    m_timestamp = atoms.at(2);
    m_activeWindow = atoms.at(3);
    // Every client of a server has the same mask; the rest of an id is its client's base.
    m_clientMask = ~xcb_get_setup(m_x->get())->resource_id_mask;
    // Our own connection's interest in the root: Qt's stays as Qt set it.
    const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_change_window_attributes(m_x->get(), m_x->root(), XCB_CW_EVENT_MASK, &mask);
    askActiveWindow();
    m_notifier = std::make_unique<QSocketNotifier>(m_x->fileDescriptor(), QSocketNotifier::Read);
    QObject::connect(m_notifier.get(), &QSocketNotifier::activated, m_notifier.get(), [this] { takeArrived(); });
    qGuiApp->installNativeEventFilter(this);
    m_watching = true;
}

X11SelectionRequests::~X11SelectionRequests()
{
    if (m_watching && qGuiApp)
        qGuiApp->removeNativeEventFilter(this);
}

void X11SelectionRequests::restart()
{
    m_reads.clear();
}

std::optional<qint64> X11SelectionRequests::readsByActiveClient()
{
    if (!m_watching)
        return std::nullopt;
    takeArrived();
    if (!m_activeClient)
        return std::nullopt;
    return m_reads.value(*m_activeClient);
}

bool X11SelectionRequests::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*)
{
    if (eventType != "xcb_generic_event_t")
        return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    if ((event->response_type & 0x7f) != XCB_SELECTION_REQUEST)
        return false;
    const auto* request = static_cast<const xcb_selection_request_event_t*>(message);
    if (request->selection == m_clipboard && request->target != m_targets && request->target != m_timestamp)
        ++m_reads[request->requestor & m_clientMask];
    return false;
}

void X11SelectionRequests::takeArrived()
{
    if (!m_x->isOpen()) {
        // The server went away: nothing more comes.
        m_activeRead.reset();
        m_activeClient.reset();
        m_notifier->setEnabled(false);
        return;
    }
    // Reading an answer may read events behind it: they are taken too.
    for (;;) {
        while (xcb_generic_event_t* event = xcb_poll_for_event(m_x->get())) {
            const auto* notify = reinterpret_cast<const xcb_property_notify_event_t*>(event);
            if ((event->response_type & 0x7f) == XCB_PROPERTY_NOTIFY && notify->window == m_x->root()
                && notify->atom == m_activeWindow)
                askActiveWindow();
            std::free(event);
        }
        void* answer = nullptr;
        xcb_generic_error_t* error = nullptr;
        if (!m_activeRead || !xcb_poll_for_reply(m_x->get(), *m_activeRead, &answer, &error))
            return;
        m_activeRead.reset();
        std::free(error);
        const XcbConnection::Reply<xcb_get_property_reply_t> reply(static_cast<xcb_get_property_reply_t*>(answer));
        const std::optional<quint32> window = XcbConnection::firstItem(reply.get());
        m_activeClient = window ? std::optional<quint32>(*window & m_clientMask) : std::nullopt;
    }
}

void X11SelectionRequests::askActiveWindow()
{
    // Only the newest answer tells who is in front.
    if (m_activeRead)
        xcb_discard_reply(m_x->get(), *m_activeRead);
    m_activeClient.reset();
    m_activeRead.reset();
    if (const std::optional<xcb_get_property_cookie_t> cookie = m_x->requestActiveWindow())
        m_activeRead = cookie->sequence;
    xcb_flush(m_x->get());
}
