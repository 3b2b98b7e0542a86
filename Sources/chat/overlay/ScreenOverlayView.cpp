/*
 * Draws the overlay panel and the pulsing frame that points at a target. The panel view builds
 * three stacked pages once, then refills them from the model whenever it emits a change or the
 * interface language switches. Its controls call the controller, and whatever that changes in the
 * model comes back through the same signal. The view also paints the white rounded background and,
 * where no compositing manager runs, cuts the window itself to that shape. The target highlight is
 * a separate widget that needs only its own animation.
 */
#include "chat/overlay/ScreenOverlayView.h"

#include "chat/overlay/OverlayCopyButton.h"
#include "chat/overlay/ScreenOverlayController.h"
#include "configuration/InterfaceLanguagePreferences.h"
#include "configuration/L10n.h"
#include "hud/HudSymbols.h"
#include "platform/linux/x11/X11WindowDesktops.h"
#include "hud/PanelActionControl.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QScrollArea>
#include <QStackedLayout>
#include <QVBoxLayout>
#include <QVariantAnimation>

namespace {

// Builds a wrapped, top-left aligned label in translucent black; an opacity of 0.86 becomes an
// alpha of 219. A null parent is meant for labels handed to scrolling(), which gives them an
// owner.
QLabel* textLabel(QWidget* parent, int pixels, QFont::Weight weight, double opacity, bool selectable)
{
    auto* label = new QLabel(parent);
    // Replies, dictated text and prompts come from outside: a rich-text label would load
    // `<img src=…>` from disk.
    label->setTextFormat(Qt::PlainText);
    label->setOpenExternalLinks(false);
    QFont font = label->font();
    font.setPixelSize(pixels);
    font.setWeight(weight);
    label->setFont(font);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->setStyleSheet(QStringLiteral("color: rgba(0,0,0,%1); background: transparent;").arg(int(opacity * 255)));
    if (selectable)
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

// Wraps content so that it scrolls vertically only. The area takes ownership of the content and
// resizes it to the viewport's width, which is what makes a word-wrapped label break its lines
// instead of running off to the side. Area and viewport stay unfilled so that the view's painted
// background shows through.
QScrollArea* scrolling(QWidget* parent, QWidget* content)
{
    auto* area = new QScrollArea(parent);
    area->setFrameShape(QFrame::NoFrame);
    area->setWidgetResizable(true);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area->setStyleSheet(QStringLiteral("background: transparent;"));
    area->viewport()->setAutoFillBackground(false);
    area->setWidget(content);
    return area;
}

// The pin's colour while pinned; the header bar repeats the same blue in its style sheet.
const QColor accent(0, 122, 255);

} // namespace

// Builds every page up front. Pages must be added in the order card, reply toast, following toast,
// because refresh() uses the Layout value as the page index.
ScreenOverlayView::ScreenOverlayView(ScreenOverlayController& controller, ScreenOverlayModel& model, QWidget* parent)
    : QWidget(parent)
    , m_controller(controller)
    , m_model(model)
{
    setAttribute(Qt::WA_TranslucentBackground);
    m_pages = new QStackedLayout(this);

    // Result card.
    m_card = new QWidget(this);
    auto* card = new QVBoxLayout(m_card);
    card->setContentsMargins(18, 18, 18, 18);
    card->setSpacing(14);
    auto* header = new QHBoxLayout;
    header->setSpacing(10);
    auto* bar = new QWidget(m_card);
    bar->setFixedSize(4, 24);
    bar->setStyleSheet(QStringLiteral("background: rgb(0,122,255); border-radius: 2px;"));
    header->addWidget(bar, 0, Qt::AlignTop);
    m_prompt = textLabel(m_card, 16, QFont::DemiBold, 0.86, true);
    // Caps the prompt at 44 pixels, so a long one is cut off instead of squeezing the answer below
    // it.
    m_prompt->setMaximumHeight(2 * 22);
    header->addWidget(m_prompt, 1);
    // The controls' callbacks capture these plain pointers, so the controller and the model must
    // outlive the view's controls.
    ScreenOverlayController* owner = &m_controller;
    ScreenOverlayModel* state = &m_model;
    // The drawing callback asks the model for the pinned state at each paint: a filled accent pin
    // when pinned, a grey outline otherwise. No widget property changes with that state, so
    // refresh() has to request the repaint.
    m_pin = new PanelActionControl(QStringLiteral("screenOverlay.pin"), QStringLiteral(L10N_MARK("固定浮窗")), QString(),
        [owner] { owner->togglePinnedFromUI(); }, {},
        [state](QPainter& painter, const QRectF& box, bool, bool) {
            const QColor ink = state->isPinned() ? accent : QColor::fromRgbF(0, 0, 0, 0.45f);
            painter.setPen(QPen(ink, 1.6, Qt::SolidLine, Qt::RoundCap));
            painter.setBrush(state->isPinned() ? ink : Qt::transparent);
            const QPointF c = box.center();
            painter.drawEllipse(QPointF(c.x(), c.y() - 3), 3.5, 3.5);
            painter.drawLine(QPointF(c.x(), c.y() + 0.5), QPointF(c.x(), c.y() + 7));
        },
        m_card);
    m_pin->setFixedSize(26, 26);
    header->addWidget(m_pin, 0, Qt::AlignTop);
    m_close = new PanelActionControl(QStringLiteral("screenOverlay.dismiss"), QStringLiteral(L10N_MARK("关闭")), QString(),
        [owner] { owner->closeFromUI(); }, {},
        [](QPainter& painter, const QRectF& box, bool, bool) {
            HudSymbols::xMark(painter, box, 10, 1.8, QColor::fromRgbF(0, 0, 0, 0.45f));
        },
        m_card);
    m_close->setFixedSize(26, 26);
    header->addWidget(m_close, 0, Qt::AlignTop);
    card->addLayout(header);

    m_loadingBody = new QWidget(m_card);
    auto* loading = new QVBoxLayout(m_loadingBody);
    loading->setContentsMargins(0, 0, 0, 0);
    loading->setSpacing(12);
    m_loadingText = textLabel(m_loadingBody, 15, QFont::Normal, 0.68, false);
    loading->addWidget(m_loadingText);
    auto* progress = new QProgressBar(m_loadingBody);
    // An empty range turns the bar into a busy indicator, as there is no measurable progress to
    // show.
    progress->setRange(0, 0);
    progress->setTextVisible(false);
    progress->setFixedHeight(4);
    loading->addWidget(progress);
    loading->addStretch();
    card->addWidget(m_loadingBody, 1);

    m_resultBody = new QWidget(m_card);
    auto* result = new QVBoxLayout(m_resultBody);
    result->setContentsMargins(0, 0, 0, 0);
    result->setSpacing(10);
    m_resultText = textLabel(nullptr, 16, QFont::Normal, 0.86, true);
    result->addWidget(scrolling(m_resultBody, m_resultText), 1);
    auto* copyRow = new QHBoxLayout;
    copyRow->addStretch();
    m_copy = new OverlayCopyButton({.help = QStringLiteral(L10N_MARK("复制回答")), .action = [owner] { return owner->copyResultFromUI(); }},
                                   m_controller.pasteboard(), m_controller.timers(), m_resultBody);
    copyRow->addWidget(m_copy);
    result->addLayout(copyRow);
    card->addWidget(m_resultBody, 1);
    m_pages->addWidget(m_card);

    // Reply toast.
    auto* reply = new QWidget(this);
    auto* replyLayout = new QVBoxLayout(reply);
    replyLayout->setContentsMargins(14, 12, 14, 12);
    m_replyText = textLabel(reply, 14, QFont::Normal, 0.88, false);
    replyLayout->addWidget(m_replyText, 1);
    m_pages->addWidget(reply);

    // The toast that follows the input.
    m_echo = new QWidget(this);
    auto* echo = new QHBoxLayout(m_echo);
    echo->setContentsMargins(14, 12, 14, 12);
    echo->setSpacing(8);
    // Unlike the reply toast, this one can be selected, scrolled and closed by hand.
    m_echoText = textLabel(nullptr, 14, QFont::Normal, 0.88, true);
    echo->addWidget(scrolling(m_echo, m_echoText), 1);
    m_echoClose = new PanelActionControl(QStringLiteral("translationEcho.close"), QStringLiteral(L10N_MARK("关闭原文回显")),
        QStringLiteral(L10N_MARK("关闭原文回显")), [owner] { owner->closeFromUI(); }, {},
        [](QPainter& painter, const QRectF& box, bool, bool) {
            HudSymbols::xMark(painter, box, 8, 1.5, QColor::fromRgbF(0, 0, 0, 0.5f));
        },
        m_echo);
    m_echoClose->setFixedSize(16, 18);
    echo->addWidget(m_echoClose, 0, Qt::AlignTop);
    m_pages->addWidget(m_echo);

    // Connected directly to refresh(), which therefore runs once for each field that really
    // changes, since the model stays silent when a setter repeats the current value.
    connect(&m_model, &ScreenOverlayModel::changed, this, &ScreenOverlayView::refresh);
    connect(&InterfaceLanguagePreferences::shared(), &InterfaceLanguagePreferences::resolvedLanguageChanged, this,
            &ScreenOverlayView::refresh);
    // The signals report later changes only, so the model's present state has to be loaded here.
    refresh();
}

// The echo id counts only while the compact flag is set; an id left in the model with the flag off
// still gives the result card.
ScreenOverlayView::Layout ScreenOverlayView::layout() const
{
    if (!m_model.isCompactReplyToast())
        return Layout::resultCard;
    return m_model.translationEchoID() ? Layout::followingToast : Layout::replyToast;
}

// Reloads all pages from the model, the hidden ones included. Setting up one overlay can call this
// several times with fields only partly updated; that works because nothing is kept from an
// earlier run and the last one sees the final state.
void ScreenOverlayView::refresh()
{
    const Layout shown = layout();
    m_pages->setCurrentIndex(int(shown));
    m_prompt->setText(m_model.prompt());
    m_pin->setAccessibleName(L10n::text(m_model.isPinned() ? QStringLiteral(L10N_MARK("取消固定浮窗"))
                                                          : QStringLiteral(L10N_MARK("固定浮窗"))));
    const bool loading = m_model.style() == ScreenOverlayModel::Style::loading;
    m_loadingBody->setVisible(loading);
    m_resultBody->setVisible(!loading);
    // Status and error messages go through the translator, whereas a result is shown exactly as it
    // came.
    m_loadingText->setText(L10n::message(m_model.message()));
    const bool error = m_model.style() == ScreenOverlayModel::Style::error;
    m_resultText->setText(error ? L10n::message(m_model.message()) : m_model.message());
    m_copy->setText(m_model.message());
    m_copy->setHelp(error ? QStringLiteral(L10N_MARK("复制错误信息")) : QStringLiteral(L10N_MARK("复制回答")));
    m_replyText->setText(m_model.message());
    m_echoText->setText(m_model.message());
    m_pin->update();
    // The corner radius depends on the layout, so a switch between card and toast needs a new
    // outline even when the size stays the same.
    applyWindowShape();
    update();
}

double ScreenOverlayView::cornerRadius() const
{
    return layout() == Layout::resultCard ? 18 : 8;
}

// Cuts the enclosing window to the rounded outline, or removes an earlier cut when none is needed.
// While the view is its own top-level widget, nothing is done. The outline is computed in the
// view's coordinates and then moved to where the view sits in its window.
void ScreenOverlayView::applyWindowShape()
{
    QWidget* top = window();
    if (top == this)
        return;
    if (!m_shapeWindow) {
        if (!top->mask().isEmpty())
            top->clearMask();
        return;
    }
    top->setMask(X11WindowDesktops::roundedShape(QRectF(rect()), cornerRadius()).translated(mapTo(top, QPoint(0, 0))));
}

void ScreenOverlayView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // See-through corners need a compositing manager on X11. The check is repeated at each show
    // because one may have started or quit since the last.
    m_shapeWindow = X11WindowDesktops::compositingManagerMissing();
    applyWindowShape();
}

