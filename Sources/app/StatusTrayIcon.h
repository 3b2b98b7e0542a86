#pragma once

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>

class QAction;
class QMenu;
class QSystemTrayIcon;

// The program's icon in the desktop's status area (a StatusNotifierItem on desktops with
// a tray host): a click brings the main window back, its menu opens the window or quits.
// Without a tray host nothing shows and nothing else changes.
class StatusTrayIcon : public QObject {
    Q_OBJECT
public:
    struct Hooks {
        // Whether the main window is on screen now.
        std::function<bool()> windowVisible;
        // Shows the main window with a reason word.
        std::function<void(const QString&)> showMainWindow;
        std::function<void(const QString&)> log;
    };

    // `openAction` and `quitAction` are the application menu's own (shared, not owned).
    StatusTrayIcon(Hooks hooks, QAction* openAction, QAction* quitAction, QObject* parent = nullptr);
    ~StatusTrayIcon() override;

    QSystemTrayIcon& icon() const { return *m_icon; }

private:
    Hooks m_hooks;
    std::unique_ptr<QMenu> m_menu;
    std::unique_ptr<QSystemTrayIcon> m_icon;
};
