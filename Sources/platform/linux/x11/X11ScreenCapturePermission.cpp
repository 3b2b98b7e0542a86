/*
 * Answers each permission query by locking the shared connection and testing whether the session
 * converts to true.
 */
#include "platform/linux/x11/X11ScreenCapturePermission.h"

#include "platform/linux/x11/X11Connection.h"

X11ScreenCapturePermission::X11ScreenCapturePermission(std::shared_ptr<X11Connection> connection)
    : m_connection(std::move(connection))
{
}

bool X11ScreenCapturePermission::isGranted() const
{
    return bool(m_connection->lock());
}
