/*
 * Works out how long a toast stays up and which rectangle it takes over an input field. One walk
 * over the text's grapheme clusters serves both the duration and the public character count.
 * Placement is plain geometry that ends without a value as soon as one condition fails, and
 * nothing is kept between calls.
 */
#include "chat/overlay/TranslationEchoToastPolicy.h"

#include <QTextBoundaryFinder>

#include <algorithm>
#include <cmath>

namespace {

bool isLineBreak(char32_t scalar)
{
    switch (scalar) {
    case 0x000A: case 0x000B: case 0x000C: case 0x000D: case 0x0085: case 0x2028: case 0x2029:
        return true;
    default:
        return false;
    }
}

// Characters and line breaks; a carriage return and line feed are one character.
std::pair<int, int> countCharacters(const QString& text)
{
    int characters = 0;
    int breaks = 0;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype start = 0;
    while (start < text.size()) {
        qsizetype end = finder.toNextBoundary();
        // The finder gives -1 once it has no further boundary; taking the rest as one character
        // keeps the loop moving forward.
        if (end <= start)
            end = text.size();
        ++characters;
        const char32_t first = text.at(start).isHighSurrogate() && start + 1 < text.size()
            ? QChar::surrogateToUcs4(text.at(start), text.at(start + 1))
            : text.at(start).unicode();
        if (isLineBreak(first))
            ++breaks;
        start = end;
    }
    return {characters, breaks};
}

} // namespace

int perceivedCharacterCount(const QString& text)
{
    return countCharacters(text).first;
}

double TranslationEchoToastPolicy::duration(const QString& text)
{
    const auto [characters, breaks] = countCharacters(text);
    // 48 characters with one break give 4 + 2 + 0.5 = 6.5 seconds; an empty text gives 2, raised
    // to 3.
    return std::min(std::max(characters / 12.0 + 2 + 0.5 * breaks, minimumDuration), maximumDuration);
}

std::optional<QRectF> TranslationEchoToastPolicy::frame(const QSizeF& size, const QRectF& anchor, const QRectF& visible)
{
    if (!std::isfinite(anchor.x()) || !std::isfinite(anchor.y()) || !std::isfinite(anchor.width())
        || !std::isfinite(anchor.height())
        || anchor.width() <= 0 || anchor.height() <= 0 || !visible.intersects(anchor))
        return std::nullopt;
    const QRectF safe = visible.adjusted(16, 16, -16, -16);
    const double width = std::min(safe.width(), size.width());
    if (width <= 0)
        return std::nullopt;
    const double heightLimit = std::min(safe.height(), size.height());
    if (heightLimit < 42)
        return std::nullopt;
    const double safeMaxX = safe.x() + safe.width();
    const double safeMaxY = safe.y() + safe.height();
    const double anchorMaxY = anchor.y() + anchor.height();
    const double x = std::max(safe.x(), std::min(safeMaxX - width, anchor.x()));
    // With the safe top at 984 and the field's top at 930, 44 points remain and a taller toast is
    // cut to 44; a field top at 933 leaves 41, so no toast.
    const double room = safeMaxY - anchorMaxY - 10;
    if (room < 42)
        return std::nullopt;
    const QRectF candidate(x, anchorMaxY + 10, width, std::min(room, heightLimit));
    // Inclusive containment: a toast flush with the safe edge is inside.
    const bool inside = candidate.x() >= safe.x() && candidate.y() >= safe.y()
        && candidate.x() + candidate.width() <= safeMaxX && candidate.y() + candidate.height() <= safeMaxY;
    // A field reaching below the visible frame can put the toast under the safe bottom despite
    // ample room above.
    if (!inside || candidate.intersects(anchor))
        return std::nullopt;
    return candidate;
}
