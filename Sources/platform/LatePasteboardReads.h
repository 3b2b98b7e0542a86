#pragma once

#include "platform/Pasteboard.h"

#include <QFuture>

#include <optional>

// A pasteboard whose snapshot read goes on after its caller stopped waiting for a slow
// owner: the snapshot the caller got is then empty with its text missed, and the read's
// whole result comes later (within the read's longest time).
class LatePasteboardReads {
public:
    virtual ~LatePasteboardReads() = default;
    // The whole result of the last snapshot, when that one came back before its read
    // ended; none otherwise. Taking it clears it.
    virtual std::optional<QFuture<PasteboardSnapshot>> takeLateRead() = 0;
};