void ScreenOverlayView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // A mask has a fixed pixel size; without a new one, a view that grew would stay clipped to its
    // old outline.
    applyWindowShape();
}

void ScreenOverlayView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const double radius = cornerRadius();
    // Half a pixel of inset centres the one-pixel border on whole pixels: in a 300-wide view the
    // path runs from 0.5 to 299.5 and the stroke fills 0 to 300.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(QPen(QColor::fromRgbF(0, 0, 0, 0.07f), 1));
    painter.setBrush(Qt::white);
    painter.drawRoundedRect(box, radius, radius);
}

OverlayTargetHighlightView::OverlayTargetHighlightView(QWidget* parent)
    : QWidget(parent)
{
    setAttribute(Qt::WA_TranslucentBackground);
}

// Starts the pulse at the first show. Later shows return early, otherwise each would add another
// animation driving the same scale.
void OverlayTargetHighlightView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (m_pulse)
        return;
    m_pulse = new QVariantAnimation(this);
    m_pulse->setStartValue(0.985);
    m_pulse->setEndValue(1.02);
    m_pulse->setDuration(800);
    m_pulse->setEasingCurve(QEasingCurve::InOutQuad);
    connect(m_pulse, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        m_scale = value.toDouble();
        update();
    });
    // Forth and back, for ever.
    connect(m_pulse, &QVariantAnimation::finished, this, [this] {
        // The direction is flipped while the animation is stopped, so the restart begins where the
        // last run ended: forward stops at 1.02, backward sets out from 1.02. A full cycle takes
        // 1.6 seconds.
        m_pulse->setDirection(m_pulse->direction() == QAbstractAnimation::Forward ? QAbstractAnimation::Backward
                                                                                    : QAbstractAnimation::Forward);
        m_pulse->start();
    });
    m_pulse->start();
}

