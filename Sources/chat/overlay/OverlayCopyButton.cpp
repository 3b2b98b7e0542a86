/*
 * Draws a copy control with its own face and runs the copy behind it. A press starts a coroutine
 * that writes the trimmed text, reads the pasteboard back and compares the two; the outcome goes
 * into two flags that choose the colours, the mark, the tooltip and the accessible name. A timer
 * clears both flags again. The face is painted through a callback of the inner control, which also
 * reports the pointer entering and leaving.
 */
#include "chat/overlay/OverlayCopyButton.h"

#include "chat/overlay/TranslationEchoToastPolicy.h"
#include "configuration/L10n.h"
#include "diagnostics/AppLogger.h"
#include "hud/HudSymbols.h"
#include "hud/PanelActionControl.h"
#include "platform/MainTimers.h"
#include "platform/Pasteboard.h"
#include "configuration/PlainText.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPointer>

OverlayCopyButton::OverlayCopyButton(Options options, Pasteboard* pasteboard, MainTimers* timers, QWidget* parent)
    : QWidget(parent)
    , m_options(std::move(options))
    , m_pasteboard(pasteboard)
    , m_timers(timers ? timers : &MainTimers::eventLoop())
{
    // The callbacks and the coroutine hold a guarded pointer, because they can run or resume after
    // the button is gone.
    QPointer<OverlayCopyButton> self(this);
    m_control = new PanelActionControl(
        QStringLiteral("overlay.copy.") + m_options.help, statusHelp(), QString(),
        [self] {
            // The result is ignored here because copy() shows the outcome on the button itself.
            if (self)
                QCoro::connect(self->copy(), self.data(), [](std::optional<bool>) {});
        },
        [self](bool hovered) {
            if (!self)
                return;
            self->m_hovered = hovered;
            self->update();
        },
        [self](QPainter& painter, const QRectF& box, bool, bool) {
            if (self)
                self->paintFace(painter, box);
        },
        this);
    // A bare button has no size hint and a fixed height policy: in a layout it would get no
    // height at all, unseen and unclickable.
    m_control->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    m_control->setMinimumSize(m_options.size, m_options.size);
    // Reached with Tab once the panel has the keyboard; Space copies.
    m_control->setFocusPolicy(Qt::TabFocus);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_control);
    // With a title only the height is fixed; the width is left to the creator, which knows the
    // title's length.
    if (m_options.title.isEmpty())
        setFixedSize(m_options.size, m_options.size);
    else
        setFixedHeight(m_options.size);
    m_control->setToolTip(PlainText::toolTip(L10n::text(statusHelp())));
}

void OverlayCopyButton::setHelp(const QString& help)
{
    m_options.help = help;
    // Passing the current flags back refreshes the tooltip and accessible name without ending
    // feedback that is still showing.
    setFeedback(m_copied, m_copyFailed);
}

QString OverlayCopyButton::statusHelp() const
{
    if (m_copyFailed)
        return QStringLiteral(L10N_MARK("复制失败"));
    if (m_copied)
        return QStringLiteral(L10N_MARK("已复制"));
    return m_options.help;
}

QCoro::Task<std::optional<bool>> OverlayCopyButton::copy()
{
    // Taken as a local copy, since the button and its options may be gone or changed once the
    // coroutine resumes.
    const QString text = m_options.text.trimmed();
    if (text.isEmpty())
        co_return std::nullopt;
    QPointer<OverlayCopyButton> self(this);
    Pasteboard* pasteboard = m_pasteboard;
    bool written = false;
    if (m_options.action) {
        written = co_await m_options.action();
    } else {
        written = co_await Pasteboard::copyForUser(pasteboard, Pasteboard::textItem(text));
    }
    const std::optional<QString> readback = co_await Pasteboard::plainText(pasteboard);
    // Success needs both a reported write and an equal readback. A custom action must therefore
    // put exactly the trimmed text on the pasteboard, or the button shows a failure. A missing
    // readback counts as empty and cannot match, because the text is not empty here.
    const bool verified = written && readback.value_or(QString()) == text;
    // No member may be touched after a suspension before this check.
    if (!self)
        co_return verified;
    AppLogger::shared().log([&] {
        return QStringLiteral("overlay copy completed help=%1 success=%2 requestedLength=%3 readbackLength=%4")
            .arg(m_options.help, verified ? QStringLiteral("true") : QStringLiteral("false"))
            .arg(perceivedCharacterCount(text))
            .arg(perceivedCharacterCount(readback.value_or(QString())));
    });
    // Exactly one of the two flags is set after a copy.
    setFeedback(verified, !verified);
    // Each press resets on its own; an earlier reset may end a later press's feedback.
    m_timers->after(std::chrono::milliseconds(1100), this, [self] {
        if (self)
            self->setFeedback(false, false);
    });
    co_return verified;
}

