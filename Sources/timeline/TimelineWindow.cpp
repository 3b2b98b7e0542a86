/*
 * Works out which slice of a note list to show, puts notes in time order and condenses a list into
 * one number for detecting changes. Windows are counted back from the newest end, so they assume
 * the oldest-first order that timelineOrder produces.
 */
#include "timeline/TimelineWindow.h"

#include "model/assistant/AssistantNote.h"
#include "store/AssistantStore.h"

#include <QHash>

#include <algorithm>
#include <cstring>
#include <numeric>
#include <vector>

// If pageSize were 50, 120 notes with offset 50 would give positions 20 up to but not including
// 70, with 20 hidden older notes and 50 newer ones. The clamps turn an offset beyond the list into
// an empty window.
TimelineWindow TimelineWindow::of(int noteCount, int newerOffset)
{
    TimelineWindow window;
    window.end = std::max(0, noteCount - newerOffset);
    window.start = std::max(0, window.end - pageSize);
    window.hiddenCount = std::max(0, noteCount - newerOffset - pageSize);
    window.newerCount = std::min(noteCount, newerOffset);
    return window;
}

int TimelineWindow::olderOffset(int noteCount, int newerOffset)
{
    // The cap at noteCount - 1 keeps at least the oldest note in view; an empty list gives 0.
    return std::min(std::max(noteCount - 1, 0), newerOffset + pageSize);
}

QList<int> timelineOrder(const QList<AssistantNote>& notes)
{
    // Sorting positions by their times, not the notes themselves: moving 10,000 notes
    // costs far more than reading them.
    std::vector<qint64> times;
    times.reserve(size_t(notes.size()));
    for (const AssistantNote& note : notes)
        times.push_back(note.createdAt.toMSecsSinceEpoch());
    QList<int> order(notes.size());
    std::iota(order.begin(), order.end(), 0);
    // Stable, so notes with equal times keep their stored order: times 30, 10, 10 give positions
    // 1, 2, 0.
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return times[size_t(a)] < times[size_t(b)]; });
    return order;
}

QList<AssistantNote> timelineNotesInOrder(const AssistantStore& store, AppSection section)
{
    const QList<AssistantNote> notes = store.timelineNotes(section);
    QList<AssistantNote> ordered;
    ordered.reserve(notes.size());
    for (const int position : timelineOrder(notes))
        ordered.append(notes.at(position));
    return ordered;
}

namespace {

class Hasher {
public:
    void add(const QString& text)
    {
        // Hashing the length first keeps neighbouring texts apart, so "ab" then "c" differs from
        // "a" then "bc".
        add(qint64(text.size()));
        m_hash = qHashBits(text.constData(), size_t(text.size()) * sizeof(QChar), m_hash);
    }
    void add(qint64 value) { m_hash = qHashBits(&value, sizeof value, m_hash); }
    size_t value() const { return m_hash; }

private:
    size_t m_hash = 0x9e3779b97f4a7c15ULL;
};

} // namespace

// Covers the fields hashed below and the notes' order; a change to anything else leaves the number
// as it was. Equal numbers make equal content likely, not certain.
size_t timelineRevision(const QList<AssistantNote>& notes)
{
    Hasher hasher;
    for (const AssistantNote& note : notes) {
        hasher.add(qint64(note.id.data1) << 32 | (qint64(note.id.data2) << 16) | note.id.data3);
        qint64 tail = 0;
        std::memcpy(&tail, note.id.data4, sizeof tail);
        hasher.add(tail);
        hasher.add(note.text);
        // The flag separates a missing path from an empty one.
        hasher.add(qint64(note.screenshotPath.has_value()));
        if (note.screenshotPath)
            hasher.add(*note.screenshotPath);
        hasher.add(qint64(note.modelRequestAssembly.has_value()));
        if (note.modelRequestAssembly)
            hasher.add(note.modelRequestAssembly->capturedAt.toMSecsSinceEpoch());
        hasher.add(qint64(note.dictionaryReviewLogs.size()));
    }
    return hasher.value();
}
