#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <chrono>
#include <optional>

// The globals a compositor lists (the protocols it offers), asked on a connection of its own
// in the wire protocol, without blocking longer than the deadline: usable before Qt's
// platform plugin connects.
namespace WaylandGlobals {

// The compositor's socket: WAYLAND_DISPLAY (absolute, or under XDG_RUNTIME_DIR; "wayland-0"
// when unset). Empty without a runtime folder for a relative name.
QString socketPath();

// The interface names of the compositor's globals; none when it could not be asked in time.
std::optional<QList<QByteArray>> interfaces(std::chrono::milliseconds deadline, const QString& socket = socketPath());

} // namespace WaylandGlobals
