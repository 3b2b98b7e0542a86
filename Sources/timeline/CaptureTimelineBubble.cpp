/*
 * Turns one note into a card in two steps, so that a long page can be laid out before its content
 * exists. The constructor only reserves a height; build() releases it, adds the painted card and
 * has fill() create the rows from the bubble's own copy of the note. The diagnostic logging
 * setting is read while filling and decides whether the request button and the detail sections
 * appear. Later actions go through the services: deleting is queued on the store, the preview
 * image loads asynchronously, and the request sheet is tracked by a pointer that clears itself.
 */
#include "timeline/CaptureTimelineBubble.h"

#include "configuration/FeedbackButton.h"
#include "configuration/L10n.h"
#include "store/AssistantStore.h"
#include "timeline/CachedScreenshotView.h"
#include "timeline/CopyFeedbackButton.h"
#include "timeline/NoteDetailDisclosure.h"
#include "timeline/LocalScreenshotCache.h"
#include "timeline/ModelRequestSheet.h"
#include "timeline/NoteDetails.h"
#include "timeline/PolishingLog.h"
#include "widgets/ShellSymbols.h"
#include "configuration/PlainText.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// The bubble's rounded card, painted: a style sheet would give each of a page's hundred
// cards, and everything in them, a style of its own.
class BubbleCard final : public QFrame {
public:
    BubbleCard(bool assistant, QWidget* parent)
        : QFrame(parent)
        , m_assistant(assistant)
    {
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        // A pen of width 1 is centred on its path, so the path is moved in by half a pixel to keep
        // the whole line inside the widget. In a card of 100 by 60 it runs from 0.5 to 99.5
        // across, and the stroke covers 0 to 100.
        shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 16, 16);
        // The assistant's card takes the palette's base colour. The user's is a blue at 26/255,
        // about a tenth opaque, so the page's background shows through it.
        painter.fillPath(shape, m_assistant ? palette().color(QPalette::Base) : QColor(0, 122, 255, 26));
        painter.setPen(QPen(m_assistant ? QColor(128, 128, 128, 31) : QColor(0, 122, 255, 56), 1));
        painter.drawPath(shape);
    }

private:
    bool m_assistant;
};

} // namespace

// The services are copied, but the copy's members still refer to the same store, cache and logger,
// which must outlive the bubble. The note is a real copy and does not follow later changes in the
// store.
CaptureTimelineBubble::CaptureTimelineBubble(const CaptureServices& services, const AssistantNote& note,
                                             PreviewHandler onPreview, int estimatedHeight, QWidget* parent)
    : QFrame(parent)
    , m_services(services)
    , m_note(note)
    , m_onPreview(std::move(onPreview))
{
    setObjectName(QStringLiteral("timelineBubble"));
    setProperty("role", note.resolvedRole() == NoteRole::assistant ? QStringLiteral("assistant") : QStringLiteral("user"));
    // Fixing the height also resizes the frame at once, so the timeline can add up heights before
    // any layout has run.
    setFixedHeight(estimatedHeight);
    // Only switching the logging off matters here: an open request sheet must not stay up after
    // that.
    connect(&services.store, &AssistantStore::diagnosticLoggingEnabledChanged, this, [this] {
        if (!m_services.store.diagnosticLoggingEnabled())
            closeRequestSheet();
    });
}

void CaptureTimelineBubble::build()
{
    // A second pass would try to give the frame a second layout and card.
    if (m_built)
        return;
    m_built = true;
    // Undoes both halves of setFixedHeight(). With either limit left in place the bubble could not
    // shrink below, or grow beyond, its estimate.
    setMinimumHeight(0);
    setMaximumHeight(QWIDGETSIZE_MAX);
    const bool assistant = m_note.resolvedRole() == NoteRole::assistant;

    // The row: results on the left, the user's inputs on the right.
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    auto* card = new BubbleCard(assistant, this);
    card->setObjectName(QStringLiteral("bubbleCard"));
    card->setMaximumWidth(1080);
    if (!assistant)
        row->addSpacing(72);
    row->addWidget(card, 1);
    if (assistant)
        row->addSpacing(72);
    fill(*card, assistant);
    // Shown now, not on the next turn of the event loop as the layout would: the timeline
    // measures the built bubble at once.
    card->show();
}

