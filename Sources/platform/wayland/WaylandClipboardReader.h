#pragma once

#include "platform/Pasteboard.h"

#include <QString>

#include <chrono>
#include <functional>
#include <limits>

namespace X11SelectionReader {
class Handover;
}

// Another client's Wayland clipboard, read by wl-paste (over the compositor's data-control
// protocol) instead of through Qt, whose read waits up to a second per format on the thread
// that serves our own clipboard. The formats are listed, then all read side by side, all
// within one deadline from the call; a child still running then is killed and its format
// counted as missed. Blocking: call it off the main thread.
namespace WaylandClipboardReader {

// True when wl-paste can be run.
bool isAvailable();

// Formats for which `wanted` says no are left out. Once `handover` is handed over no
// further child is started (its answer would be our own clipboard). A format that passes
// `formatLimit` bytes is named in the snapshot's `oversized`: its child is ended, which
// closes the owner's pipe, so the owner's write ends at once instead of filling it.
PasteboardSnapshot read(std::chrono::milliseconds deadline, const std::function<bool(const QString&)>& wanted,
                        X11SelectionReader::Handover* handover = nullptr,
                        qint64 formatLimit = std::numeric_limits<qint64>::max());

} // namespace WaylandClipboardReader
