/*
 * Builds the application menu and keeps its titles and states in step with the updater and the
 * interface language. Actions are created without text, and one refresh routine fills them in,
 * both at installation and on each change signal. Triggered actions go to the updater, the
 * onboarding guide or the callbacks supplied with the services.
 */
#include "app/AppMenu.h"

#include "account/AccountSession.h"
#include "configuration/InterfaceLanguagePreferences.h"
#include "configuration/L10n.h"
#include "onboarding/OnboardingSeam.h"
#include "updates/AppUpdater.h"

#include <QMainWindow>
#include <QMenuBar>

AppMenu::AppMenu(Services services)
    : m_services(std::move(services))
{
    connect(m_services.updater, &AppUpdater::stateChanged, this, &AppMenu::update);
    connect(&InterfaceLanguagePreferences::shared(), &InterfaceLanguagePreferences::resolvedLanguageChanged, this,
            &AppMenu::update);
}

void AppMenu::install(QMainWindow& window)
{
    QMenu* menu = window.menuBar()->addMenu(QStringLiteral("Vocari"));
    m_menu = menu;
    AppUpdater* updater = m_services.updater;
    m_checkAction = menu->addAction(QString(), this, [updater] { updater->check(); });
    m_installAction = menu->addAction(QString(), this, [updater] { updater->installNow(); });
    m_openAction = menu->addAction(QString(), this, &AppMenu::openMainWindow);
    m_onboardingAction = menu->addAction(QString(), this, &AppMenu::restartOnboarding);
    menu->addSeparator();
    m_quitAction = menu->addAction(QString(), this, [this] { m_services.quit(); });
    m_quitAction->setShortcut(QKeySequence::Quit);
    m_quitAction->setObjectName(QStringLiteral("quitAction"));
    update();
}

void AppMenu::update()
{
    // The signals are connected in the constructor, so one can arrive before install() has created
    // the actions.
    if (!m_menu)
        return;
    const AppUpdater& updater = *m_services.updater;
    m_checkAction->setText(L10n::text(QStringLiteral("立即检查更新")));
    // Once an update is ready, checking is disabled and the install action appears; during a
    // check, neither can be used.
    m_checkAction->setEnabled(updater.enabled() && !updater.checking() && !updater.ready());
    m_installAction->setText(L10n::text(QStringLiteral("更新并重新打开")));
    m_installAction->setVisible(updater.ready());
    m_openAction->setText(L10n::text(QStringLiteral("打开主界面")));
    m_onboardingAction->setText(L10n::text(QStringLiteral("重新体验新手引导")));
    m_quitAction->setText(L10n::text(QStringLiteral("退出 Vocari")));
}

void AppMenu::openMainWindow()
{
    // The guide is dismissed before the window is shown, with the same reason string passed to
    // both.
    m_services.onboarding->dismiss(QStringLiteral("menuOpen"));
    m_services.showMainWindow(QStringLiteral("menuOpen"));
}

void AppMenu::restartOnboarding()
{
    // A false result means the guide did not restart; the window is then left alone and only the
    // alert at the end appears.
    if (m_services.onboarding->restart()) {
        m_services.showMainWindow(QStringLiteral("onboardingRestart"));
        // The window shows the sign-in gate first; the guide follows the sign-in.
        if (!m_services.account->isSignedIn())
            m_services.alert(L10n::text(QStringLiteral("新手引导会在登录后开始")),
                             L10n::text(QStringLiteral("请先在窗口中登录，登录完成后新手引导会自动出现。")));
        return;
    }
    m_services.alert(L10n::text(QStringLiteral("请先结束当前语音输入")),
                     L10n::text(QStringLiteral("结束后就可以重新体验新手引导。")));
}
