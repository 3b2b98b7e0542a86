#pragma once

#include <QString>

// The symbols of the guide's pages by their symbol names ("mic", "checkmark.circle.fill",
// ...), as text glyphs for labels; an unknown name gives the empty text.
namespace OnboardingSymbols {

QString glyph(const QString& name);

} // namespace OnboardingSymbols
