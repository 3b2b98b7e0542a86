#pragma once

#include <QPainter>
#include <QString>

#include <functional>

// The few symbols of the main window, by their symbol names ("sparkles", "trash", ...):
// a text glyph for labels, or a painter for buttons.
namespace ShellSymbols {

// The text glyph; empty for the symbols that are only drawn.
QString glyph(const QString& name);
// Draws the symbol in the painter's pen colour, centred in the box.
std::function<void(QPainter&, const QRectF&)> painter(const QString& name);
// Whether the symbol is drawn as shapes (no font needed) rather than as a glyph.
bool isDrawn(const QString& name);

} // namespace ShellSymbols
