#include "platform/wayland/KWinPanelFocus.h"

#include "platform/PrivateFiles.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QFileInfo>

namespace {

const QString kwinService = QStringLiteral("org.kde.KWin");
const QString scriptingPath = QStringLiteral("/Scripting");
const QString scriptingInterface = QStringLiteral("org.kde.kwin.Scripting");
constexpr int callDeadlineMs = 2000;

QDBusMessage callScripting(QDBusConnection& bus, const QString& method, const QVariantList& arguments)
{
    QDBusMessage call = QDBusMessage::createMethodCall(kwinService, scriptingPath, scriptingInterface, method);
    call.setArguments(arguments);
    return bus.call(call, QDBus::Block, callDeadlineMs);
}

} // namespace

namespace KWinPanelFocus {

QString script(qint64 pid)
{
    // Plasma 5 names the window signals client*, Plasma 6 window*. A panel is activated by
    // KWin before windowAdded is emitted, so the keyboard is handed back from there. Our
    // panels are told by process and title, whatever number KWin appends to the title.
    return QStringLiteral(R"JS(
var ownPid = %1;
var panelTitle = "%2";
var clipboardTitle = "%3";
var activeProperty = ("activeWindow" in workspace) ? "activeWindow" : "activeClient";
var previous = null;
// KWin captions a second window of the same title "title <2>".
function titled(w, title) {
    if (!w || w.pid !== ownPid)
        return false;
    var caption = String(w.caption);
    return caption === title || caption.indexOf(title + " <") === 0;
}
function ours(w) { return titled(w, panelTitle) || titled(w, clipboardTitle); }
function activated(w) { if (w && !ours(w)) previous = w; }
function removed(w) {
    if (w === previous)
        previous = null;
    else if (titled(w, clipboardTitle) && previous)
        workspace[activeProperty] = previous;
}
function added(w) {
    if (!ours(w))
        return;
    w.keepAbove = true;
    w.skipTaskbar = true;
    w.skipSwitcher = true;
    w.skipPager = true;
    if (titled(w, clipboardTitle))
        workspace[activeProperty] = w;
    else if (previous && workspace[activeProperty] === w)
        workspace[activeProperty] = previous;
}
activated(workspace[activeProperty]);
(workspace.windowActivated || workspace.clientActivated).connect(activated);
(workspace.windowRemoved || workspace.clientRemoved).connect(removed);
(workspace.windowAdded || workspace.clientAdded).connect(added);
)JS")
        .arg(pid)
        .arg(QLatin1String(panelTitle), QLatin1String(clipboardTitle));
}

bool install(QDBusConnection bus, const QString& path, qint64 pid)
{
    if (!bus.isConnected() || !bus.interface()->isServiceRegistered(kwinService)) 
        return false;
    if (!PrivateFiles::ensureFolder(QFileInfo(path).absolutePath()) || !PrivateFiles::writeAtomically(path, script(pid).toUtf8()))
        return false;
    // A copy left by an earlier run (ended without unloading) would block loading ours.
    callScripting(bus, QStringLiteral("unloadScript"), {QLatin1String(scriptName)});
    const QDBusMessage loaded = callScripting(bus, QStringLiteral("loadScript"), {path, QLatin1String(scriptName)});
    if (loaded.type() != QDBusMessage::ReplyMessage || loaded.arguments().isEmpty() || loaded.arguments().at(0).toInt() < 0)
        return false;
    return callScripting(bus, QStringLiteral("start"), {}).type() == QDBusMessage::ReplyMessage;
}

void remove(QDBusConnection bus)
{
    if (bus.isConnected())
        callScripting(bus, QStringLiteral("unloadScript"), {QLatin1String(scriptName)});
}

} // namespace KWinPanelFocus
