#pragma once

#include <QColor>
#include <QRectF>

class QPainter;

// The few symbols the HUD and its panels draw, as vector shapes centred in `box`.
namespace HudSymbols {

void xMark(QPainter& painter, const QRectF& box, double side, double lineWidth, const QColor& colour);
void checkmark(QPainter& painter, const QRectF& box, double side, double lineWidth, const QColor& colour);
void warningTriangle(QPainter& painter, const QRectF& box, double side, const QColor& colour);
void chevronUpDown(QPainter& painter, const QRectF& box, double side, const QColor& colour);

} // namespace HudSymbols
