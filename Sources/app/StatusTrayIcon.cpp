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
    constexpr int longest = 24;
    QString line = text.simplified();
    if (line.size() > longest)
        line = line.left(longest - 1) + QStringLiteral("…");
    return line.replace(QLatin1Char('&'), QStringLiteral("&&"));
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
    if (m_undelivered) {
        m_copy = m_menu->addAction(QString());
        m_copy->setObjectName(QStringLiteral("statusIcon.copyUndelivered"));
        connect(m_copy, &QAction::triggered, this, [this] {
            const std::optional<UndeliveredTexts::Entry> latest = m_undelivered ? m_undelivered->latest() : std::nullopt;
            if (!latest)
                return;
            const bool copied = m_hooks.copyText && m_hooks.copyText(latest->text);
            m_hooks.log(QStringLiteral("statusIcon undeliveredCopied copied=") + (copied ? QStringLiteral("true") : QStringLiteral("false")));
        });
        connect(m_undelivered.data(), &UndeliveredTexts::changed, this, &StatusTrayIcon::refreshCopyAction);
        connect(&InterfaceLanguagePreferences::shared(), &InterfaceLanguagePreferences::resolvedLanguageChanged, this,
                &StatusTrayIcon::refreshCopyAction);
        refreshCopyAction();
    }
    m_menu->addSeparator();
    m_menu->addAction(quitAction);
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

void StatusTrayIcon::refreshCopyAction()
{
    if (!m_copy)
        return;
    const std::optional<UndeliveredTexts::Entry> latest = m_undelivered ? m_undelivered->latest() : std::nullopt;
    m_copy->setEnabled(latest.has_value());
    m_copy->setText(latest ? L10n::format(QStringLiteral(L10N_MARK("复制未插入的文字：{0}")), menuPreview(latest->text))
                           : L10n::text(QStringLiteral(L10N_MARK("复制未插入的文字"))));
}
