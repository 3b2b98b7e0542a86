#pragma once

#include "platform/wayland/WaylandGlobals.h"

#include <QString>

#include <chrono>
#include <optional>

// Whether the compositor offers a data-control protocol (KWin, wlroots compositors): then a
// program without the keyboard reads and sets the clipboard the compositor's way (wl-paste,
// the focus window), and the Clipboard portal is not needed; Mutter has none. Asked on a
// connection of its own (see WaylandGlobals).
namespace WaylandDataControl {

// True when the compositor lists a data-control manager among its globals; false when it
// lists none; none when it could not be asked in time.
std::optional<bool> isOffered(std::chrono::milliseconds deadline, const QString& socket = WaylandGlobals::socketPath());

// The Clipboard portal is asked for only where the compositor is known to lack data-control:
// on KDE a selection set through the portal is not pasteable, and an unknown answer keeps
// the compositor's way.
inline bool wantsClipboardPortal(std::optional<bool> offered)
{
    return offered == false;
}

} // namespace WaylandDataControl
