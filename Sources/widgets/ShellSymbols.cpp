/*
 * Maps a symbol name to something that can be shown, from two constant tables: one of text glyphs,
 * one of functions that draw shapes. painter() looks among the shapes first, then handles the
 * plus, and otherwise draws the glyph as text, so a caller gets one kind of function however the
 * symbol is made. These functions take their colour from the pen set on entry and may leave pen
 * and brush changed, so the caller sets the pen before each call and saves the painter if it needs
 * the old state.
 */
#include "widgets/ShellSymbols.h"

#include <QHash>
#include <QPainterPath>

#include <algorithm>

namespace ShellSymbols {

QString glyph(const QString& name)
{
    static const QHash<QString, QString> glyphs {
        {QStringLiteral("sparkles"), QStringLiteral("✦")},
        {QStringLiteral("hand.tap"), QStringLiteral("☝")},
        {QStringLiteral("mic.badge.plus"), QStringLiteral("●")},
        {QStringLiteral("gearshape"), QStringLiteral("⚙")},
        {QStringLiteral("book.closed.fill"), QStringLiteral("▤")},
        {QStringLiteral("person.crop.circle"), QStringLiteral("◉")},
        {QStringLiteral("ladybug"), QStringLiteral("✱")},
        {QStringLiteral("externaldrive.badge.checkmark"), QStringLiteral("✓")},
        {QStringLiteral("textformat.abc.dottedunderline"), QStringLiteral("abc")},
        {QStringLiteral("plus"), QStringLiteral("+")},
        {QStringLiteral("keyboard"), QStringLiteral("⌨")},
        {QStringLiteral("globe"), QStringLiteral("◍")},
        {QStringLiteral("paintbrush"), QStringLiteral("✎")},
        {QStringLiteral("arrow.triangle.2.circlepath"), QStringLiteral("⟳")},
        {QStringLiteral("xmark"), QStringLiteral("✕")},
        {QStringLiteral("pencil"), QStringLiteral("✎")},
        {QStringLiteral("chevron.up"), QStringLiteral("⌃")},
        {QStringLiteral("chevron.down"), QStringLiteral("⌄")},
        {QStringLiteral("checkmark"), QStringLiteral("✓")},
        {QStringLiteral("checkmark.circle.fill"), QStringLiteral("✔")},
        {QStringLiteral("circle"), QStringLiteral("○")},
        {QStringLiteral("magnifyingglass"), QStringLiteral("⌕")},
        {QStringLiteral("cursorarrow.click"), QStringLiteral("➚")},
        {QStringLiteral("stop.fill"), QStringLiteral("■")},
        {QStringLiteral("play.fill"), QStringLiteral("▶")},
        {QStringLiteral("spinner"), QStringLiteral("◌")},
    };
    // A name not in the table gives an empty string rather than an error.
    return glyphs.value(name);
}

namespace {

using Painter = std::function<void(QPainter&, const QRectF&)>;

// Reads the colour from the current pen, so it has to be called while that pen still holds the
// caller's colour, not after setPen(Qt::NoPen).
QPen stroke(const QPainter& p, double width)
{
    return QPen(p.pen().color(), width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

// The largest centred square of the box: the shapes below are drawn in its units.
QRectF square(const QRectF& box)
{
    // A box 30 wide and 20 high gives a side of 20 starting 5 from the left, so shapes keep their
    // proportions in a box that is not square.
    const double side = std::min(box.width(), box.height());
    return QRectF(box.center().x() - side / 2, box.center().y() - side / 2, side, side);
}

// Drawn rather than typed: these have no glyph in the fonts a plain desktop installs.
const QHash<QString, Painter>& drawnSymbols()
{
    // Lengths are fractions of the side u, so a symbol scales with its box. Stroke widths also
    // have a lower bound to keep lines visible when small: with u / 12 and 1.2, a side of 12 gives
    // 1.2 rather than 1, and a side of 24 gives 2.
    static const QHash<QString, Painter> symbols {
        {QStringLiteral("mic.fill"), [](QPainter& p, const QRectF& box) {
             const QRectF s = square(box);
             const double u = s.width();
             // Kept now because setPen(Qt::NoPen) below replaces the pen with a black one, and the
             // cup and stand still need the caller's colour.
             const QColor colour = p.pen().color();
             const QRectF capsule(s.center().x() - 0.17 * u, s.top() + 0.04 * u, 0.34 * u, 0.56 * u);
             p.setPen(Qt::NoPen);
             p.setBrush(colour);
             p.drawRoundedRect(capsule, capsule.width() / 2, capsule.width() / 2);
             p.setBrush(Qt::NoBrush);
             p.setPen(QPen(colour, std::max(1.2, u / 12), Qt::SolidLine, Qt::RoundCap));
             const QRectF cup(s.center().x() - 0.3 * u, s.top() + 0.12 * u, 0.6 * u, 0.62 * u);
             // Arc angles are in sixteenths of a degree, counter-clockwise from three o'clock:
             // starting at 180 and spanning 180 draws the lower half, a cup open at the top.
             p.drawArc(cup, 180 * 16, 180 * 16);
             p.drawLine(QPointF(s.center().x(), cup.bottom()), QPointF(s.center().x(), s.bottom() - 0.04 * u));
             p.drawLine(QPointF(s.center().x() - 0.18 * u, s.bottom() - 0.04 * u),
                        QPointF(s.center().x() + 0.18 * u, s.bottom() - 0.04 * u));
         }},
        {QStringLiteral("camera.viewfinder"), [](QPainter& p, const QRectF& box) {
             const QRectF s = square(box);
             const double u = s.width();
             const QColor colour = p.pen().color();
             p.setPen(stroke(p, std::max(1.2, u / 12)));
             p.setBrush(Qt::NoBrush);
             const double inset = 0.06 * u;
             const double arm = 0.24 * u;
             const QRectF frame = s.adjusted(inset, inset, -inset, -inset);
             for (const QPointF corner : {frame.topLeft(), frame.topRight(), frame.bottomRight(), frame.bottomLeft()}) {
                 // Both arms point inwards: the top left corner gets +arm twice, the bottom right
                 // -arm twice. One polyline through the corner lets the pen's round join apply
                 // there.
                 const double dx = corner.x() < frame.center().x() ? arm : -arm;
                 const double dy = corner.y() < frame.center().y() ? arm : -arm;
                 p.drawPolyline(QList<QPointF> {corner + QPointF(dx, 0), corner, corner + QPointF(0, dy)});
             }
             const QRectF body(s.center().x() - 0.22 * u, s.center().y() - 0.14 * u, 0.44 * u, 0.3 * u);
             // The lens is a hole, so the symbol reads on any background.
             QPainterPath camera;
             // A point in the lens lies inside both outlines, an even count, so it stays unfilled.
             camera.setFillRule(Qt::OddEvenFill);
             camera.addRoundedRect(body, 0.05 * u, 0.05 * u);
             camera.addEllipse(QPointF(body.center().x(), body.center().y() + 0.01 * u), 0.08 * u, 0.08 * u);
             p.fillPath(camera, colour);
             // The bump is 0.07 u high but starts only 0.06 u above the body, so the two overlap
             // slightly and leave no seam.
             p.fillRect(QRectF(body.center().x() - 0.08 * u, body.top() - 0.06 * u, 0.16 * u, 0.07 * u), colour);
         }},
        {QStringLiteral("lock.shield"), [](QPainter& p, const QRectF& box) {
             const QRectF s = square(box);
             const double u = s.width();
             const QColor colour = p.pen().color();
             QPainterPath shield;
             const double cx = s.center().x();
             shield.moveTo(cx, s.top() + 0.04 * u);
             shield.lineTo(s.left() + 0.12 * u, s.top() + 0.18 * u);
             // The two curves mirror each other about cx; a change to one side's control points
             // needs the same change on the other.
             shield.cubicTo(s.left() + 0.12 * u, s.top() + 0.62 * u, cx - 0.2 * u, s.top() + 0.84 * u, cx, s.bottom() - 0.04 * u);
             shield.cubicTo(cx + 0.2 * u, s.top() + 0.84 * u, s.right() - 0.12 * u, s.top() + 0.62 * u, s.right() - 0.12 * u,
                            s.top() + 0.18 * u);
             shield.closeSubpath();
             p.setPen(stroke(p, std::max(1.2, u / 12)));
             p.setBrush(Qt::NoBrush);
             p.drawPath(shield);
             const QRectF lock(cx - 0.15 * u, s.top() + 0.44 * u, 0.3 * u, 0.22 * u);
             // The shackle is the upper half of its ellipse and uses the shield's pen, so it comes
             // before the pen is switched off. Its ends lie at 0.43 u, just above the lock body at
             // 0.44 u, and the stroke's width closes that gap.
             p.drawArc(QRectF(cx - 0.09 * u, s.top() + 0.3 * u, 0.18 * u, 0.26 * u), 0, 180 * 16);
             p.setPen(Qt::NoPen);
             p.setBrush(colour);
             p.drawRoundedRect(lock, 0.03 * u, 0.03 * u);
         }},
        {QStringLiteral("speaker.wave.2.fill"), [](QPainter& p, const QRectF& box) {
             const QRectF s = square(box);
             const double u = s.width();
             const QColor colour = p.pen().color();
             QPainterPath speaker;
             speaker.moveTo(s.left() + 0.06 * u, s.top() + 0.36 * u);
             speaker.lineTo(s.left() + 0.24 * u, s.top() + 0.36 * u);
             speaker.lineTo(s.left() + 0.48 * u, s.top() + 0.12 * u);
             speaker.lineTo(s.left() + 0.48 * u, s.bottom() - 0.12 * u);
             speaker.lineTo(s.left() + 0.24 * u, s.bottom() - 0.36 * u);
             speaker.lineTo(s.left() + 0.06 * u, s.bottom() - 0.36 * u);
             speaker.closeSubpath();
             p.fillPath(speaker, colour);
             p.setPen(stroke(p, std::max(1.1, u / 13)));
             p.setBrush(Qt::NoBrush);
             const QPointF c(s.left() + 0.44 * u, s.center().y());
             // From -45 degrees over 90 gives arcs facing right, even above and below the middle.
             // The larger one reaches 0.84 u, inside the square.
             for (const double r : {0.22 * u, 0.4 * u})
                 p.drawArc(QRectF(c.x() - r, c.y() - r, 2 * r, 2 * r), -45 * 16, 90 * 16);
         }},
        {QStringLiteral("doc.on.doc"), [](QPainter& p, const QRectF& box) {
             const QRectF s = square(box);
             const double u = s.width();
             p.setPen(stroke(p, std::max(1.1, u / 12)));
             p.setBrush(Qt::NoBrush);
             const QRectF back(s.left() + 0.1 * u, s.top() + 0.06 * u, 0.56 * u, 0.64 * u);
             const QRectF front = back.translated(0.24 * u, 0.24 * u);
             p.drawRoundedRect(front, 0.08 * u, 0.08 * u);
             // Only the back sheet's edges the front one leaves free.
             QPainterPath behind;
             // Runs from the front sheet's left edge round three corners of the back one to the
             // front sheet's top edge. The path stays open, as closing it would add a diagonal
             // across the front sheet.
             behind.moveTo(front.left(), back.bottom());
             behind.lineTo(back.left() + 0.08 * u, back.bottom());
             behind.quadTo(back.bottomLeft(), back.bottomLeft() - QPointF(0, 0.08 * u));
             behind.lineTo(back.left(), back.top() + 0.08 * u);
             behind.quadTo(back.topLeft(), back.topLeft() + QPointF(0.08 * u, 0));
             behind.lineTo(back.right() - 0.08 * u, back.top());
             behind.quadTo(back.topRight(), back.topRight() + QPointF(0, 0.08 * u));
             behind.lineTo(back.right(), front.top());
             p.drawPath(behind);
         }},
        {QStringLiteral("trash"), [](QPainter& p, const QRectF& box) {
             const QRectF s = square(box);
             const double u = s.width();
             p.setPen(stroke(p, std::max(1.2, u / 12)));
             p.setBrush(Qt::NoBrush);
             const QRectF can(s.left() + 0.22 * u, s.top() + 0.3 * u, 0.56 * u, 0.64 * u);
             p.drawRoundedRect(can, 0.06 * u, 0.06 * u);
             p.drawLine(QPointF(s.left() + 0.1 * u, s.top() + 0.2 * u), QPointF(s.right() - 0.1 * u, s.top() + 0.2 * u));
             p.drawLine(QPointF(s.center().x() - 0.12 * u, s.top() + 0.07 * u), QPointF(s.center().x() + 0.12 * u, s.top() + 0.07 * u));
             for (const double x : {0.4, 0.6})
                 p.drawLine(QPointF(s.left() + x * u, can.top() + 0.14 * u), QPointF(s.left() + x * u, can.bottom() - 0.14 * u));
         }},
    };
    return symbols;
}

} // namespace

// Asks the same table that painter() tries first.
bool isDrawn(const QString& name)
{
    return drawnSymbols().contains(name);
}

// The result can always be called: an unknown name ends as an empty text, which draws nothing.
std::function<void(QPainter&, const QRectF&)> painter(const QString& name)
{
    if (const auto it = drawnSymbols().constFind(name); it != drawnSymbols().cend())
        return *it;
    // Has to come before the glyph lookup, since the glyph table holds a plus too and would have
    // it drawn as text.
    if (name == QLatin1String("plus")) {
        return [](QPainter& p, const QRectF& box) {
            p.setPen(QPen(p.pen().color(), 1.6, Qt::SolidLine, Qt::RoundCap));
            const QPointF c = box.center();
            const double r = box.width() / 3;
            p.drawLine(c - QPointF(r, 0), c + QPointF(r, 0));
            p.drawLine(c - QPointF(0, r), c + QPointF(0, r));
        };
    }
    const QString text = glyph(name);
    // The text is captured by value because the function outlives this call. Its size comes from
    // the painter's font, not from the box, so the caller sets the font first.
    return [text](QPainter& p, const QRectF& box) { p.drawText(box, Qt::AlignCenter, text); };
}

} // namespace ShellSymbols
