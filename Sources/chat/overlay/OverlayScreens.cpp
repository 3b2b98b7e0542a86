/*
 * Converts screens, pointer and rectangles between the window system's downward y and the
 * overlays' upward y, and picks the screen an overlay belongs on. A snapshot is taken once and
 * does not follow later screen changes. The main screen's height taken then is kept, so rectangles
 * converted in either direction use the same axis.
 */
#include "chat/overlay/OverlayScreens.h"

namespace {

// Half-open on the far edges, so two screens side by side share no point.
bool holds(const QRectF& frame, const QPointF& point)
{
    return point.x() >= frame.left() && point.x() < frame.left() + frame.width() && point.y() >= frame.top()
        && point.y() < frame.top() + frame.height();
}

QRectF flipped(const QRectF& rect, double mainHeight)
{
    // With a main height of 900, y 100 and height 200 become 900 - 100 - 200 = 600. Flipping again
    // gives 100, which is why both conversions below share this function.
    return {rect.x(), mainHeight - rect.y() - rect.height(), rect.width(), rect.height()};
}

} // namespace

OverlayScreens::OverlayScreens(QList<Screen> screens, std::optional<QPointF> pointer, double mainHeight)
    : m_screens(std::move(screens))
    , m_pointer(pointer)
    , m_mainHeight(mainHeight)
{
}

OverlayScreens OverlayScreens::from(const PointerScreens& source)
{
    const QList<PointerScreens::Screen> all = source.screens();
    // The same flip the inserter gives the anchors: about the main screen's height.
    const double mainHeight = all.isEmpty() ? 900 : all.first().frame.height();
    QList<Screen> screens;
    for (const PointerScreens::Screen& screen : all)
        screens.append({flipped(screen.frame, mainHeight), flipped(screen.available, mainHeight)});
    const QPointF pointer = source.pointer();
    // A point has no height to subtract: y 100 becomes 800.
    return OverlayScreens(std::move(screens), QPointF(pointer.x(), mainHeight - pointer.y()), mainHeight);
}

std::optional<OverlayScreens::Screen> OverlayScreens::screenForOverlay(const std::optional<QRectF>& anchor) const
{
    if (anchor) {
        for (const Screen& screen : m_screens) {
            // Only the centre counts, so a rectangle across two screens goes to the one holding
            // its middle.
            if (holds(screen.frame, anchor->center()))
                return screen;
        }
    }
    if (m_pointer) {
        for (const Screen& screen : m_screens) {
            if (holds(screen.frame, *m_pointer))
                return screen;
        }
    }
    return std::nullopt;
}

QRectF OverlayScreens::visibleFrameFor(const std::optional<QRectF>& anchor) const
{
    if (const auto screen = screenForOverlay(anchor))
        return screen->visible;
    // The first entry is taken as the main screen, as in from().
    if (!m_screens.isEmpty())
        return m_screens.first().visible;
    return {0, 0, 1440, 900};
}

QRectF OverlayScreens::toWindowRect(const QRectF& rect) const
{
    return flipped(rect, m_mainHeight);
}

QRectF OverlayScreens::fromWindowRect(const QRectF& rect) const
{
    return flipped(rect, m_mainHeight);
}
