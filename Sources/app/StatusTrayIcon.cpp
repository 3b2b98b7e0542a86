#include "app/StatusTrayIcon.h"

#include <QApplication>
#include <QMenu>
#include <QSystemTrayIcon>

StatusTrayIcon::StatusTrayIcon(Hooks hooks, QAction* openAction, QAction* quitAction, QObject* parent)
    : QObject(parent)
    , m_hooks(std::move(hooks))
    , m_menu(std::make_unique<QMenu>())
    , m_icon(std::make_unique<QSystemTrayIcon>(QApplication::windowIcon()))
{
    m_menu->addAction(openAction);
    m_menu->addSeparator();
    m_menu->addAction(quitAction);
    m_icon->setContextMenu(m_menu.get());
    m_icon->setToolTip(QStringLiteral("Vocari"));
    connect(m_icon.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason != QSystemTrayIcon::Trigger && reason != QSystemTrayIcon::DoubleClick)
            return;
        // The desktop's counterpart of a click on the running program's launcher icon.
        const bool visible = m_hooks.windowVisible && m_hooks.windowVisible();
        m_hooks.showMainWindow(QStringLiteral("dockReopen visibleWindows=")
                               + (visible ? QStringLiteral("true") : QStringLiteral("false")));
    });
    const bool host = QSystemTrayIcon::isSystemTrayAvailable();
    m_hooks.log(QStringLiteral("statusIcon ") + (host ? QStringLiteral("shown") : QStringLiteral("unavailable reason=noTrayHost")));
    // Shown either way: where no host answers, the platform leaves it invisible.
    m_icon->show();
}

StatusTrayIcon::~StatusTrayIcon()
{
    m_icon->hide();
}
