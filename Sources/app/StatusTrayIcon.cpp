#include "app/StatusTrayIcon.h"

#include "configuration/InterfaceLanguagePreferences.h"
#include "configuration/L10n.h"
#include "voice/UndeliveredTexts.h"
#include "configuration/PlainText.h"

#include <QApplication>
#include <QMenu>
#include <QSystemTrayIcon>

namespace {

// A menu item shows one line: the text's start, its mnemonic marks escaped.
QString menuPreview(const QString& text)
{
    return UndeliveredTexts::preview(text).replace(QLatin1Char('&'), QStringLiteral("&&"));
}

} // namespace

StatusTrayIcon::StatusTrayIcon(Hooks hooks, QAction* openAction, QAction* quitAction, QObject* parent)
    : QObject(parent)
    , m_hooks(std::move(hooks))
    , m_undelivered(m_hooks.undelivered)
    , m_menu(std::make_unique<QMenu>())
    , m_icon(std::make_unique<QSystemTrayIcon>(QApplication::windowIcon()))
{
    m_menu->addAction(openAction);
    m_copiesEnd = m_menu->addSeparator();
    m_menu->addAction(quitAction);
    if (m_undelivered) {
        connect(m_undelivered.data(), &UndeliveredTexts::changed, this, &StatusTrayIcon::refreshCopyActions);
        connect(&InterfaceLanguagePreferences::shared(), &InterfaceLanguagePreferences::resolvedLanguageChanged, this,
                &StatusTrayIcon::refreshCopyActions);
        refreshCopyActions();
    }
    m_icon->setContextMenu(m_menu.get());
    m_icon->setToolTip(PlainText::toolTip(QStringLiteral("Vocari")));
    connect(m_icon.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason != QSystemTrayIcon::Trigger && reason != QSystemTrayIcon::DoubleClick)
            return;
        // The desktop's counterpart of a click on the running program's launcher icon.
        const bool visible = m_hooks.windowVisible && m_hooks.windowVisible();
        m_hooks.showMainWindow(QStringLiteral("dockReopen visibleWindows=")
                               + (visible ? QStringLiteral("true") : QStringLiteral("false")));
    });
    const bool host = hostAvailable();
    m_hooks.log(QStringLiteral("statusIcon ") + (host ? QStringLiteral("shown") : QStringLiteral("unavailable reason=noTrayHost")));
    // On X11 Qt shows the icon once a tray appears later. Elsewhere Qt decides at start
    // and, without a host, only falls back to X11's tray (a warning under Wayland).
    if (host || QGuiApplication::platformName() == QLatin1String("xcb"))
        m_icon->show();
}

StatusTrayIcon::~StatusTrayIcon()
{
    m_icon->hide();
}

bool StatusTrayIcon::hostAvailable()
{
    return QSystemTrayIcon::isSystemTrayAvailable();
}

void StatusTrayIcon::refreshCopyActions()
{
    // An item may be replaced from inside its own trigger.
    for (QAction* action : std::as_const(m_copies)) {
        m_menu->removeAction(action);
        action->deleteLater();
    }
    m_copies.clear();
    const QList<UndeliveredTexts::Entry> entries = m_undelivered ? m_undelivered->entries() : QList<UndeliveredTexts::Entry>();
    // With nothing kept, the one item stays as a disabled hint.
    if (entries.isEmpty()) {
        auto* none = new QAction(L10n::text(QStringLiteral(L10N_MARK("复制未插入的文字"))), m_menu.get());
        none->setObjectName(QStringLiteral("statusIcon.copyUndelivered"));
        none->setEnabled(false);
        m_copies.append(none);
    }
    for (const UndeliveredTexts::Entry& entry : entries) {
        auto* copy = new QAction(L10n::format(QStringLiteral(L10N_MARK("复制未插入的文字：{0}")), menuPreview(entry.text)), m_menu.get());
        copy->setObjectName(QStringLiteral("statusIcon.copyUndelivered"));
        const QString text = entry.text;
        connect(copy, &QAction::triggered, this, [this, text] {
            if (!m_hooks.copyText)
                return;
            QCoro::connect(m_hooks.copyText(text), this, [this](bool copied) {
                m_hooks.log(QStringLiteral("statusIcon undeliveredCopied copied=") + (copied ? QStringLiteral("true") : QStringLiteral("false")));
            });
        });
        m_copies.append(copy);
    }
    m_menu->insertActions(m_copiesEnd, m_copies);
}
