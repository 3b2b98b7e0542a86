#pragma once

#include <QRectF>
#include <QSizeF>
#include <QString>

#include <optional>

// How long a toast that follows the input stays, and where it goes: always above the
// field, 10 points from it, never below or beside it. Rectangles have y growing upwards.
namespace TranslationEchoToastPolicy {

inline constexpr double minimumDuration = 3;
inline constexpr double maximumDuration = 10;

// Seconds: characters / 12 + 2 + half a second per line break, from 3 to 10.
double duration(const QString& text);
// None for a degenerate field, a field off this visible frame, or less than 42 points of
// room above the field.
std::optional<QRectF> frame(const QSizeF& size, const QRectF& anchor, const QRectF& visible);

} // namespace TranslationEchoToastPolicy

// User-perceived characters (grapheme clusters), as counted for durations and logs.
int perceivedCharacterCount(const QString& text);
