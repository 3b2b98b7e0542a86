#include "timeline/CaptureTimelineView.h"

#include "configuration/FeedbackButton.h"
#include "configuration/InterfaceLanguagePreferences.h"
#include "configuration/L10n.h"
#include "model/assistant/AssistantNote.h"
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

#include <algorithm>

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
    connect(m_scroll->verticalScrollBar(), &QScrollBar::valueChanged, this, &CaptureTimelineView::onScrolled);
    connect(m_scroll->verticalScrollBar(), &QScrollBar::rangeChanged, this, &CaptureTimelineView::onScrolled);
    m_moreLater = new QTimer(this);
    m_moreLater->setSingleShot(true);
    m_moreLater->setInterval(0);
    connect(m_moreLater, &QTimer::timeout, this, &CaptureTimelineView::buildSomeMore);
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
    scrollToBottom(false);
}

void CaptureTimelineView::rebuild()
{
    m_moreLater->stop();
    m_window = TimelineWindow::of(int(m_notes.size()), m_newerOffset);
    m_bubbles.clear();
    m_content = new QWidget;
    m_content->setObjectName(QStringLiteral("timelineContent"));
    m_content->installEventFilter(this);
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
        const AssistantNote& note = m_notes.at(m_order.at(i));
        auto* bubble = new CaptureTimelineBubble(m_services, note,
            [this](const QImage& image, const QString& title) { m_preview->open(image, title); },
            estimatedHeight(note), m_content);
        m_bubbles.append(bubble);
        m_column->addWidget(bubble);
    }
    // Not laid out yet, the page will show at its anchor: the bottom of the newest page, the
    // top of an older one. What fills two screens from there is built now.
    const int reach = 2 * std::max(m_scroll->viewport()->height(), 480);
    int covered = 0;
    for (qsizetype k = 0; k < m_bubbles.size() && covered < reach; ++k) {
        CaptureTimelineBubble* bubble = m_bubbles.at(m_newerOffset == 0 ? m_bubbles.size() - 1 - k : k);
        covered += bubble->height();
        bubble->build();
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
    // The previous page goes once the new one has painted (the page before it, hidden, now).
    m_retired.reset(m_scroll->takeWidget());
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
    scrollToBottom(false);
}

void CaptureTimelineView::scrollToBottom(bool later)
{
    settle([this] { return m_scroll->verticalScrollBar()->maximum(); }, later);
}

void CaptureTimelineView::scrollToPageTop()
{
    settle([this] { return m_pageTop->y(); }, false);
}

void CaptureTimelineView::settle(std::function<int()> position, bool later)
{
    // Until the page sits where it will be shown, its top is no place to load thumbnails.
    m_scrollPending = true;
    const int generation = ++m_settleGeneration;
    auto place = [this, generation, position = std::move(position)] {
        // A later page's placing came first.
        if (generation != m_settleGeneration)
            return;
        m_scrollPending = false;
        m_building = true;
        // Built bubbles differ from their estimates: lay out, place, build what came near, again.
        for (int round = 0;; ++round) {
            // Laid out at the width it shows at: a size hint first would lay out every text twice.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
            m_scroll->verticalScrollBar()->setValue(position());
            const QList<CaptureTimelineBubble*> near = unbuiltNear(m_scroll->verticalScrollBar()->value());
            if (near.isEmpty() || round == 3)
                break;
            for (CaptureTimelineBubble* bubble : near)
                bubble->build();
        }
        m_building = false;
        learnHeights();
        loadNearbyThumbnails();
    };
    // A page replaced in a shown view is placed before it first paints: a paint at the wrong
    // place would be wasted. While the view is being shown its sizes are not final yet.
    if (later || !isVisible())
        QTimer::singleShot(0, this, std::move(place));
    else
        place();
}

