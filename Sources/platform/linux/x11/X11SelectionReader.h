#pragma once

#include "platform/Pasteboard.h"

#include <QByteArray>

#include <chrono>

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

// An empty display name means $DISPLAY.
PasteboardSnapshot read(const QByteArray& selection = QByteArrayLiteral("CLIPBOARD"),
    std::chrono::milliseconds deadline = defaultDeadline, const QByteArray& displayName = {});

} // namespace X11SelectionReader
