/*
 * Builds the chat panel's input bar and turns what the user typed and attached into a request. The
 * draft, attachments, status and send count live in the panel's model; the bar writes to it and
 * redraws itself in refresh() whenever the model signals a change. Button clicks and the text
 * view's signals lead to the controller or to send(), which empties the draft, raises the count of
 * sends in flight and starts a coroutine that hands the count back at the end. The painting
 * helpers at the top draw the box, the button symbols and the fallback thumbnails.
 */
#include "chat/panel/ChatComposerBar.h"

#include "chat/panel/ChatComposerTextEdit.h"
#include "chat/panel/ChatPanelController.h"
#include "configuration/InterfaceLanguagePreferences.h"
#include "configuration/L10n.h"
#include "configuration/L10nFill.h"
#include "diagnostics/AppLogger.h"
#include "hud/PanelActionControl.h"

#include <QApplication>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace {

constexpr int attachmentLimit = ChatPanelController::maximumAttachmentCount;
constexpr int thumbnailSize = 52;

// The composer box: its frame follows whether the text view is being edited.
class ComposerBox final : public QWidget {
public:
    using QWidget::QWidget;
    // Setting this does not repaint; whoever changes it must call update() as well.
    bool focused = false;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QColor accent = palette().color(QPalette::Highlight);
        QColor stroke = focused ? accent : palette().color(QPalette::PlaceholderText);
        stroke.setAlphaF(focused ? 0.72 : 0.16);
        const double width = focused ? 1.5 : 1;
        // Inset by half the pen width, so the whole stroke stays within the widget: a 1.5 pen
        // moves each edge in by 0.75.
        const QRectF box = QRectF(rect()).adjusted(width / 2, width / 2, -width / 2, -width / 2);
        painter.setPen(Qt::NoPen);
        painter.setBrush(palette().color(QPalette::Window));
        painter.drawRoundedRect(box, 14, 14);
        if (focused) {
            QColor tint = accent;
            tint.setAlphaF(0.055);
            painter.setBrush(tint);
            painter.drawRoundedRect(box, 14, 14);
        }
        painter.setPen(QPen(stroke, width));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(box, 14, 14);
    }
};

