#include "timeline/CaptureTimelineView.h"

#include "configuration/FeedbackButton.h"
#include "configuration/InterfaceLanguagePreferences.h"
#include "configuration/L10n.h"
#include "model/AssistantNote.h"
#include "timeline/CachedScreenshotView.h"
#include "store/AssistantStore.h"
#include "timeline/CaptureTimelineBubble.h"
#include "timeline/ModelRequestSheet.h"

#include <QCoreApplication>
#include <QEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

CaptureTimelineView::CaptureTimelineView(const CaptureServices& services, AppSection section, QWidget* parent)
    : QWidget(parent)
    , m_services(services)
    , m_section(section)
{
    setObjectName(QStringLiteral("captureTimeline"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_scroll = new QScrollArea(this);
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setBackgroundRole(QPalette::Window);
    outer->addWidget(m_scroll);
    m_preview = std::make_unique<ScreenshotPreviewPresenter>(*this, services.logger,
        QStringLiteral("screenshotPreview open source=timeline "), QStringLiteral("timelineOverlayClose"));
    connect(m_scroll->verticalScrollBar(), &QScrollBar::valueChanged, this, &CaptureTimelineView::loadNearbyThumbnails);
    connect(m_scroll->verticalScrollBar(), &QScrollBar::rangeChanged, this, &CaptureTimelineView::loadNearbyThumbnails);
    connect(&InterfaceLanguagePreferences::shared(), &InterfaceLanguagePreferences::resolvedLanguageChanged, this,
            &CaptureTimelineView::rebuild);
}

void CaptureTimelineView::setRevision(size_t revision, std::optional<QList<AssistantNote>> notes)
{
    if (m_built && revision == m_revision)
        return;
    m_revision = revision;
    m_notes = notes ? std::move(*notes) : m_services.store.timelineNotes(m_section);
    m_order = timelineOrder(m_notes);
    m_built = true;
    m_newerOffset = 0;
    rebuild();
    scrollToBottom();
}

void CaptureTimelineView::rebuild()
{
    m_window = TimelineWindow::of(int(m_notes.size()), m_newerOffset);
    m_bubbles.clear();
    m_content = new QWidget;
    m_content->setObjectName(QStringLiteral("timelineContent"));
    m_column = new QVBoxLayout(m_content);
    m_column->setContentsMargins(24, 24, 24, 24);
    m_column->setSpacing(18);
    m_older = nullptr;
    m_newer = nullptr;
    if (m_window.hiddenCount > 0) {
        m_older = new FeedbackButton(L10n::format(QStringLiteral(L10N_MARK("加载更早记录（还有 {0} 条）")), m_window.hiddenCount),
                                     FeedbackButton::Appearance::bordered, m_content);
        m_older->setObjectName(QStringLiteral("olderNotesButton"));
        connect(m_older, &QPushButton::clicked, this, &CaptureTimelineView::showOlder);
        m_column->addWidget(m_older);
    }
    m_pageTop = new QWidget(m_content);
    m_pageTop->setObjectName(QStringLiteral("timeline-page-top"));
    m_pageTop->setFixedHeight(1);
    m_column->addWidget(m_pageTop);
    for (int i = m_window.start; i < m_window.end; ++i) {
        auto* bubble = new CaptureTimelineBubble(m_services, m_notes.at(m_order.at(i)),
            [this](const QImage& image, const QString& title) { m_preview->open(image, title); }, m_content);
        m_bubbles.append(bubble);
        m_column->addWidget(bubble);
    }
    if (m_window.newerCount > 0) {
        m_newer = new FeedbackButton(L10n::format(QStringLiteral(L10N_MARK("回到最新记录（{0} 条）")), m_window.newerCount),
                                     FeedbackButton::Appearance::prominent, m_content);
        m_newer->setObjectName(QStringLiteral("newestNotesButton"));
        connect(m_newer, &QPushButton::clicked, this, &CaptureTimelineView::showNewest);
        m_column->addWidget(m_newer);
    }
    auto* bottom = new QWidget(m_content);
    bottom->setObjectName(QStringLiteral("timeline-bottom"));
    bottom->setFixedHeight(1);
    m_column->addWidget(bottom);
    m_column->addStretch();
    // Replacing the scroll area's widget deletes the previous page with its bubbles.
    m_scroll->setWidget(m_content);
}

void CaptureTimelineView::showOlder()
{
    m_newerOffset = TimelineWindow::olderOffset(int(m_notes.size()), m_newerOffset);
    rebuild();
    scrollToPageTop();
}

void CaptureTimelineView::showNewest()
{
    m_newerOffset = 0;
    rebuild();
    scrollToBottom();
}

void CaptureTimelineView::scrollToBottom()
{
    scrollLater([this] { return m_scroll->verticalScrollBar()->maximum(); });
}

void CaptureTimelineView::scrollToPageTop()
{
    scrollLater([this] { return m_pageTop->y(); });
}

void CaptureTimelineView::scrollLater(std::function<int()> position)
{
    // Until the page sits where it will be shown, its top is no place to load thumbnails.
    m_scrollPending = true;
    QTimer::singleShot(0, this, [this, position = std::move(position)] {
        m_scrollPending = false;
        // Laid out at the width it shows at: a size hint first would lay out every text twice.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        m_scroll->verticalScrollBar()->setValue(position());
        loadNearbyThumbnails();
    });
}

void CaptureTimelineView::loadNearbyThumbnails()
{
    // Until the new page is laid out (its top marker, below the margin once placed, is
    // still at 0) every bubble sits at the top and would seem near.
    if (!m_content || m_scrollPending || !isVisible() || m_pageTop->y() == 0)
        return;
    const int screen = m_scroll->viewport()->height();
    const int top = m_scroll->verticalScrollBar()->value();
    const QRect near(0, top - screen, m_content->width(), 3 * screen);
    for (CaptureTimelineBubble* bubble : m_bubbles) {
        CachedScreenshotView* thumbnail = bubble->thumbnail();
        if (thumbnail && !thumbnail->loadRequested() && bubble->geometry().intersects(near))
            thumbnail->requestLoad();
    }
}

void CaptureTimelineView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    scrollToBottom();
}
