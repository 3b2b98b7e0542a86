#include "platform/input/PointerScreens.h"

QRectF PointerScreens::areaUnderPointer() const
{
    const QList<Screen> all = screens();
    const QPointF at = pointer();
    for (const Screen& screen : all) {
        // Edges on the right and bottom belong to the next screen.
        if (at.x() >= screen.frame.left() && at.x() < screen.frame.right() && at.y() >= screen.frame.top()
            && at.y() < screen.frame.bottom())
            return screen.available;
    }
    if (!all.isEmpty())
        return all.first().available;
    return {0, 0, 1440, 900};
}
