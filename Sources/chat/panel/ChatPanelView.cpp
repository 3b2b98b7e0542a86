/*
 * Builds the expanded chat card from header, history and composer area, then keeps the history in
 * step with the model and the store. Change signals from both lead to refresh(), which re-reads
 * everything and patches the existing widgets. Scroll position flows the other way: the observer
 * calls positionChanged(), which updates the model and, through setNearBottom(), the round button
 * over the list. Scrolls to the bottom are queued on the main timers, and while one is pending or
 * animating, reports of having left the bottom are dropped. Header and history must exist before
 * retranslate() runs, because it fills in their texts and ends in refresh().
 */
#include "chat/panel/ChatPanelView.h"

#include "chat/panel/ChatComposerTextEdit.h"
#include "chat/messages/ChatMessageBubble.h"
#include "chat/panel/ChatPanelController.h"
#include "chat/messages/ChatScrollPositionObserver.h"
#include "chat/messages/ChatTransientAssistantBubble.h"
#include "chat/messages/ChatUserBubble.h"
#include "chat/messages/ChatViewStyle.h"
#include "configuration/L10n.h"
#include "hud/HudSymbols.h"
#include "hud/PanelActionControl.h"
#include "platform/MainTimers.h"
#include "store/AssistantStore.h"

#include <QEasingCurve>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPropertyAnimation>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QVariantAnimation>