QList<CaptureTimelineBubble*> CaptureTimelineView::unbuiltNear(int top) const
{
    const int screen = m_scroll->viewport()->height();
    const QRect near(0, top - screen, m_content->width(), 3 * screen);
    QList<CaptureTimelineBubble*> found;
    for (CaptureTimelineBubble* bubble : m_bubbles) {
        if (!bubble->isBuilt() && bubble->geometry().intersects(near))
            found.append(bubble);
    }
    return found;
}

void CaptureTimelineView::buildKeepingView(const QList<CaptureTimelineBubble*>& bubbles)
{
    m_building = true;
    QScrollBar* bar = m_scroll->verticalScrollBar();
    const int top = bar->value();
    // The first bubble reaching into view keeps its place in it while those above change height.
    CaptureTimelineBubble* anchor = nullptr;
    for (CaptureTimelineBubble* bubble : m_bubbles) {
        if (bubble->geometry().bottom() >= top) {
            anchor = bubble;
            break;
        }
    }
    const int offset = anchor ? anchor->y() - top : 0;
    for (CaptureTimelineBubble* bubble : bubbles)
        bubble->build();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    if (anchor)
        bar->setValue(anchor->y() - offset);
    m_building = false;
    learnHeights();
}

void CaptureTimelineView::onScrolled()
{
    if (m_building || !m_content || m_scrollPending || !isVisible() || m_pageTop->y() == 0)
        return;
    const QList<CaptureTimelineBubble*> near = unbuiltNear(m_scroll->verticalScrollBar()->value());
    if (!near.isEmpty())
        buildKeepingView(near);
    loadNearbyThumbnails();
}

void CaptureTimelineView::buildSomeMore()
{
    if (!m_content || m_scrollPending)
        return;
    if (m_retired) {
        m_retired.reset();
        m_moreLater->start();
        return;
    }
    // The few unbuilt bubbles nearest to the view, a handful per turn of the event loop.
    const int top = m_scroll->verticalScrollBar()->value();
    const int bottom = top + m_scroll->viewport()->height();
    QList<std::pair<int, CaptureTimelineBubble*>> unbuilt;
    for (CaptureTimelineBubble* bubble : m_bubbles) {
        if (!bubble->isBuilt()) {
            const QRect place = bubble->geometry();
            unbuilt.append({std::max({0, top - place.bottom(), place.top() - bottom}), bubble});
        }
    }
    if (unbuilt.isEmpty())
        return;
    std::sort(unbuilt.begin(), unbuilt.end());
    QList<CaptureTimelineBubble*> next;
    for (qsizetype i = 0; i < std::min<qsizetype>(unbuilt.size(), 4); ++i)
        next.append(unbuilt.at(i).second);
    buildKeepingView(next);
    loadNearbyThumbnails();
    if (unbuilt.size() > next.size())
        m_moreLater->start();
}

bool CaptureTimelineView::allBuilt() const
{
    return std::all_of(m_bubbles.begin(), m_bubbles.end(), [](const CaptureTimelineBubble* b) { return b->isBuilt(); });
}

int CaptureTimelineView::estimatedHeight(const AssistantNote& note) const
{
    return m_estimate[note.screenshotPath && !note.screenshotPath->isEmpty() ? 1 : 0];
}

void CaptureTimelineView::learnHeights()
{
    for (const CaptureTimelineBubble* bubble : m_bubbles) {
        if (bubble->isBuilt() && bubble->height() > 0)
            m_estimate[bubble->thumbnail() ? 1 : 0] = bubble->height();
    }
}

bool CaptureTimelineView::eventFilter(QObject* watched, QEvent* event)
{
    // The previous page is removed and the rest of this one built once what is in view has painted.
    if (watched == m_content && event->type() == QEvent::Paint && !m_scrollPending && !m_moreLater->isActive()
        && (m_retired || !allBuilt()))
        m_moreLater->start();
    return QWidget::eventFilter(watched, event);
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
    scrollToBottom(true);
}