// Centres a 26 by 26 box in the bounds and hands the symbol the 14 by 14 square inside it. The pen
// and the empty brush are set before the call, so a symbol only needs to add its shapes.
void paintSymbolButton(QPainter& painter, const QRectF& bounds, bool hovered, const std::function<void(QPainter&, const QRectF&)>& symbol)
{
    const QRectF box(bounds.center() - QPointF(13, 13), QSizeF(26, 26));
    QColor primary = QApplication::palette().color(QPalette::WindowText);
    if (hovered) {
        QColor back = primary;
        back.setAlphaF(0.07);
        painter.setPen(Qt::NoPen);
        painter.setBrush(back);
        painter.drawRoundedRect(box, 7, 7);
    }
    primary.setAlphaF(hovered ? 0.76 : 0.48);
    painter.setPen(QPen(primary, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    symbol(painter, box.adjusted(6, 6, -6, -6));
}

// A viewfinder: four corners around a dot.
void viewfinder(QPainter& painter, const QRectF& r)
{
    // Each arm is 0.3 of the width, 4.2 in a 14 wide box; the signs below turn both arms of a
    // corner towards the centre.
    const double l = r.width() * 0.3;
    QPainterPath path;
    for (const QPointF& corner : {r.topLeft(), r.topRight(), r.bottomRight(), r.bottomLeft()}) {
        const double dx = corner.x() < r.center().x() ? l : -l;
        const double dy = corner.y() < r.center().y() ? l : -l;
        path.moveTo(corner + QPointF(dx, 0));
        path.lineTo(corner);
        path.lineTo(corner + QPointF(0, dy));
    }
    painter.drawPath(path);
    painter.drawEllipse(r.center(), r.width() * 0.16, r.width() * 0.16);
}

// Two photos, one behind the other.
void photos(QPainter& painter, const QRectF& r)
{
    const QRectF front(r.left(), r.top() + r.height() * 0.25, r.width() * 0.8, r.height() * 0.75);
    painter.drawRoundedRect(front, 2, 2);
    // Shapes are not filled, so a full second rectangle would show through the front one. Only the
    // edges that stick out above and to the right are drawn.
    QPainterPath back;
    back.moveTo(r.left() + r.width() * 0.2, front.top());
    back.lineTo(r.left() + r.width() * 0.2, r.top());
    back.lineTo(r.right(), r.top());
    back.lineTo(r.right(), front.bottom() - r.height() * 0.25);
    back.lineTo(front.right(), front.bottom() - r.height() * 0.25);
    painter.drawPath(back);
}

// The fallback when no thumbnail service is given: a picture with no way to remove it. An image
// that cannot be read leaves an empty label of the same size, so the row keeps one entry per
// attachment. The label has no parent until a layout takes it in.
QWidget* plainThumbnail(const QUrl& url, int size)
{
    auto* label = new QLabel;
    label->setTextFormat(Qt::PlainText);
    label->setFixedSize(size, size);
    label->setAccessibleName(url.fileName());
    QImageReader reader(url.toLocalFile());
    // Scales while decoding, to the smallest size that covers the square. A 400 by 200 image
    // becomes 104 by 52 for a size of 52, and the copy below keeps its left 52 columns.
    reader.setScaledSize(reader.size().scaled(size, size, Qt::KeepAspectRatioByExpanding));
    const QImage image = reader.read();
    if (!image.isNull())
        label->setPixmap(QPixmap::fromImage(image).copy(QRect(QPoint(0, 0), QSize(size, size))));
    return label;
}

// The arguments are taken by value because they must live in the coroutine across the wait, when
// the caller's variables are gone. The controller may be destroyed meanwhile, hence the guarded
// pointer, tested only after the wait. Without a submit function the count is still handed back.
QCoro::Task<> runSend(std::function<QCoro::Task<>(QString, QList<QUrl>)> submit, QPointer<ChatPanelController> controller,
                      QString prompt, QList<QUrl> images)
{
    if (submit)
        co_await submit(prompt, images);
    // Every send ends its count once its turn has ended, whatever became of it.
    if (controller)
        controller->finishSending();
}

} // namespace

ChatComposerBar::ChatComposerBar(ChatPanelController& controller, Services services, QWidget* parent)
    : QWidget(parent)
    , m_controller(controller)
    , m_services(std::move(services))
    , m_composer(new ChatComposerTextEdit)
    , m_box(new ComposerBox)
    , m_attachmentRow(new QWidget)
    , m_thumbnails(new QHBoxLayout)
    , m_counter(new QLabel)
    , m_status(new QLabel)
{
    setObjectName(QStringLiteral("chatComposerBar"));
    setAutoFillBackground(true);
    ChatPanelModel& model = controller.model();

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 6, 10, 10);
    layout->setSpacing(8);

    // The attachment row: thumbnails sideways, then the counter.
    auto* row = new QHBoxLayout(m_attachmentRow);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    auto* strip = new QWidget;
    m_thumbnails->setParent(nullptr);
    strip->setLayout(m_thumbnails);
    m_thumbnails->setContentsMargins(0, 0, 0, 0);
    m_thumbnails->setSpacing(8);
    // This stretch stays the last item for good: it pushes the thumbnails to the left, and
    // rebuildAttachmentRow() relies on it being the one item left over.
    m_thumbnails->addStretch();
    auto* scroll = new QScrollArea;
    scroll->setWidget(strip);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setFixedHeight(thumbnailSize + 10);
    row->addWidget(scroll, 1);
    m_counter->setObjectName(QStringLiteral("chatAttachmentCounter"));
    m_counter->setTextFormat(Qt::PlainText);
    QFont counterFont = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    counterFont.setPixelSize(11);
    counterFont.setWeight(QFont::DemiBold);
    m_counter->setFont(counterFont);
    row->addWidget(m_counter);
    layout->addWidget(m_attachmentRow);

    m_status->setObjectName(QStringLiteral("chatStatus"));
    m_status->setTextFormat(Qt::PlainText);
    m_status->setWordWrap(true);
    QFont statusFont = m_status->font();
    statusFont.setPixelSize(12);
    statusFont.setWeight(QFont::Medium);
    m_status->setFont(statusFont);
    layout->addWidget(m_status);

    // The composer box: the text view, then its button row.
    auto* boxLayout = new QVBoxLayout(m_box);
    boxLayout->setContentsMargins(0, 6, 0, 0);
    boxLayout->setSpacing(0);
    m_composer->setFixedHeight(42);
    m_composer->setLogger(&controller.logger());
    m_composer->setPlaceholder(QStringLiteral(L10N_MARK("直接问 AI…")));
    m_composer->canRestoreFocus = controller.composerFocusRestorationGuard();
    boxLayout->addWidget(m_composer);
    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(7, 0, 7, 7);
    buttons->setSpacing(2);
    m_screenshotButton = makeButton(
        QStringLiteral("aiChat.captureAttachment"), QStringLiteral(L10N_MARK("截取图片")), screenshotHelp(),
        [this] {
            // Without a current store the click does nothing. The callback is empty because the
            // bar takes its state from the model, not from the task's result.
            if (AssistantStore* store = m_controller.currentStore())
                QCoro::connect(m_controller.captureScreenshotAttachment(*store), this, [] {});
        },
        &m_screenshotHovered, [this](QPainter& painter, const QRectF& box) {
            paintSymbolButton(painter, box, m_screenshotHovered, viewfinder);
        });
    m_pickerButton = makeButton(
        QStringLiteral("aiChat.chooseAttachment"), QStringLiteral(L10N_MARK("选择图片")), QString(),
        [this] { m_controller.chooseManualAttachments(); }, &m_pickerHovered,
        [this](QPainter& painter, const QRectF& box) { paintSymbolButton(painter, box, m_pickerHovered, photos); });
    m_sendButton = makeButton(
        QStringLiteral("aiChat.sendButton"), QStringLiteral(L10N_MARK("发送")), QString(), [this] { send(); },
        &m_sendHovered, [this](QPainter& painter, const QRectF& bounds) { paintSendButton(painter, bounds); });
    for (PanelActionControl* button : {m_screenshotButton, m_pickerButton})
        button->setFixedSize(26, 26);
    m_sendButton->setFixedSize(27, 27);
    buttons->addWidget(m_screenshotButton);
    buttons->addWidget(m_pickerButton);
    buttons->addStretch(1);
    buttons->addSpacing(8);
    buttons->addWidget(m_sendButton);
    boxLayout->addLayout(buttons);
    layout->addWidget(m_box);

    connect(m_composer, &ChatComposerTextEdit::submitted, this, [this] {
        m_controller.logger().log([] { return QStringLiteral("panelAction textSubmit label=aiChat.submit"); });
        send();
    });
    // The box has no link to the text view, so its flag is set and its repaint requested here. The
    // cast holds because the constructor creates m_box as a ComposerBox.
    connect(m_composer, &ChatComposerTextEdit::focusChanged, this, [this](bool focused) {
        m_isInputFocused = focused;
        static_cast<ComposerBox*>(m_box)->focused = focused;
        m_box->update();
        m_controller.model().setIsComposerFocused(focused);
    });
    connect(m_composer, &ChatComposerTextEdit::pasteRequested, this, [this] {
        QCoro::connect(m_controller.pasteIntoComposer(), this, [] {});
    });
    connect(&model, &ChatPanelModel::changed, this, &ChatComposerBar::refresh);
    // The status is translated only when shown, so a language switch needs a refresh even though
    // the model has not changed.
    connect(&InterfaceLanguagePreferences::shared(), &InterfaceLanguagePreferences::resolvedLanguageChanged, this,
            &ChatComposerBar::refresh);
    // Comes last, since it touches the three buttons, which have no value until they are made
    // above.
    refresh();
}

