/*
 * Answers from Qt's live screen list and cursor on each call and keeps nothing in between.
 */
#include "platform/linux/QtPointerScreens.h"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>

QList<PointerScreens::Screen> QtPointerScreens::screens() const
{
    QList<Screen> result;
    QScreen* primary = QGuiApplication::primaryScreen();
    if (primary)
        result.append({QRectF(primary->geometry()), QRectF(primary->availableGeometry())});
    for (QScreen* screen : QGuiApplication::screens()) {
        // The primary was put in first, so it is skipped here to appear just once.
        if (screen != primary)
            result.append({QRectF(screen->geometry()), QRectF(screen->availableGeometry())});
    }
    return result;
}

QPointF QtPointerScreens::pointer() const
{
    return QCursor::pos();
}