// Adds the rows from top to bottom. The ones shown regardless of logging come first, because the
// method returns early when diagnostic logging is off; a row meant for everyone belongs above that
// return.
void CaptureTimelineBubble::fill(QFrame& frame, bool assistant)
{
    const AssistantNote& note = m_note;
    const CaptureServices& services = m_services;
    QFrame* card = &frame;
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(18, 18, 18, 18);
    column->setSpacing(12);

    auto* header = new QHBoxLayout;
    header->setSpacing(10);
    auto* role = new QLabel((assistant ? QStringLiteral("✦ ") : QStringLiteral("◉ ")) + roleTitle(), card);
    role->setTextFormat(Qt::PlainText);
    role->setObjectName(QStringLiteral("roleLabel"));
    NoteDetailDisclosure::styleSecondary(role, QFont::DemiBold,
        assistant ? std::optional<QColor>(role->palette().color(QPalette::Highlight)) : std::nullopt);
    header->addWidget(role);
    auto* time = new QLabel(shortDateTime(note.createdAt), card);
    time->setTextFormat(Qt::PlainText);
    NoteDetailDisclosure::styleSecondary(time, QFont::Normal);
    header->addWidget(time);
    header->addStretch();
    // Decided once, while filling. A request body that reaches the store later does not add the
    // button to a card already built.
    if (showsRequestBodyButton()) {
        auto* request = new FeedbackButton(L10n::text(QStringLiteral(L10N_MARK("查看请求"))), FeedbackButton::Appearance::plain, card);
        request->setObjectName(QStringLiteral("requestButton"));
        request->setToolTip(PlainText::toolTip(L10n::text(QStringLiteral(L10N_MARK("查看本次发给 AI 大模型的请求")))));
        request->setAccessibleName(L10n::text(QStringLiteral(L10N_MARK("查看请求"))));
        connect(request, &QPushButton::clicked, this, &CaptureTimelineBubble::openRequestSheet);
        header->addWidget(request);
    }
    header->addWidget(new CopyFeedbackButton(services.pasteboard, services.logger, note.text, card));
    auto* remove = new FeedbackButton(QString(), FeedbackButton::Appearance::plain, card);
    remove->setObjectName(QStringLiteral("deleteButton"));
    remove->setLeadingPainter(ShellSymbols::painter(QStringLiteral("trash")), 15);
    remove->setAccessibleName(L10n::text(QStringLiteral(L10N_MARK("删除"))));
    remove->setFixedSize(32, 32);
    // The store's change rebuilds the timeline, which deletes this bubble: not now, later.
    connect(remove, &QPushButton::clicked, this, [this] {
        // The queued call captures the store and a copy of the note but not the bubble, which may
        // be gone when it runs. With the store as the receiver, Qt drops the call if the store is
        // destroyed first.
        AssistantStore& store = m_services.store;
        const AssistantNote note = m_note;
        QMetaObject::invokeMethod(&store, [&store, note] { store.deleteNote(note); }, Qt::QueuedConnection);
    });
    header->addWidget(remove);
    column->addLayout(header);

    // A missing path and an empty one both mean no screenshot. The timeline's height estimate
    // makes the same test, so the two have to agree.
    if (note.screenshotPath && !note.screenshotPath->isEmpty()) {
        m_thumbnail = new CachedScreenshotView(services.screenshots, *note.screenshotPath, thumbnailHeight, card);
        m_thumbnail->setObjectName(QStringLiteral("bubbleThumbnail"));
        m_thumbnail->setAccessibleName(L10n::text(QStringLiteral(L10N_MARK("点击放大"))));
        m_thumbnail->setCursor(Qt::PointingHandCursor);
        // The thumbnail view has no click signal, so its mouse events are watched from here.
        m_thumbnail->installEventFilter(this);
        column->addWidget(m_thumbnail);
    }

    // Plain text keeps any markup in a note visible as typed instead of rendering it.
    auto* text = new QLabel(note.text, card);
    text->setObjectName(QStringLiteral("noteText"));
    text->setTextFormat(Qt::PlainText);
    text->setWordWrap(true);
    NoteDetailDisclosure::selectableOnPointer(text);
    QFont font = text->font();
    font.setPointSizeF(font.pointSizeF() * 1.3);
    font.setWeight(QFont::Medium);
    text->setFont(font);
    column->addWidget(text);

    // From here on come the diagnostic rows, each added only when the note holds the data for it.
    if (!services.store.diagnosticLoggingEnabled())
        return;
    if (const std::optional<QString> latency = NoteDetails::latencyLine(note)) {
        auto* line = new QLabel(*latency, card);
        line->setTextFormat(Qt::PlainText);
        line->setObjectName(QStringLiteral("latencyLine"));
        NoteDetailDisclosure::styleSecondary(line, QFont::Medium);
        line->setToolTip(PlainText::toolTip(L10n::text(QStringLiteral(L10N_MARK(
            "从结束录音到最终文字准备好的额外等待时间；包含上下文准备、ASR 收尾和润色，不包含说话时长。")))));
        column->addWidget(line);
    }
    if (const std::optional<PolishingLog> log = PolishingLog::forNote(note))
        column->addWidget(NoteDetailDisclosure::forPolishing(*log, card));
    if (const std::optional<QString> original = NoteDetails::originalTranscription(note))
        column->addWidget(NoteDetailDisclosure::forOriginal(*original, card));
    if (note.transcriptionContext)
        column->addWidget(NoteDetailDisclosure::forSection(
            NoteDetails::asrContext(*note.transcriptionContext, note.transcriptionProvider), 62, card));
    if (note.intentClassifierContext)
        column->addWidget(NoteDetailDisclosure::forSection(NoteDetails::intentClassifierContext(*note.intentClassifierContext), 92, card));
    if (note.assistantImageRouting)
        column->addWidget(NoteDetailDisclosure::forSection(NoteDetails::imageRouting(*note.assistantImageRouting), 92, card));
    // Depends on the user role and a transcription provider, not on whether there are any review
    // logs.
    if (note.resolvedRole() == NoteRole::user && note.transcriptionProvider)
        column->addWidget(NoteDetailDisclosure::forDiary(note.dictionaryReviewLogs, card));
}

