/*
 * Gives the chat views their common fonts, colours, labels and brand mark, and picks the default
 * timers and logger when none were supplied. Colours come from the widget's palette at the moment
 * of the call: code that asks on each paint follows a palette change, while a label keeps the
 * colour it was created with. plainLabel() fixes a label's format once, and setPlainText() is the
 * way to change its text afterwards.
 */
#include "chat/ChatViewServices.h"
#include "chat/ChatViewStyle.h"

#include "diagnostics/AppLogger.h"
#include "platform/MainTimers.h"

#include <QFontDatabase>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>

// A null timers pointer selects the event loop's timers, so callers get a reference in both cases.
MainTimers& ChatViewServices::mainTimers() const
{
    return timers ? *timers : MainTimers::eventLoop();
}

// The lambda holds line by reference, so it may only be run before this call returns.
void ChatViewServices::log(const QString& line) const
{
    (logger ? *logger : AppLogger::shared()).log([&] { return line; });
}

namespace ChatViewStyle {

QFont font(int pixelSize, QFont::Weight weight, bool monospaced)
{
    QFont result = monospaced ? QFontDatabase::systemFont(QFontDatabase::FixedFont) : QFont();
    result.setPixelSize(pixelSize);
    result.setWeight(weight);
    return result;
}

namespace {

// Multiplies the alpha instead of replacing it, so a translucent palette colour stays in
// proportion: alpha 0.5 with opacity 0.84 becomes 0.42.
QColor withOpacity(QColor colour, double opacity)
{
    colour.setAlphaF(float(colour.alphaF() * opacity));
    return colour;
}

} // namespace

QColor primary(const QWidget* widget, double opacity)
{
    return withOpacity(widget->palette().color(QPalette::WindowText), opacity);
}

QColor secondary(const QWidget* widget, double opacity)
{
    return withOpacity(widget->palette().color(QPalette::PlaceholderText), opacity);
}

QColor accent(const QWidget* widget, double opacity)
{
    return withOpacity(widget->palette().color(QPalette::Highlight), opacity);
}

QLabel* plainLabel(const QString& text, const QFont& font, const QColor& colour, bool selectable, QWidget* parent)
{
    auto* label = new QLabel(parent);
    // Answers, prompts and file names come from outside: a rich-text label would load
    // `<img src=…>` from disk and follow links.
    label->setTextFormat(Qt::PlainText);
    label->setOpenExternalLinks(false);
    label->setWordWrap(true);
    label->setFont(font);
    // WindowText is the role a label draws its text with; the rest of the palette is kept.
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
    label->setTextInteractionFlags(selectable ? Qt::TextSelectableByMouse : Qt::NoTextInteraction);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // An empty text equals that of a new label, so nothing is set and the accessible name stays
    // empty too.
    setPlainText(label, text);
    return label;
}

// Keeps the text and the accessible name equal. A direct setText() on such a label would leave the
// old name behind.
void setPlainText(QLabel* label, const QString& text)
{
    if (label->text() == text)
        return;
    label->setText(text);
    label->setAccessibleName(text);
}

void paintBrandMark(QPainter& painter, const QRectF& box, const QColor& colour, bool monochrome)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // The mark is drawn in the largest centred square: a 20 by 16 box gives a side of 16, starting
    // 2 from the left.
    const double side = std::min(box.width(), box.height());
    const QRectF square(box.center().x() - side / 2, box.center().y() - side / 2, side, side);
    // A ring: the "O" of the name; in colour on a filled disc.
    if (monochrome) {
        // The pen straddles the ellipse, so the inset must exceed half its width: for side 16 the
        // pen is 3.2 and the inset 1.92, leaving the ring 0.32 inside the square.
        painter.setPen(QPen(colour, side * 0.2));
        painter.setBrush(Qt::NoBrush);
        painter.drawEllipse(square.adjusted(side * 0.12, side * 0.12, -side * 0.12, -side * 0.12));
    } else {
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(66, 133, 244));
        painter.drawEllipse(square);
        painter.setPen(QPen(Qt::white, side * 0.14));
        painter.setBrush(Qt::NoBrush);
        painter.drawEllipse(square.adjusted(side * 0.3, side * 0.3, -side * 0.3, -side * 0.3));
    }
    painter.restore();
}

} // namespace ChatViewStyle
