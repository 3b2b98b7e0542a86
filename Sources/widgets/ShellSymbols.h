#pragma once

#include <QPainter>
#include <QString>

#include <functional>

// The few symbols of the main window, by their symbol names ("sparkles", "trash", ...):
// a text glyph for labels, or a painter for buttons.
namespace ShellSymbols {

QString glyph(const QString& name);
std::function<void(QPainter&, const QRectF&)> painter(const QString& name);

} // namespace ShellSymbols