// Serves as the header label and as the title of the screenshot preview. It is translated at each
// call, while the label keeps the text it was built with until the timeline rebuilds the bubble.
QString CaptureTimelineBubble::roleTitle() const
{
    return L10n::text(m_note.resolvedRole() == NoteRole::assistant ? QStringLiteral(L10N_MARK("Vocari 结果"))
                                                                   : QStringLiteral(L10N_MARK("输入记录")));
}

// Logging must be on and the note must be the user's; after that, one sign of a model request is
// enough. A note with just a conversation session id gets the button although the store may hold
// no request body for it, so the sheet can be opened without one.
bool CaptureTimelineBubble::showsRequestBodyButton() const
{
    const AssistantStore& store = m_services.store;
    if (!store.diagnosticLoggingEnabled() || m_note.resolvedRole() != NoteRole::user)
        return false;
    return store.requestBodyAssembly(m_note) || m_note.activity == NoteActivity::assistant
        || m_note.conversationSessionID || m_note.agentSessionID || m_note.assistantImageRouting;
}

void CaptureTimelineBubble::openRequestSheet()
{
    // One sheet at a time. Closing deletes it, which clears the QPointer, so the next click builds
    // a new sheet with a fresh snapshot.
    if (m_sheet)
        return;
    // The snapshot is read when the sheet is built: what the store holds now.
    m_sheet = new ModelRequestSheet(m_note, m_services.store.requestBodyAssembly(m_note), this);
    m_sheet->setAttribute(Qt::WA_DeleteOnClose);
    // Returns at once and leaves the sheet modal to its window, so the bubble must not count on it
    // being closed after this line.
    m_sheet->open();
}

void CaptureTimelineBubble::closeRequestSheet()
{
    if (m_sheet)
        m_sheet->close();
}

// The release is passed on to the base class rather than swallowed, so the thumbnail still
// receives it.
bool CaptureTimelineBubble::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_thumbnail && event->type() == QEvent::MouseButtonRelease)
        openScreenshot();
    return QFrame::eventFilter(watched, event);
}

void CaptureTimelineBubble::openScreenshot()
{
    if (!m_note.screenshotPath || m_note.screenshotPath->isEmpty())
        return;
    // The load may finish after the timeline has replaced this bubble; the guard is null then and
    // the image is dropped. The title is taken now, so it matches the language at the time of the
    // click.
    QPointer<CaptureTimelineBubble> guard(this);
    const QString title = roleTitle();
    m_services.screenshots.image(*m_note.screenshotPath, previewPixelSize)
        .then(this, [guard, title](std::optional<QImage> image) {
            if (guard && image && guard->m_onPreview)
                guard->m_onPreview(*image, title);
        });
}