void OverlayTargetHighlightView::paintEvent(QPaintEvent*)
{
    const QColor highlight = QColor::fromRgbF(1.0f, 0.37f, 0.32f);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPointF centre = QRectF(rect()).center();
    // Moving the origin to the centre and back makes the picture grow and shrink around its middle
    // rather than its top-left corner.
    painter.translate(centre);
    painter.scale(m_scale, m_scale);
    painter.translate(-centre);
    QFont font = painter.font();
    font.setPixelSize(13);
    font.setBold(true);
    painter.setFont(font);
    const QString caption = L10n::text(QStringLiteral(L10N_MARK("看这里")));
    // Leaves 10 pixels beside the text and 6 above and below it. A 16-pixel font height gives a
    // box 28 high ending at 32, and the radius of half its height rounds it into a pill.
    const QRectF captionBox(2, 4, painter.fontMetrics().horizontalAdvance(caption) + 20, painter.fontMetrics().height() + 12);
    painter.setPen(Qt::NoPen);
    painter.setBrush(highlight);
    painter.drawRoundedRect(captionBox, captionBox.height() / 2, captionBox.height() / 2);
    painter.setPen(Qt::white);
    painter.drawText(captionBox, Qt::AlignCenter, caption);
    // The frame takes all the height under the caption, so with that caption it starts at 40 and
    // reaches the widget's bottom edge.
    const QRectF frame(2, captionBox.bottom() + 8, width() - 4, height() - captionBox.bottom() - 8);
    QColor fill = highlight;
    fill.setAlphaF(0.08f);
    painter.setBrush(fill);
    painter.setPen(QPen(highlight, 4));
    // Half of the 4-pixel pen falls outside the path, so the inset of 2 keeps the stroke within
    // the frame.
    painter.drawRoundedRect(frame.adjusted(2, 2, -2, -2), 12, 12);
}
