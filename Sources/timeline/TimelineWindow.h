#pragma once

#include "model/AppSection.h"

#include <QList>

struct AssistantNote;
class AssistantStore;

// The page of at most 100 notes the capture timeline shows: `newerOffset` of the newest
// notes are paged out below it, the rest beyond 100 are hidden above it.
struct TimelineWindow {
    static constexpr int pageSize = 100;

    int start = 0;
    int end = 0;
    int hiddenCount = 0;
    int newerCount = 0;

    bool operator==(const TimelineWindow&) const = default;

    static TimelineWindow of(int noteCount, int newerOffset);
    // One page further back; the oldest note always stays shown.
    static int olderOffset(int noteCount, int newerOffset);
};

// The positions of `notes` oldest first; equal times keep their order in `notes`.
QList<int> timelineOrder(const QList<AssistantNote>& notes);
// The section's notes oldest first; equal times keep the store's order.
QList<AssistantNote> timelineNotesInOrder(const AssistantStore& store, AppSection section);

// A fingerprint of what the timeline draws of each note, in the store's order: its id,
// text, screenshot path, request-assembly time and diary length. Other fields (metrics,
// polishing texts) leave it unchanged. Compared within one run only.
size_t timelineRevision(const QList<AssistantNote>& notes);
