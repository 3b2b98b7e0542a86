#pragma once

#include "platform/wayland/WaylandGlobals.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <chrono>

// Qt 6.4's Wayland plugin loads its EGL client-buffer integration, and with it the whole GL
// driver (~48 MB resident with Mesa's llvmpipe), when it shows the first window, only to ask
// whether it may draw window decorations itself; none of our windows draws with OpenGL.
// Where the compositor draws the frames (it offers xdg-decoration, as KWin and the wlroots
// compositors do, and Qt asks it for server-side ones), Qt's own decorations are switched off
// before Qt starts, which skips the question. Mutter offers none: there Qt draws the frames
// and loads the driver.
namespace WaylandDecorations {

// Whether the compositor draws the frames of our windows: it lists an xdg-decoration manager.
bool compositorDraws(const QList<QByteArray>& globals);

// Before QApplication: Qt's own decorations off where the compositor draws the frames, unless
// the user set QT_WAYLAND_DISABLE_WINDOWDECORATION or chose a platform other than Wayland.
// Returns whether it switched them off.
bool leaveToCompositor(std::chrono::milliseconds deadline, const QString& socket = WaylandGlobals::socketPath());

} // namespace WaylandDecorations