void OverlayCopyButton::setFeedback(bool copied, bool failed)
{
    m_copied = copied;
    m_copyFailed = failed;
    m_control->setAccessibleName(L10n::text(statusHelp()));
    m_control->setToolTip(PlainText::toolTip(L10n::text(statusHelp())));
    m_control->update();
}

void OverlayCopyButton::paintFace(QPainter& painter, const QRectF& box) const
{
    const QColor red(220, 53, 69);
    const QColor green(40, 167, 69);
    // Failure comes before success and success before hover, in the same order for ink, fill and
    // border.
    QColor ink = m_copyFailed ? red : m_copied ? green : QColor::fromRgbF(0, 0, 0, m_hovered ? 0.68f : 0.42f);
    QColor fill = Qt::transparent;
    QColor border = Qt::transparent;
    if (m_copyFailed) {
        fill = QColor(red.red(), red.green(), red.blue(), 26);
        border = QColor(red.red(), red.green(), red.blue(), 56);
    } else if (m_copied) {
        fill = QColor(green.red(), green.green(), green.blue(), 31);
        border = QColor(green.red(), green.green(), green.blue(), 56);
    } else if (m_hovered) {
        fill = QColor::fromRgbF(0, 0, 0, 0.06f);
        border = QColor::fromRgbF(0, 0, 0, 0.08f);
    }
    painter.setPen(QPen(border, 1));
    painter.setBrush(fill);
    // Half a pixel inwards puts the 1 px outline on pixel centres, so it stays sharp and inside
    // the box.
    painter.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), 9, 9);
    QRectF iconBox = box;
    if (!m_options.title.isEmpty()) {
        iconBox = QRectF(box.x() + 8, box.y(), m_options.iconSize, box.height());
        QFont font = painter.font();
        font.setPixelSize(11);
        font.setWeight(QFont::DemiBold);
        painter.setFont(font);
        painter.setPen(ink);
        // A failure keeps the normal title; only the colour and the mark change.
        const QString title = L10n::text(m_copied ? QStringLiteral(L10N_MARK("已复制")) : m_options.title);
        painter.drawText(box.adjusted(8 + m_options.iconSize + 5, 0, -8, 0), Qt::AlignVCenter | Qt::AlignLeft, title);
    }
    const double side = m_options.iconSize;
    if (m_copyFailed) {
        painter.setPen(QPen(ink, 2, Qt::SolidLine, Qt::RoundCap));
        const QPointF c = iconBox.center();
        // An exclamation mark: at side 16 the stroke runs from 5.6 above the centre to 1.6 below
        // it, with the dot 5.6 below.
        painter.drawLine(QPointF(c.x(), c.y() - side * 0.35), QPointF(c.x(), c.y() + side * 0.1));
        painter.drawPoint(QPointF(c.x(), c.y() + side * 0.35));
    } else if (m_copied) {
        HudSymbols::checkmark(painter, iconBox, side * 0.7, 2, ink);
    } else {
        // Two overlapping sheets.
        const QPointF c = iconBox.center();
        // At side 16 each sheet is 8.8 wide, and the two are shifted 2 px from the centre in
        // opposite directions.
        const double s = side * 0.55;
        painter.setPen(QPen(ink, 1.6));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(QRectF(c.x() - s / 2 - 2, c.y() - s / 2 - 2, s, s), 2, 2);
        painter.drawRoundedRect(QRectF(c.x() - s / 2 + 2, c.y() - s / 2 + 2, s, s), 2, 2);
    }
}
