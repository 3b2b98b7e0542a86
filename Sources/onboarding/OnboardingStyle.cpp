/*
 * Builds the fonts, labels and fixed light palette that the guide's widgets share; label takes its
 * font from font, and the functions keep no state between calls.
 */
#include "onboarding/OnboardingStyle.h"

#include <QLabel>
#include <QPalette>
#include <QWidget>

namespace OnboardingStyle {

QFont font(int pixels, QFont::Weight weight)
{
    QFont face;
    face.setPixelSize(pixels);
    face.setWeight(weight);
    return face;
}

QLabel* label(int pixels, QFont::Weight weight, const QColor& colour, bool wraps, QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setFont(font(pixels, weight));
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
    label->setWordWrap(wraps);
    // Plain text keeps Qt from reading angle brackets in a message as rich-text markup.
    label->setTextFormat(Qt::PlainText);
    // With the Minimum policy the height hint is also the lower limit, so a layout does not
    // squeeze the wrapped lines.
    if (wraps)
        label->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    return label;
}

void applyLightPalette(QWidget& widget)
{
    QPalette palette = widget.palette();
    for (const auto group : {QPalette::Active, QPalette::Inactive}) {
        palette.setColor(group, QPalette::Window, Qt::white);
        palette.setColor(group, QPalette::WindowText, Qt::black);
        palette.setColor(group, QPalette::Base, Qt::white);
        palette.setColor(group, QPalette::Text, Qt::black);
        palette.setColor(group, QPalette::Button, Qt::white);
        palette.setColor(group, QPalette::ButtonText, Qt::black);
        palette.setColor(group, QPalette::PlaceholderText, secondary());
    }
    // Disabled widgets get the white backgrounds too, but keep the text colours their palette
    // already had.
    palette.setColor(QPalette::Disabled, QPalette::Window, Qt::white);
    palette.setColor(QPalette::Disabled, QPalette::Base, Qt::white);
    widget.setPalette(palette);
    widget.setAutoFillBackground(true);
}

} // namespace OnboardingStyle
