#include "hud/HudSymbols.h"

#include <QPainter>
#include <QPainterPath>

namespace HudSymbols {

namespace {

QRectF square(const QRectF& box, double side)
{
    return {box.center().x() - side / 2, box.center().y() - side / 2, side, side};
}

QPen roundPen(const QColor& colour, double width)
{
    return QPen(colour, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

} // namespace

void xMark(QPainter& painter, const QRectF& box, double side, double lineWidth, const QColor& colour)
{
    const QRectF r = square(box, side);
    painter.save();
    painter.setPen(roundPen(colour, lineWidth));
    painter.drawLine(r.topLeft(), r.bottomRight());
    painter.drawLine(r.topRight(), r.bottomLeft());
    painter.restore();
}

void checkmark(QPainter& painter, const QRectF& box, double side, double lineWidth, const QColor& colour)
{
    const QRectF r = square(box, side);
    QPainterPath path;
    path.moveTo(r.left(), r.top() + r.height() * 0.55);
    path.lineTo(r.left() + r.width() * 0.38, r.bottom() - r.height() * 0.08);
    path.lineTo(r.right(), r.top() + r.height() * 0.1);
    painter.save();
    painter.setPen(roundPen(colour, lineWidth));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(path);
    painter.restore();
}

void warningTriangle(QPainter& painter, const QRectF& box, double side, const QColor& colour)
{
    const QRectF r = square(box, side);
    QPainterPath triangle;
    triangle.moveTo(r.center().x(), r.top());
    triangle.lineTo(r.right(), r.bottom());
    triangle.lineTo(r.left(), r.bottom());
    triangle.closeSubpath();
    painter.save();
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour);
    painter.drawPath(triangle);
    // The exclamation mark in the pill's own dark colour.
    painter.setBrush(QColor::fromRgbF(0.08f, 0.08f, 0.08f));
    const double w = side * 0.12;
    painter.drawRect(QRectF(r.center().x() - w / 2, r.top() + side * 0.35, w, side * 0.33));
    painter.drawEllipse(QPointF(r.center().x(), r.top() + side * 0.82), w * 0.6, w * 0.6);
    painter.restore();
}

void chevronUpDown(QPainter& painter, const QRectF& box, double side, const QColor& colour)
{
    const QRectF r = square(box, side);
    painter.save();
    painter.setPen(roundPen(colour, side * 0.13));
    const double cx = r.center().x();
    const double half = side * 0.28;
    painter.drawPolyline(QPolygonF {{cx - half, r.top() + side * 0.38}, {cx, r.top() + side * 0.12}, {cx + half, r.top() + side * 0.38}});
    painter.drawPolyline(QPolygonF {{cx - half, r.top() + side * 0.62}, {cx, r.top() + side * 0.88}, {cx + half, r.top() + side * 0.62}});
    painter.restore();
}

} // namespace HudSymbols
