/*
 * Sends window hints and asks about the compositing manager over Qt's own xcb connection, and
 * turns a rounded box into a region. The two functions that talk to the server first check for the
 * xcb platform and a connection, and otherwise do nothing or answer false. Both wait for replies,
 * which xcb allocates and the caller must free.
 */
#include "platform/linux/x11/X11WindowDesktops.h"

#include <QGuiApplication>
#include <QtGui/qguiapplication_platform.h>
#include <QPainterPath>
#include <QRegion>
#include <QWindow>

#include <X11/Xlib.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace X11WindowDesktops {

void showOnAllDesktops(QWindow* window)
{
    // The offscreen platform answers for X11 too, without a connection.
    if (!qGuiApp || QGuiApplication::platformName() != QLatin1String("xcb") || !window)
        return;
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
    if (!connection)
        return;
    static const char name[] = "_NET_WM_DESKTOP";
    // The 0 creates the atom if nobody has yet, so a missing reply means the request failed.
    xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, std::strlen(name), name), nullptr);
    if (!atom)
        return;
    const quint32 allDesktops = 0xFFFFFFFF;
    // A mapped window asks the window manager with a client message on the root.
    const xcb_setup_t* setup = xcb_get_setup(connection);
    xcb_screen_t* screen = xcb_setup_roots_iterator(setup).data;
    xcb_client_message_event_t message {};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = xcb_window_t(window->winId());
    message.type = atom->atom;
    message.data.data32[0] = allDesktops;
    message.data.data32[1] = 1; // from an application
    xcb_send_event(connection, 0, screen->root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                   reinterpret_cast<const char*>(&message));
    // The message serves a window already mapped; the property is what a window manager reads when
    // it maps one.
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, xcb_window_t(window->winId()), atom->atom,
                        XCB_ATOM_CARDINAL, 32, 1, &allDesktops);
    // xcb buffers requests and no reply is awaited after these, so they could otherwise stay
    // unsent.
    xcb_flush(connection);
    std::free(atom);
}

bool compositingManagerMissing()
{
    if (!qGuiApp || QGuiApplication::platformName() != QLatin1String("xcb"))
        return false;
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
    if (!connection)
        return false;
    const int screen = x11->display() ? DefaultScreen(x11->display()) : 0;
    // Each screen has its own selection: screen 0 gives _NET_WM_CM_S0.
    const QByteArray name = "_NET_WM_CM_S" + QByteArray::number(screen);
    xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 1, uint16_t(name.size()), name.constData()), nullptr);
    // only_if_exists: no atom means no manager ever claimed the selection.
    if (!atom || atom->atom == XCB_ATOM_NONE) {
        std::free(atom);
        return true;
    }
    xcb_get_selection_owner_reply_t* owner =
        xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, atom->atom), nullptr);
    // A failed query counts as missing too.
    const bool missing = !owner || owner->owner == XCB_WINDOW_NONE;
    std::free(owner);
    std::free(atom);
    return missing;
}

QRegion roundedShape(const QRectF& box, double radius)
{
    QPainterPath path;
    // At most half the shorter side: a 200 by 30 box with radius 20 gets 15.
    radius = std::min(radius, std::min(box.width(), box.height()) / 2);
    path.addRoundedRect(box, radius, radius);
    // A region holds whole pixels, so the curve becomes a polygon with integer corners.
    return QRegion(path.toFillPolygon().toPolygon());
}

} // namespace X11WindowDesktops
