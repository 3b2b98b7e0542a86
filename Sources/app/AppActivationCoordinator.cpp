/*
 * Holds one process-wide weak pointer to the main window and routes requests to show it through
 * that pointer. Windows register after configuration, and callers must go on with the window they
 * get back, which may be an earlier one. Showing does nothing but log when no registered window is
 * left.
 */
#include "app/AppActivationCoordinator.h"

#include "diagnostics/AppLogger.h"

#include <QApplication>
#include <QWidget>

namespace {

// QPointer turns null when the window is destroyed, so a dead window is never handed out.
QPointer<QWidget>& retained()
{
    static QPointer<QWidget> window;
    return window;
}

QString flag(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

} // namespace

namespace AppActivationCoordinator {

QWidget* retainedMainWindow()
{
    return retained().data();
}

QWidget* mainWindowDidConfigure(QWidget* window, AppLogger& logger)
{
    QWidget* registered = retained().data();
    // Registering the same window twice falls through and simply stores it again, as does a
    // registered window that is no longer top-level.
    if (registered && registered != window && QApplication::topLevelWidgets().contains(registered)) {
        // Not closed: a main window's close only hides it.
        window->hide();
        // Deletion waits for the event loop, so the caller's pointer stays valid until control
        // returns there.
        window->deleteLater();
        logger.log([&] { return QStringLiteral("mainWindow duplicateDetached visibleMain=") + flag(registered->isVisible()); });
        return registered;
    }
    retained() = window;
    logger.log([&] { return QStringLiteral("mainWindow registered visible=") + flag(window->isVisible()); });
    return window;
}

void cleanupUnexpectedAuxiliaryWindows(const QString& reason, AppLogger& logger)
{
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->windowType() != Qt::Tool)
            continue;
        logger.log([&] {
            return QStringLiteral("appActivation panelSnapshot reason=%1 class=%2 visible=%3 key=%4 frame=%5x%6 title=%7")
                .arg(reason, QString::fromLatin1(widget->metaObject()->className()), flag(widget->isVisible()),
                     flag(widget->isActiveWindow()))
                .arg(widget->width())
                .arg(widget->height())
                .arg(widget->windowTitle());
        });
    }
}

void showMainWindowForUserRequest(const QString& reason, AppLogger& logger)
{
    cleanupUnexpectedAuxiliaryWindows(reason, logger);
    QWidget* window = retained().data();
    if (!window || !QApplication::topLevelWidgets().contains(window)) {
        logger.log([&] { return QStringLiteral("mainWindow userOpen skipped reason=") + reason + QStringLiteral(" missingWindow=true"); });
        return;
    }
    // Clears only the minimised bit: a window that was maximised and minimised comes back
    // maximised.
    if (window->isMinimized())
        window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
    window->show();
    window->raise();
    window->activateWindow();
    logger.log([&] { return QStringLiteral("mainWindow userOpen reason=") + reason + QStringLiteral(" visible=") + flag(window->isVisible()); });
}

} // namespace AppActivationCoordinator
