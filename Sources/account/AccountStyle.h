#pragma once

#include <QColor>

// Colour helpers the account views and buttons draw with.
namespace AccountStyle {

// The blue of the welcome page and the sign-in button.
inline const QColor brandBlue = QColor::fromRgbF(0.17f, 0.55f, 0.98f);

inline QColor withAlpha(QColor color, double alpha)
{
    color.setAlphaF(float(alpha));
    return color;
}

} // namespace AccountStyle