// Fits a two-argument face to the control's four-argument painter, dropping the two flags; a face
// that cares about hovering reads the bool behind the pointer instead. That pointer is kept for
// the control's lifetime, so it must point to a member of the bar, never to a local variable. No
// parent is passed, so the caller has to put the button into a layout.
PanelActionControl* ChatComposerBar::makeButton(const QString& logLabel, const QString& accessibilityLabel,
                                                const QString& helpText, std::function<void()> action, bool* hovered,
                                                std::function<void(QPainter&, const QRectF&)> face)
{
    // The bar owns its buttons: their callbacks never outlive it.
    return new PanelActionControl(
        logLabel, accessibilityLabel, helpText, std::move(action), [hovered](bool value) { *hovered = value; },
        [face = std::move(face)](QPainter& painter, const QRectF& box, bool, bool) { face(painter, box); });
}

// The fill depends on canSend() and the ring on the number of sends in flight, independently: with
// an empty draft and a request running, the circle is pale and still has its ring.
void ChatComposerBar::paintSendButton(QPainter& painter, const QRectF& bounds) const
{
    const QRectF circle(bounds.center() - QPointF(13.5, 13.5), QSizeF(27, 27));
    QColor fill = QApplication::palette().color(QPalette::Highlight);
    if (canSend()) {
        fill.setAlphaF(m_sendHovered ? 0.88 : 1.0);
    } else {
        fill = QApplication::palette().color(QPalette::PlaceholderText);
        fill.setAlphaF(0.28);
    }
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawEllipse(circle);
    // An arrow up; a ring around it while a request is in flight.
    painter.setPen(QPen(Qt::white, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    const QPointF c = circle.center();
    painter.drawLine(c + QPointF(0, 5), c + QPointF(0, -5));
    painter.drawPolyline(QPolygonF({c + QPointF(-4, -1), c + QPointF(0, -5), c + QPointF(4, -1)}));
    if (m_controller.model().activeSendCount() > 0) {
        painter.setPen(QPen(Qt::white, 1.2));
        painter.drawEllipse(c, 9.5, 9.5);
    }
}

// Sends in flight play no part here, which is what allows them to overlap. A draft of spaces alone
// counts as empty, but one attached image is enough.
bool ChatComposerBar::canSend() const
{
    const ChatPanelModel& model = m_controller.model();
    return !model.draftText().trimmed().isEmpty() || !model.pendingAttachmentURLs().isEmpty();
}

// Stricter than canSend(): while a send is running, text can still be sent but these two buttons
// add no images.
bool ChatComposerBar::attachmentControlsDisabled() const
{
    const ChatPanelModel& model = m_controller.model();
    return model.isSending() || model.isPickingAttachment() || model.pendingAttachmentURLs().size() >= attachmentLimit;
}

// Without the shortcut service an empty string is filled in.
QString ChatComposerBar::screenshotHelp() const
{
    // Kept in Chinese: the control translates it, again after a language switch.
    const QString shortcut = m_services.screenshotShortcutText ? m_services.screenshotShortcutText() : QString();
    return L10n::fill(QStringLiteral(L10N_MARK("部分截屏（{0}）")), shortcut);
}

void ChatComposerBar::shortcutsChanged()
{
    m_screenshotButton->setHelpText(screenshotHelp());
}

// Copies the model's state into the widgets. It runs on each change signal, so it must not write
// to the model, or it could trigger itself again.
void ChatComposerBar::refresh()
{
    const ChatPanelModel& model = m_controller.model();
    // Thumbnails mean decoding images, so they are rebuilt only when the list differs, not for
    // each change of draft or status.
    if (model.pendingAttachmentURLs() != m_shownAttachments)
        rebuildAttachmentRow();
    m_attachmentRow->setVisible(!m_shownAttachments.isEmpty());
    m_counter->setText(QStringLiteral("%1/%2").arg(m_shownAttachments.size()).arg(attachmentLimit));
    const QString status = model.status().value_or(QString());
    m_status->setText(L10n::message(status));
    m_status->setVisible(!status.isEmpty());
    const bool disabled = attachmentControlsDisabled();
    m_screenshotButton->setEnabled(!disabled);
    m_pickerButton->setEnabled(!disabled);
    m_sendButton->setEnabled(canSend());
    // The enabled state may be unchanged while the send count is not, and the ring depends on that
    // count.
    m_sendButton->update();
}

// Replaces the whole row instead of patching it, then remembers the list so that refresh() can
// tell when it is out of date.
void ChatComposerBar::rebuildAttachmentRow()
{
    // Stops at one item to spare the trailing stretch.
    while (m_thumbnails->count() > 1) {
        QLayoutItem* item = m_thumbnails->takeAt(0);
        // Deletion is deferred because this can run from within a thumbnail's own remove callback,
        // when the removal changes the model and so leads back here. Deleting the layout item does
        // not delete its widget.
        if (item->widget())
            item->widget()->deleteLater();
        delete item;
    }
    m_shownAttachments = m_controller.model().pendingAttachmentURLs();
    int index = 0;
    for (const QUrl& url : m_shownAttachments) {
        // The callback holds its own copy of the URL and a guarded pointer, so it stays valid
        // after the list changes or the controller is gone.
        QPointer<ChatPanelController> controller(&m_controller);
        auto remove = [controller, url] {
            if (controller)
                controller->removeManualAttachment(url);
        };
        QWidget* thumbnail = m_services.makeThumbnail ? m_services.makeThumbnail(url, thumbnailSize, remove)
                                                      : plainThumbnail(url, thumbnailSize);
        // Inserting at a rising index keeps the order of the attachments and leaves the stretch
        // behind them.
        m_thumbnails->insertWidget(index++, thumbnail);
    }
}

// The order matters: read the draft and images, clear them, raise the count, then start the
// request. Clearing first would lose what is to be sent.
void ChatComposerBar::send()
{
    ChatPanelModel& model = m_controller.model();
    QString prompt = model.draftText().trimmed();
    const QList<QUrl> attachments = model.pendingAttachmentURLs();
    // Return arrives here without passing the send button's enabled state, so the empty case has
    // to be caught again. Images without text get a standard prompt.
    if (prompt.isEmpty()) {
        if (attachments.isEmpty())
            return;
        prompt = QStringLiteral(L10N_MARK("请分析这些图片。"));
    }
    model.setDraftText(QString());
    model.setPendingAttachmentURLs({});
    m_controller.endPromptHistoryBrowsing();
    const int count = model.activeSendCount() + 1;
    model.setActiveSendCount(count);
    model.setIsSending(count > 0);
    model.setTransientAttachmentURLs(attachments);
    // The first send shows the plain thinking text; a second one started while it runs makes the
    // count 2 and shows the text with the number.
    model.setStatus(count < 2 ? QStringLiteral(L10N_MARK("AI 正在思考..."))
                              : L10n::fill(QStringLiteral(L10N_MARK("AI 正在处理中（当前 {0} 条）...")),
                                           QString::number(count)));
    // Only the lengths and counts are logged, not the prompt itself.
    m_controller.logger().log([&] {
        return QStringLiteral("aiChat send promptLength=%1 attachments=%2 activeSends=%3")
            .arg(prompt.size())
            .arg(attachments.size())
            .arg(count);
    });
    // The count has to be raised before this, because the coroutine starts at once and, with no
    // submit function, calls finishSending() before this statement ends. The controller is the
    // context here, not the bar, as the turn belongs to the panel.
    QCoro::connect(runSend(m_services.submit, QPointer<ChatPanelController>(&m_controller), prompt, attachments),
                   &m_controller, [] {});
}