namespace {

QString boolText(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

// These words go into transientHistoryKey(), so each state needs its own word; two sharing one
// would hide a change between them from the pinning in refresh().
QString stateText(const std::optional<ChatPanelModel::TransientAssistantState>& state)
{
    if (!state)
        return QStringLiteral("none");
    switch (*state) {
    case ChatPanelModel::TransientAssistantState::loading:
        return QStringLiteral("loading");
    case ChatPanelModel::TransientAssistantState::streaming:
        return QStringLiteral("streaming");
    case ChatPanelModel::TransientAssistantState::error:
        return QStringLiteral("error");
    }
    return QStringLiteral("none");
}

enum class HeaderSymbol { expand, collapse, minus, xmark };

// Offsets are counted from the centre of the box, so the symbol does not scale with it. The
// painter's pen and brush are left changed.
void paintHeaderSymbol(QPainter& painter, const QRectF& box, HeaderSymbol symbol, const QColor& ink)
{
    const QPointF c = box.center();
    painter.setPen(QPen(ink, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    switch (symbol) {
    case HeaderSymbol::minus:
        painter.drawLine(QPointF(c.x() - 5, c.y()), QPointF(c.x() + 5, c.y()));
        break;
    case HeaderSymbol::xmark:
        HudSymbols::xMark(painter, box, 9, 1.8, ink);
        break;
    case HeaderSymbol::expand:
    case HeaderSymbol::collapse: {
        // Two diagonal arrows, pointing out (expand) or in (collapse).
        const double far = 5.5;
        const double near = 1.5;
        const double head = 3.5;
        for (const int sign : {-1, 1}) {
            // y grows downwards, so sign 1 is the upper right arm and sign -1 the lower left. For
            // sign 1 the arm runs from (c.x + 1.5, c.y - 1.5) to (c.x + 5.5, c.y - 5.5).
            const QPointF outer(c.x() + sign * far, c.y() - sign * far);
            const QPointF inner(c.x() + sign * near, c.y() - sign * near);
            painter.drawLine(inner, outer);
            const QPointF tip = symbol == HeaderSymbol::expand ? outer : inner;
            // dir turns the two head strokes around with the tip. Expanding with sign 1 puts the
            // tip at (+5.5, -5.5) from the centre and ends the strokes at (+2, -5.5) and (+5.5,
            // -2); collapsing puts it at (+1.5, -1.5) with ends at (+5, -1.5) and (+1.5, -5).
            const double dir = symbol == HeaderSymbol::expand ? 1 : -1;
            painter.drawLine(tip, QPointF(tip.x() - sign * dir * head, tip.y()));
            painter.drawLine(tip, QPointF(tip.x(), tip.y() + sign * dir * head));
        }
        break;
    }
    }
}

// The header's square icon button: 28 by 28, darker and tinted while hovered.
PanelActionControl* headerButton(const QString& help, std::function<HeaderSymbol()> symbol, std::function<void()> action)
{
    // Shared by the hover and paint callbacks, which both live on after this function has
    // returned.
    auto hovered = std::make_shared<bool>(false);
    // The hover callback is built before the button exists, so it gets an empty holder that is
    // filled in below. The QPointer inside does not own the button and turns null when it is
    // destroyed.
    auto self = std::make_shared<QPointer<PanelActionControl>>();
    // The label must stay this prefix plus the untranslated help text: retranslate() cuts the
    // prefix off to get the translation key back.
    auto* button = new PanelActionControl(
        QStringLiteral("aiChat.header.") + help, help, QString(), std::move(action),
        [hovered, self](bool inside) {
            *hovered = inside;
            if (*self)
                (*self)->update();
        },
        [hovered, symbol](QPainter& painter, const QRectF& box, bool, bool) {
            // A default palette carries the application's colours. It is read at each paint, so a
            // changed theme shows with the next repaint.
            const QColor text = QPalette().color(QPalette::WindowText);
            QColor fill = text;
            fill.setAlphaF(*hovered ? 0.06f : 0.0f);
            painter.setPen(Qt::NoPen);
            painter.setBrush(fill);
            painter.drawRoundedRect(box, 8, 8);
            QColor ink = text;
            ink.setAlphaF(*hovered ? 0.72f : 0.42f);
            // The symbol is asked for while painting, so a button whose symbol depends on state
            // needs only an update() to switch.
            paintHeaderSymbol(painter, box, symbol(), ink);
        });
    *self = button;
    button->setFixedSize(28, 28);
    return button;
}

} // namespace

// The controller and the store are kept by reference and must outlive the view. The services are
// moved into m_services, so the body has to use the member and not the parameter.
ChatPanelView::ChatPanelView(ChatPanelController& controller, AssistantStore& store, ChatViewServices services,
                             QWidget* composerArea, QWidget* parent)
    : QWidget(parent), m_controller(controller), m_store(store), m_services(std::move(services))
{
    setObjectName(QStringLiteral("chatPanelView"));
    setMinimumSize(360, 560);
    auto* card = new QVBoxLayout(this);
    card->setContentsMargins(0, 0, 0, 0);
    card->setSpacing(0);
    buildHeader(card);
    auto* divider = new QWidget;
    divider->setFixedHeight(1);
    divider->setAutoFillBackground(true);
    QPalette dividerPalette = divider->palette();
    dividerPalette.setColor(QPalette::Window, ChatViewStyle::primary(this, 0.12));
    divider->setPalette(dividerPalette);
    card->addWidget(divider);
    buildHistory(card);

    if (!composerArea) {
        // The status line and the composer on their own.
        composerArea = new QWidget;
        auto* column = new QVBoxLayout(composerArea);
        column->setContentsMargins(18, 8, 18, 14);
        auto* status = ChatViewStyle::plainLabel({}, ChatViewStyle::font(12, QFont::Medium),
                                                 ChatViewStyle::secondary(this), false);
        status->setObjectName(QStringLiteral("chatStatus"));
        column->addWidget(status);
        auto* composer = new ChatComposerTextEdit;
        composer->setMaximumHeight(120);
        column->addWidget(composer);
    }
    m_composerArea = composerArea;
    card->addWidget(composerArea);
    // An area without a composer inside is accepted; its focus is then simply not tracked.
    if (ChatComposerTextEdit* composer = ChatComposerTextEdit::find(composerArea)) {
        // The last value lives in the lambda and starts as false, so repeats are dropped: false,
        // true, true, false reaches the model and the log twice, as true and then false.
        connect(composer, &ChatComposerTextEdit::focusChanged, this, [this, wasFocused = false](bool focused) mutable {
            if (wasFocused == focused)
                return;
            wasFocused = focused;
            m_controller.model().setIsComposerFocused(focused);
            m_services.log(QStringLiteral("aiChatPanel composerFocus focused=") + boolText(focused));
        });
    }

    connect(&m_controller.model(), &ChatPanelModel::changed, this, &ChatPanelView::refresh);
    connect(&m_store, &AssistantStore::snapshotChanged, this, &ChatPanelView::refresh);
    // Gives the labels created empty their first texts and fills the history. The bubble width is
    // provisional at this point; showEvent() measures again.
    retranslate();
}

// Defined here because the header only forward-declares the observer, and destroying the
// unique_ptr needs its complete type.
ChatPanelView::~ChatPanelView() = default;

void ChatPanelView::buildHeader(QVBoxLayout* card)
{
    auto* header = new QWidget;
    header->setObjectName(QStringLiteral("chatPanelHeader"));
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(18, 14, 18, 12);
    row->setSpacing(12);
    m_title = ChatViewStyle::plainLabel(QStringLiteral("Vocari"), ChatViewStyle::font(18, QFont::Bold),
                                        ChatViewStyle::primary(this, 0.88), false);
    m_title->setWordWrap(false);
    row->addWidget(m_title);
    row->addStretch(1);
    // The name given here is the one for the unzoomed state; refresh() swaps it as the zoom
    // changes.
    m_zoom = headerButton(
        QStringLiteral(L10N_MARK("放大窗口")),
        [this] { return m_controller.model().isZoomed() ? HeaderSymbol::collapse : HeaderSymbol::expand; },
        [this] { m_controller.toggleZoomedState(); });
    m_zoom->setObjectName(QStringLiteral("chatZoomButton"));
    row->addWidget(m_zoom);
    m_hotKeyHint = ChatViewStyle::plainLabel({}, ChatViewStyle::font(11, QFont::Medium, true),
                                             ChatViewStyle::secondary(this), false);
    m_hotKeyHint->setObjectName(QStringLiteral("chatHotKeyHint"));
    m_hotKeyHint->setWordWrap(false);
    row->addWidget(m_hotKeyHint);
    auto* minimize = headerButton(QStringLiteral(L10N_MARK("最小化")), [] { return HeaderSymbol::minus; },
                                  [this] { m_controller.minimize(QStringLiteral("manual")); });
    minimize->setObjectName(QStringLiteral("chatMinimizeButton"));
    row->addWidget(minimize);
    // Closing the card collapses it to the tab, like minimizing; it does not hide the panel.
    auto* close = headerButton(QStringLiteral(L10N_MARK("关闭")), [] { return HeaderSymbol::xmark; },
                               [this] { m_controller.minimize(QStringLiteral("headerClose")); });
    close->setObjectName(QStringLiteral("chatCloseButton"));
    row->addWidget(close);
    m_headerButtons = {m_zoom, minimize, close};
    card->addWidget(header);
}

void ChatPanelView::buildHistory(QVBoxLayout* card)
{
    m_historyArea = new QWidget;
    m_historyArea->setObjectName(QStringLiteral("chatHistoryArea"));
    // Resizes of this area arrive in eventFilter(), which moves the floating button and passes the
    // new width on to the bubbles.
    m_historyArea->installEventFilter(this);
    auto* stack = new QVBoxLayout(m_historyArea);
    stack->setContentsMargins(0, 0, 0, 0);
    m_scroll = new QScrollArea;
    m_scroll->setObjectName(QStringLiteral("chatHistory"));
    m_scroll->setFrameShape(QFrame::NoFrame);
    // Makes the content follow the viewport's width. With the horizontal bar switched off, wider
    // content could not be reached.
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    stack->addWidget(m_scroll);

    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("chatHistoryContent"));
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // This widget and m_messageList share the column, and refresh() shows exactly one of them.
    m_emptyState = new QWidget;
    m_emptyState->setObjectName(QStringLiteral("chatEmptyState"));
    auto* empty = new QVBoxLayout(m_emptyState);
    empty->setContentsMargins(18, 24, 18, 0);
    empty->setSpacing(10);
    m_emptyTitle = ChatViewStyle::plainLabel({}, ChatViewStyle::font(16, QFont::DemiBold),
                                             ChatViewStyle::primary(this, 0.86), false);
    m_emptyText = ChatViewStyle::plainLabel({}, ChatViewStyle::font(13, QFont::Medium), ChatViewStyle::secondary(this),
                                            false);
    m_emptyText->setObjectName(QStringLiteral("chatEmptyStateText"));
    empty->addWidget(m_emptyTitle);
    empty->addWidget(m_emptyText);
    empty->addStretch(1);
    column->addWidget(m_emptyState);

    m_messageList = new QWidget;
    m_messageList->setObjectName(QStringLiteral("chatMessageList"));
    auto* list = new QVBoxLayout(m_messageList);
    list->setContentsMargins(18, 16, 18, 8);
    list->setSpacing(0);
    // Takes up the spare height above the messages, so a short conversation sits at the bottom of
    // the viewport.
    list->addStretch(1);
    auto* messages = new QWidget;
    // Holds nothing but bubbles, so an index in this layout equals a position in refresh()'s order
    // list. The stretch and the anchor stay in the outer layout, where they cannot shift the
    // indexes.
    m_messages = new QVBoxLayout(messages);
    m_messages->setContentsMargins(0, 0, 0, 0);
    m_messages->setSpacing(6);
    list->addWidget(messages);
    // The bottom anchor: every scroll to the bottom ends here.
    auto* anchor = new QWidget;
    anchor->setObjectName(QStringLiteral("ai-chat-history-bottom"));
    anchor->setFixedHeight(1);
    list->addWidget(anchor);
    column->addWidget(m_messageList);
    m_scroll->setWidget(content);

    m_observer = std::make_unique<ChatScrollPositionObserver>(
        *m_scroll, m_services,
        [this](bool nearBottom, double distance, double viewportHeight) {
            positionChanged(nearBottom, distance, viewportHeight);
        });

    // Floats over the scroll area as a child of m_historyArea outside its layout, so
    // placeScrollToLatest() has to position it by hand.
    m_scrollToLatest = new PanelActionControl(
        QStringLiteral("aiChat.scrollToBottom"), QStringLiteral(L10N_MARK("回到最新消息")), QString(),
        [this] {
            m_services.log(QStringLiteral("aiChatPanel scrollToBottom requested"));
            // Both flags are set at the click and not on arrival, so content that comes in while
            // the list is still moving is pinned to the bottom too.
            m_controller.model().historyIsNearBottom = true;
            setNearBottom(true);
            scrollToBottom(false, true);
        },
        [this](bool hovered) {
            m_scrollToLatestHovered = hovered;
            m_scrollToLatest->update();
        },
        [this](QPainter& painter, const QRectF& box, bool, bool) {
            // Coming and going: scaled from 0.92 about the centre and faded.
            const double scale = 0.92 + 0.08 * m_scrollToLatestPresence;
            painter.setOpacity(painter.opacity() * m_scrollToLatestPresence);
            // Moving the origin to the centre and back keeps the centre fixed while scaling;
            // otherwise the button would shrink towards its top left corner.
            painter.translate(box.center());
            painter.scale(scale, scale);
            painter.translate(-box.center());
            // Leaves room for the shadow, which is drawn first and 3 lower: in a box 40 high the
            // shape ends at 35 and the shadow at 38.
            const QRectF circle = box.adjusted(2, 1, -2, -5);
            painter.setPen(Qt::NoPen);
            painter.setBrush(QColor::fromRgbF(0, 0, 0, m_scrollToLatestHovered ? 0.14f : 0.08f));
            painter.drawEllipse(circle.translated(0, 3));
            QColor fill = palette().color(QPalette::Base);
            fill.setAlphaF(m_scrollToLatestHovered ? 0.98f : 0.9f);
            painter.setBrush(fill);
            painter.drawEllipse(circle);
            const QColor ink = ChatViewStyle::primary(this, m_scrollToLatestHovered ? 0.72 : 0.44);
            painter.setPen(QPen(ink, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            const QPointF c = circle.center();
            painter.drawLine(QPointF(c.x(), c.y() - 5), QPointF(c.x(), c.y() + 5));
            painter.drawLine(QPointF(c.x() - 4, c.y() + 1), QPointF(c.x(), c.y() + 5));
            painter.drawLine(QPointF(c.x() + 4, c.y() + 1), QPointF(c.x(), c.y() + 5));
        },
        m_historyArea);
    m_scrollToLatest->setObjectName(QStringLiteral("chatScrollToLatest"));
    m_scrollToLatest->setFixedSize(36, 40);
    // Matches the starting values of m_historyIsNearBottom (true) and m_scrollToLatestPresence
    // (0).
    m_scrollToLatest->hide();
    // The only part of the card with a stretch factor, so extra height goes to the history.
    card->addWidget(m_historyArea, 1);
}

// Used only to decide about scrolling; refresh() updates the transient bubbles whatever the key
// says. With nothing in flight the key is "||none|".
QString ChatPanelView::transientHistoryKey() const
{
    const ChatPanelModel& model = m_controller.model();
    QStringList paths;
    for (const QUrl& url : model.transientAttachmentURLs())
        paths.append(url.toLocalFile());
    return QStringList {model.transientPrompt().value_or(QString()), model.transientAssistantMessage().value_or(QString()),
                        stateText(model.transientAssistantState()), paths.join(u',')}
        .join(u'|');
}

bool ChatPanelView::showsEmptyState() const
{
    // isHidden() looks at the widget's own flag, so the answer also holds before the panel is
    // shown, when isVisible() would still be false.
    return !m_emptyState->isHidden();
}

// The hash has no order of its own, so m_renderedOrder supplies the store's order. The transient
// bubbles are not part of the list.
QList<ChatMessageBubble*> ChatPanelView::renderedBubbles() const
{
    QList<ChatMessageBubble*> bubbles;
    for (const QUuid& id : m_renderedOrder)
        bubbles.append(m_bubbles.value(id));
    return bubbles;
}

double ChatPanelView::messageWidth() const
{
    // 36 is the left and right margin of 18 each on the message list in buildHistory(); change
    // them together. An area 360 wide gives 324, and one narrower than 36 gives 0.
    return std::max(0, m_historyArea->width() - 36);
}

// Runs on every model or store change as well as on show, width change and retranslation, so
// repeating it without news must change nothing. Bubbles are matched to notes by id and reused,
// then the transient bubbles follow, then the layout order, and the scroll decision comes last.
void ChatPanelView::refresh()
{
    const ChatPanelModel& model = m_controller.model();
    const QList<AssistantNote> all = m_store.aiChatHistoryNotes();
    // Keeps the tail of the list: 45 notes start at index 5 and leave 40, while 12 notes start at
    // 0 and all stay.
    const QList<AssistantNote> notes = all.mid(std::max<qsizetype>(0, all.size() - maxRenderedHistoryMessages));
    // The prompt counts by being set, not by its text, so a request with an empty prompt still
    // replaces the empty state.
    const bool empty = all.isEmpty() && !model.transientPrompt() && !model.transientAssistantState();
    m_emptyState->setVisible(empty);
    m_messageList->setVisible(!empty);

    const double width = messageWidth();
    QList<QWidget*> order;
    QHash<QUuid, ChatMessageBubble*> kept;
    m_renderedOrder.clear();
    for (const AssistantNote& note : notes) {
        // take() removes each reused bubble from m_bubbles, so what remains after the loop belongs
        // to notes that are gone or have dropped out of the last 40. Ids must be unique within the
        // list, because the bubbles are keyed by them.
        ChatMessageBubble* bubble = m_bubbles.take(note.id);
        if (!bubble) {
            bubble = new ChatMessageBubble(m_services, note, model.isZoomed(), width);
        } else {
            const AssistantNote& shown = bubble->note();
            // setNote() is called only if something on this list differs. A further note property
            // that the bubble comes to show must be compared here too, or edits to it would not
            // appear.
            if (shown.text != note.text || shown.resolvedRole() != note.resolvedRole()
                || shown.resolvedScreenshotPaths() != note.resolvedScreenshotPaths()
                || shown.createdAt != note.createdAt
                || ChatMessageBubble::shouldShowScreenshotPreview(shown)
                    != ChatMessageBubble::shouldShowScreenshotPreview(note))
                bubble->setNote(note);
            // Zoom and width change independently of the note, so they are passed on even when the
            // note is the same.
            bubble->setSizing(model.isZoomed(), width);
        }
        kept.insert(note.id, bubble);
        m_renderedOrder.append(note.id);
        order.append(bubble);
    }
    // Deleting a widget also takes it out of its layout. It has to happen now and not later, so
    // that m_messages holds no leftovers when positions are compared below.
    qDeleteAll(m_bubbles);
    m_bubbles = kept;

    // The request in flight: the prompt (even empty) and, with a message, its answer.
    if (model.transientPrompt()) {
        ChatUserBubble::Layout layout {.text = *model.transientPrompt(),
                                       .attachments = model.transientAttachmentURLs(),
                                       .attachmentCount = int(model.transientAttachmentURLs().size()),
                                       .attachmentSize = 54,
                                       .isZoomed = model.isZoomed(),
                                       .availableWidth = width};
        // One bubble serves the whole request and is updated in place as the model changes.
        if (!m_transientUser) {
            m_transientUser = new ChatUserBubble(m_services, layout);
            m_transientUser->setObjectName(QStringLiteral("transient-user"));
        } else {
            m_transientUser->setLayoutValues(layout);
        }
        order.append(m_transientUser);
    } else {
        // Does nothing when there is no bubble. The pointer must be cleared, since
        // transientUserBubble() hands it out and the next request tests it.
        delete m_transientUser;
        m_transientUser = nullptr;
    }
    // Both values are needed: a loading state without a message hides the empty state but gets no
    // bubble of its own.
    if (model.transientAssistantState() && model.transientAssistantMessage()) {
        if (!m_transientAssistant) {
            m_transientAssistant = new ChatTransientAssistantBubble(m_services, *model.transientAssistantMessage(),
                                                                    *model.transientAssistantState());
            m_transientAssistant->setObjectName(QStringLiteral("transient-assistant"));
        } else {
            m_transientAssistant->setState(*model.transientAssistantMessage(), *model.transientAssistantState());
        }
        order.append(m_transientAssistant);
    } else {
        delete m_transientAssistant;
        m_transientAssistant = nullptr;
    }
    // Before each step the slots below index already match order, so widgets in the right place
    // are not touched. With B and C in the layout and B, C, D wanted, only D, whose indexOf() is
    // -1, is inserted, at slot 2.
    for (qsizetype index = 0; index < order.size(); ++index) {
        if (m_messages->indexOf(order.at(index)) == index)
            continue;
        m_messages->removeWidget(order.at(index));
        m_messages->insertWidget(int(index), order.at(index));
    }

    // The name tells what a click would do now, and the update() below repaints the symbol to
    // match.
    static_cast<PanelActionControl*>(m_zoom)->setAccessibleName(
        L10n::text(model.isZoomed() ? QStringLiteral(L10N_MARK("还原窗口")) : QStringLiteral(L10N_MARK("放大窗口"))));
    m_zoom->update();

    // Pinning: a new token always; new notes or transient changes only when at the bottom.
    const QString key = transientHistoryKey();
    // Counts all notes and not the rendered ones, whose number stays at 40 once the limit is
    // reached: going from 40 to 41 notes would otherwise go unnoticed. The initial count of -1
    // makes the first refresh a change.
    const bool contentChanged = all.size() != m_lastNoteCount || key != m_lastTransientKey;
    m_lastNoteCount = all.size();
    m_lastTransientKey = key;
    // Only a difference matters, not the direction. m_lastToken starts at 0, so a token still at 0
    // pins nothing here; showEvent() does the first scroll.
    if (model.historyScrollToBottomToken() != m_lastToken) {
        m_lastToken = model.historyScrollToBottomToken();
        m_controller.model().historyIsNearBottom = true;
        setNearBottom(true);
        m_services.log(QStringLiteral("aiChatPanel historyPin applying token=%1").arg(m_lastToken));
        scrollToBottom(true, false);
        m_observer->update(m_lastToken);
    } else if (contentChanged && m_historyIsNearBottom) {
        scrollToBottom(false, false);
    }
}

void ChatPanelView::retranslate()
{
    m_emptyTitle->setText(L10n::text(QStringLiteral(L10N_MARK("现在可以直接跟 AI 聊。"))));
    m_emptyTitle->setAccessibleName(m_emptyTitle->text());
    // Both callbacks are optional. Without the text there is no shortcut to show; without the
    // second one the shortcut counts as pressable.
    const QString shortcut = m_services.assistantShortcutText ? m_services.assistantShortcutText() : QString();
    const bool pressable = !m_services.assistantShortcutPressable || m_services.assistantShortcutPressable();
    ChatViewStyle::setPlainText(
        m_emptyText, pressable ? L10n::format(QStringLiteral(L10N_MARK("这里会保留 AI assistant 的聊天记录。你可以直接输入，也可以按 {0} "
                                                                       "发起一轮带屏幕上下文的语音对话。")),
                                              shortcut)
                               : L10n::text(QStringLiteral(L10N_MARK("这里会保留 AI assistant 的聊天记录。你可以直接输入。"))));
    ChatViewStyle::setPlainText(m_hotKeyHint, shortcut);
    m_hotKeyHint->setVisible(!shortcut.isEmpty());
    for (PanelActionControl* button : std::as_const(m_headerButtons)) {
        // For example "aiChat.header.最小化" loses its first 14 characters and leaves the key "最小化".
        const QString help = button->logLabel().mid(QStringLiteral("aiChat.header.").size());
        button->setAccessibleName(L10n::text(help));
    }
    m_scrollToLatest->setAccessibleName(L10n::text(QStringLiteral(L10N_MARK("回到最新消息"))));
    for (ChatMessageBubble* bubble : std::as_const(m_bubbles))
        bubble->retranslate();
    if (m_transientAssistant)
        m_transientAssistant->retranslate();
    // Has to come last: the loop above gave the zoom button its unzoomed name, and refresh() puts
    // the right one back if the panel is zoomed.
    refresh();
}

// Nothing moves during the call itself. The first scroll is queued with no delay, and
// retryAfterLayout adds three later ones, because the scroll range can still grow while new
// bubbles are laid out.
void ChatPanelView::scrollToBottom(bool retryAfterLayout, bool animated)
{
    // Turns a callback that runs after the view is gone into a no-op.
    QPointer<ChatPanelView> self(this);
    const auto scroll = [self](bool animate) {
        if (!self)
            return;
        QScrollBar* bar = self->m_scroll->verticalScrollBar();
        // A running animation would overwrite the new position with its next step. One that has
        // finished deleted itself, which leaves this pointer null.
        if (self->m_scrollAnimation)
            delete self->m_scrollAnimation.data();
        if (!animate) {
            bar->setValue(bar->maximum());
            return;
        }
        // Without a start value the animation begins at the bar's current position.
        auto* animation = new QPropertyAnimation(bar, "value", self);
        animation->setDuration(180);
        animation->setEasingCurve(QEasingCurve::OutCubic);
        animation->setEndValue(bar->maximum());
        self->m_scrollAnimation = animation;
        animation->start(QAbstractAnimation::DeleteWhenStopped);
    };
    MainTimers& timers = m_services.mainTimers();
    // References are fine for this lambda, as it is used only within the call. The timer callback
    // inside outlives the call and therefore copies what it needs.
    const auto schedule = [&](int delay, bool animate) {
        ++m_pendingScrolls;
        timers.after(std::chrono::milliseconds(delay), this, [self, scroll, animate] {
            if (!self)
                return;
            // Lowered just before the scroll runs; from there m_scrollAnimation takes over the
            // guard in positionChanged() if the scroll is animated. With retries the count goes
            // from 4 to 0 over 360 ms.
            --self->m_pendingScrolls;
            scroll(animate);
        });
    };
    schedule(0, animated);
    if (!retryAfterLayout)
        return;
    for (const int delay : {60, 180, 360})
        schedule(delay, false);
}

void ChatPanelView::positionChanged(bool nearBottom, double distance, double viewportHeight)
{
    // Content that grew under a list about to be scrolled down is not the user leaving the
    // bottom: the scroll reports again once it has run.
    if (!nearBottom && (m_pendingScrolls > 0 || m_scrollAnimation))
        return;
    // Written before the early return, so the model is brought up to date even if the view's own
    // flag already agrees.
    m_controller.model().historyIsNearBottom = nearBottom;
    if (nearBottom == m_historyIsNearBottom)
        return;
    setNearBottom(nearBottom);
    m_services.log(QStringLiteral("aiChatPanel historyPosition nearBottom=%1 distance=%2 viewportHeight=%3 source=appKit")
                       .arg(boolText(nearBottom), QString::asprintf("%.1f", distance),
                            QString::asprintf("%.1f", viewportHeight)));
}

// Sets the flag that refresh() uses for pinning and starts the button's transition. The model is
// not touched, so callers that force the position also write its historyIsNearBottom.
void ChatPanelView::setNearBottom(bool nearBottom)
{
    m_historyIsNearBottom = nearBottom;
    // A button on its way out takes no more clicks.
    m_scrollToLatest->setAttribute(Qt::WA_TransparentForMouseEvents, nearBottom);
    // Coming in, the button must be placed and shown before it can animate. Going out, it stays
    // visible until the transition reaches 0 and hides it.
    if (!nearBottom) {
        placeScrollToLatest();
        m_scrollToLatest->raise();
        m_scrollToLatest->show();
    }
    moveScrollToLatestTowards(nearBottom ? 0 : 1);
}

// A reversal carries on from the current presence: a button at 0.4 on its way out goes from 0.4 to
// 1, without jumping to 0 first.
void ChatPanelView::moveScrollToLatestTowards(double presence)
{
    if (m_scrollToLatestTransition)
        delete m_scrollToLatestTransition.data();
    const auto apply = [this](double value) {
        m_scrollToLatestPresence = value;
        m_scrollToLatest->update();
        if (value == 0)
            m_scrollToLatest->hide();
    };
    const bool reduceMotion = m_services.reduceMotion && m_services.reduceMotion();
    // Jumps to the end value if there is nothing to animate or nobody would see it. apply() still
    // runs when the value is unchanged, so a presence of 0 leaves the button hidden.
    if (presence == m_scrollToLatestPresence || reduceMotion || !isVisible()) {
        apply(presence);
        return;
    }
    // Ease-out over 0.14 s; Qt's animation clock runs only while a transition does.
    auto* transition = new QVariantAnimation(this);
    transition->setStartValue(m_scrollToLatestPresence);
    transition->setEndValue(presence);
    transition->setDuration(140);
    transition->setEasingCurve(QEasingCurve::OutQuad);
    connect(transition, &QVariantAnimation::valueChanged, this, [apply](const QVariant& value) {
        apply(value.toDouble());
    });
    m_scrollToLatestTransition = transition;
    transition->start(QAbstractAnimation::DeleteWhenStopped);
}

void ChatPanelView::placeScrollToLatest()
{
    // Coordinates are those of m_historyArea. In an area of 360 by 600 the 36 by 40 button lands
    // at (162, 554), its lower edge 6 above the area's.
    m_scrollToLatest->move((m_historyArea->width() - m_scrollToLatest->width()) / 2,
                           m_historyArea->height() - m_scrollToLatest->height() - 10 + 4);
}

bool ChatPanelView::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_historyArea && event->type() == QEvent::Resize) {
        placeScrollToLatest();
        const double width = messageWidth();
        // The stored width is -1 until showEvent() has measured it, so earlier resizes only move
        // the button. Height changes leave the width equal and cause no refresh.
        if (m_lastContentWidth >= 0 && width != m_lastContentWidth) {
            m_services.log(QStringLiteral("aiChatPanel historyContentWidth=%1 source=geometryChange")
                               .arg(QString::asprintf("%.1f", width)));
            m_lastContentWidth = width;
            refresh();
        }
    }
    // The event is passed on, so the area still handles its own resize.
    return QWidget::eventFilter(watched, event);
}

void ChatPanelView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    m_services.log(QStringLiteral("aiChatPanel composer appeared"));
    m_lastContentWidth = messageWidth();
    m_services.log(QStringLiteral("aiChatPanel historyContentWidth=%1 source=geometry")
                       .arg(QString::asprintf("%.1f", m_lastContentWidth)));
    refresh();
    // Each show returns to the newest message, wherever the list stood when the panel was hidden.
    m_controller.model().historyIsNearBottom = true;
    setNearBottom(true);
    scrollToBottom(true, false);
    m_observer->update(m_controller.model().historyScrollToBottomToken());
}

void ChatPanelView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
}

void ChatPanelView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // A pen 1 wide is centred on its path, so the half-pixel inset keeps it inside: at a width of
    // 360 the path runs from 0.5 to 359.5 and the stroke covers 0 to 360.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(QPen(ChatViewStyle::primary(this, 0.08), 1));
    painter.setBrush(palette().color(QPalette::Window));
    painter.drawRoundedRect(box, 22, 22);
}
