#pragma once

#include <QPointer>
#include <QString>

class AppLogger;
class QWidget;

// Brings the one registered main window forward for the user, and keeps a second main
// window from ever being registered.
namespace AppActivationCoordinator {

// Registers a newly configured main window and answers it, or, while another registered
// main window is still open, hides the new one, lets it go and answers the registered one.
QWidget* mainWindowDidConfigure(QWidget* window, AppLogger& logger);
// Logs each panel window, raises the registered window (de-miniaturised, active).
void showMainWindowForUserRequest(const QString& reason, AppLogger& logger);
// One log line per panel (a tool window: the HUD, the chat panel); changes nothing.
void cleanupUnexpectedAuxiliaryWindows(const QString& reason, AppLogger& logger);
QWidget* retainedMainWindow();

} // namespace AppActivationCoordinator
