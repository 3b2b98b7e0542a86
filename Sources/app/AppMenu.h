#pragma once

#include <QAction>
#include <QMenu>
#include <QObject>
#include <QPointer>

#include <functional>

class AccountSession;
class AppUpdater;
class OnboardingSeam;
class QMainWindow;

// The program's menu in the main window's menu bar: the updater's two commands, the window,
// the guide's replay and the quit; the status icon offers the window and quit entries too.
class AppMenu : public QObject {
    Q_OBJECT
public:
    struct Services {
        AppUpdater* updater = nullptr;
        OnboardingSeam* onboarding = nullptr;
        AccountSession* account = nullptr;
        std::function<void(const QString& reason)> showMainWindow;
        std::function<void(const QString& message, const QString& informative)> alert;
        std::function<void()> quit;
    };

    explicit AppMenu(Services services);

    // Adds the menu to the window's menu bar.
    void install(QMainWindow& window);
    QMenu* menu() const { return m_menu.data(); }
    // None before the window is made.
    QAction* openAction() const { return m_openAction.data(); }
    QAction* quitAction() const { return m_quitAction.data(); }

private:
    void update();
    void openMainWindow();
    void restartOnboarding();

    Services m_services;
    QPointer<QMenu> m_menu;
    QPointer<QAction> m_checkAction;
    QPointer<QAction> m_installAction;
    QPointer<QAction> m_openAction;
    QPointer<QAction> m_onboardingAction;
    QPointer<QAction> m_quitAction;
};
