#pragma once

#include "platform/Pasteboard.h"

#include <QByteArray>
#include <QMutex>

#include <chrono>
#include <functional>
#include <limits>

// Reads every format of an X selection on a connection of its own (kept for later reads,
// one per concurrent read), all formats asked at once, all within one deadline counted
// from the call: a silent or stopped owner costs the deadline, never more. An owner
// sending a large item in pieces is given the deadline again from each piece, up to
// `longestRead` from the call: a few MiB take longer than the deadline on a loaded machine
// while the owner keeps answering. Blocking; call it off the thread that serves this
// process's own selections.
//
// Formats are named as Qt names them, so a restore through QClipboard offers the same
// targets again: the text targets become one "text/plain" (UTF-8), other targets keep
// their names. Targets that describe the selection or act on it (TARGETS, MULTIPLE,
// TIMESTAMP, SAVE_TARGETS, DELETE, ...) and server handles (PIXMAP, BITMAP) are not content.
namespace X11SelectionReader {

inline constexpr std::chrono::milliseconds defaultDeadline {300};
inline constexpr std::chrono::milliseconds longestRead {3000};

// Between a read that goes on after its caller stopped waiting and that caller, who may
// then take the selection itself: from then on the read asks the owner for nothing more
// (the answers would be the caller's own) and only takes the answers already asked for.
class Handover {
public:
    // No request of the read reaches the server after this returns.
    void handOver();
    // Runs `send` (requests sent and flushed) unless handed over; false when handed over.
    bool sendUnlessHandedOver(const std::function<void()>& send);

private:
    QMutex m_mutex;
    bool m_handedOver = false;
};

inline constexpr qint64 noLimit = std::numeric_limits<qint64>::max();

// An empty display name means $DISPLAY. A format larger than `formatLimit` bytes is named in
// the snapshot's `oversized` and not kept; an owner sending it in pieces is let finish (each
// piece taken and dropped unread, within the read's time) so that it ends its transfer as
// it would for a whole read.
PasteboardSnapshot read(const QByteArray& selection = QByteArrayLiteral("CLIPBOARD"),
    std::chrono::milliseconds deadline = defaultDeadline, const QByteArray& displayName = {},
    Handover* handover = nullptr, qint64 formatLimit = noLimit);

} // namespace X11SelectionReader
