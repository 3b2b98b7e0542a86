#pragma once

#include "model/AppSection.h"
#include "model/assistant/AssistantNote.h"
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
class QTimer;
class QVBoxLayout;

// The notes of a section oldest first, at most 100 at a time, with buttons to page back
// and to return to the newest. It reads the store only when given a new revision, and
// thumbnails load only when they come within a screen of the visible area. A page's bubbles
// are built near the view first (the rest hold estimated heights), then the others a few at
// a time once the page has painted, keeping what is in view where it is.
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
    // Whether every bubble of the page has its content.
    bool allBuilt() const;

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void rebuild();
    void scrollToBottom(bool later);
    void scrollToPageTop();
    // Lays the page out and scrolls it to `position`, now or on the next turn of the event loop.
    void settle(std::function<int()> position, bool later);
    // The unbuilt bubbles within a screen of `top` (the view's top, or the page's anchor
    // before the page is laid out).
    QList<CaptureTimelineBubble*> unbuiltNear(int top) const;
    void buildKeepingView(const QList<CaptureTimelineBubble*>& bubbles);
    void onScrolled();
    void buildSomeMore();
    int estimatedHeight(const AssistantNote& note) const;
    void learnHeights();

    CaptureServices m_services;
    AppSection m_section;
    size_t m_revision = 0;
    bool m_built = false;
    bool m_scrollPending = false;
    int m_settleGeneration = 0;
    bool m_building = false;
    // Heights of the last built bubbles without and with a thumbnail, for the unbuilt ones.
    int m_estimate[2] = {240, 460};
    QTimer* m_moreLater = nullptr;
    int m_newerOffset = 0;
    // The notes of the shown revision and their order, kept for paging: copying 10,000
    // notes again for each page would cost more than the page.
    QList<AssistantNote> m_notes;
    QList<int> m_order;
    TimelineWindow m_window;
    QScrollArea* m_scroll;
    QWidget* m_content = nullptr;
    std::unique_ptr<QWidget> m_retired;
    QVBoxLayout* m_column = nullptr;
    QWidget* m_pageTop = nullptr;
    QPushButton* m_older = nullptr;
    QPushButton* m_newer = nullptr;
    QList<CaptureTimelineBubble*> m_bubbles;
    std::unique_ptr<ScreenshotPreviewPresenter> m_preview;
};
