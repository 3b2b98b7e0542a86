#pragma once

#include "model/AppSection.h"
#include "model/AssistantNote.h"
#include "timeline/CaptureServices.h"
#include "timeline/ScreenshotPreviewOverlay.h"
#include "timeline/TimelineWindow.h"

#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class CaptureTimelineBubble;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

// The notes of a section oldest first, at most 100 at a time, with buttons to page back
// and to return to the newest. It reads the store only when given a new revision, and
// thumbnails load only when they come within a screen of the visible area.
class CaptureTimelineView : public QWidget {
    Q_OBJECT
public:
    CaptureTimelineView(const CaptureServices& services, AppSection section, QWidget* parent = nullptr);

    // Rebuilds and returns to the newest page when the revision differs from the shown one,
    // from `notes` (the section's notes in the store's order) or else the store's.
    void setRevision(size_t revision, std::optional<QList<AssistantNote>> notes = std::nullopt);
    size_t revision() const { return m_revision; }

    int newerNoteOffset() const { return m_newerOffset; }
    const TimelineWindow& window() const { return m_window; }
    QList<CaptureTimelineBubble*> bubbles() const { return m_bubbles; }
    QPushButton* olderButton() const { return m_older; }
    QPushButton* newerButton() const { return m_newer; }
    QScrollArea* scrollArea() const { return m_scroll; }
    ScreenshotPreviewPresenter& preview() { return *m_preview; }

    void showOlder();
    void showNewest();
    // Starts the loads of the thumbnails within one screen of the visible area.
    void loadNearbyThumbnails();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void rebuild();
    void scrollToBottom();
    void scrollToPageTop();
    // On the next turn of the event loop, once the new page is laid out.
    void scrollLater(std::function<int()> position);

    CaptureServices m_services;
    AppSection m_section;
    size_t m_revision = 0;
    bool m_built = false;
    bool m_scrollPending = false;
    int m_newerOffset = 0;
    // The notes of the shown revision and their order, kept for paging: copying 10,000
    // notes again for each page would cost more than the page.
    QList<AssistantNote> m_notes;
    QList<int> m_order;
    TimelineWindow m_window;
    QScrollArea* m_scroll;
    QWidget* m_content = nullptr;
    QVBoxLayout* m_column = nullptr;
    QWidget* m_pageTop = nullptr;
    QPushButton* m_older = nullptr;
    QPushButton* m_newer = nullptr;
    QList<CaptureTimelineBubble*> m_bubbles;
    std::unique_ptr<ScreenshotPreviewPresenter> m_preview;
};
