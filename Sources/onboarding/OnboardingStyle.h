#pragma once

#include <QColor>
#include <QFont>
#include <QString>

class QLabel;
class QWidget;

// The guide's light look: colours and the few label kinds its pages repeat.
namespace OnboardingStyle {

inline QColor blue() { return QColor(0, 122, 255); }
inline QColor secondary() { return QColor(60, 60, 67, 153); }
inline QColor red() { return QColor(255, 59, 48); }
inline QColor orange() { return QColor(255, 149, 0); }

QFont font(int pixels, QFont::Weight weight = QFont::Normal);
// A label in the given size, weight and colour; wrapping labels grow in height and are
// never cut off.
QLabel* label(int pixels, QFont::Weight weight, const QColor& colour, bool wraps, QWidget* parent = nullptr);
// Black text on white, whatever the desktop's colour scheme.
void applyLightPalette(QWidget& widget);

} // namespace OnboardingStyle
