#pragma once

#include <QCoro/QCoroTask>

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>

class QAction;
class QMenu;
class QSystemTrayIcon;
class UndeliveredTexts;

// The program's icon in the desktop's status area (a StatusNotifierItem on desktops with
// a tray host): a click brings the main window back, its menu opens the window, copies any
// of the kept dictated texts that did not reach their field (newest first), or quits.
// Without a tray host nothing shows; the main window lists those texts too.
class StatusTrayIcon : public QObject {
    Q_OBJECT
public:
    struct Hooks {
        // Whether the main window is on screen now.
        std::function<bool()> windowVisible;
        // Shows the main window with a reason word.
        std::function<void(const QString&)> showMainWindow;
        std::function<void(const QString&)> log;
        // The texts the menu offers to copy; none: the menu has no copy item.
        UndeliveredTexts* undelivered = nullptr;
        // Puts a text on the clipboard as the user's own copy; true when it is there.
        std::function<QCoro::Task<bool>(QString)> copyText;
    };

    // `openAction` and `quitAction` are the application menu's own (shared, not owned).
    StatusTrayIcon(Hooks hooks, QAction* openAction, QAction* quitAction, QObject* parent = nullptr);
    ~StatusTrayIcon() override;

    // Whether the desktop has a tray host that shows the icon and its menu now.
    static bool hostAvailable();

    QSystemTrayIcon& icon() const { return *m_icon; }
    QMenu& menu() const { return *m_menu; }
    // The menu's copy items, one per kept text in their order (one disabled item while
    // none is kept); none without undelivered texts to watch.
    QList<QAction*> copyActions() const { return m_copies; }

private:
    void refreshCopyActions();

    Hooks m_hooks;
    QPointer<UndeliveredTexts> m_undelivered;
    std::unique_ptr<QMenu> m_menu;
    std::unique_ptr<QSystemTrayIcon> m_icon;
    QList<QAction*> m_copies;
    // The separator the copy items stand before.
    QAction* m_copiesEnd = nullptr;
};
