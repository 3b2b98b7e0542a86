#include "timeline/TimelineWindow.h"

#include "model/AssistantNote.h"
#include "store/AssistantStore.h"

#include <QHash>

#include <algorithm>
#include <cstring>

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
    return std::min(std::max(noteCount - 1, 0), newerOffset + pageSize);
}

QList<AssistantNote> timelineNotesInOrder(const AssistantStore& store, AppSection section)
{
    QList<AssistantNote> notes = store.timelineNotes(section);
    std::stable_sort(notes.begin(), notes.end(),
                     [](const AssistantNote& a, const AssistantNote& b) { return a.createdAt < b.createdAt; });
    return notes;
}

namespace {

class Hasher {
public:
    void add(const QString& text)
    {
        add(qint64(text.size()));
        m_hash = qHashBits(text.constData(), size_t(text.size()) * sizeof(QChar), m_hash);
    }
    void add(qint64 value) { m_hash = qHashBits(&value, sizeof value, m_hash); }
    size_t value() const { return m_hash; }

private:
    size_t m_hash = 0x9e3779b97f4a7c15ULL;
};

} // namespace

size_t timelineRevision(const QList<AssistantNote>& notes)
{
    Hasher hasher;
    for (const AssistantNote& note : notes) {
        hasher.add(qint64(note.id.data1) << 32 | (qint64(note.id.data2) << 16) | note.id.data3);
        qint64 tail = 0;
        std::memcpy(&tail, note.id.data4, sizeof tail);
        hasher.add(tail);
        hasher.add(note.text);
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
