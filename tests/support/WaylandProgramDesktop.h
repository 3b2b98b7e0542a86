#pragma once

// The real program on a private headless KDE Plasma desktop (Wayland), for the end-to-end
// tests and benches that drive it: the user's home folder kept across starts and desktops,
// the desktop with a keyboard of the test's own (the RemoteDesktop portal) and an
// accessibility reader, the program started, signed in and quit, speech into the
// microphone. Header-only, like EndToEndDesktop.h.

#include "platform/wayland/PortalRequest.h"
#include "support/EndToEndDesktop.h"
#include "support/PulseAudioTestServer.h"
#include "support/WaitUntil.h"
#include "support/WaylandTestSession.h"

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDBusVirtualObject>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRectF>
#include <QMap>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUuid>

#include <chrono>
#include <memory>

namespace EndToEnd {

using namespace std::chrono_literals;

// A private scratch folder with the tools a dictation test needs.
inline ::testing::AssertionResult prepareScratch(const QTemporaryDir& scratch, const QList<const char*>& extraTools)
{
    if (!scratch.isValid())
        return ::testing::AssertionFailure() << "no scratch folder";
    QFile::setPermissions(scratch.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QList<const char*> tools {"espeak-ng", "paplay", "pactl"};
    tools.append(extraTools);
    for (const char* tool : tools) {
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
            return ::testing::AssertionFailure() << tool << " is missing (scripts/install-deps)";
    }
    return ::testing::AssertionSuccess();
}

// Speech into the microphone: the null sink whose monitor is the default input.
inline ::testing::AssertionResult speak(const QTemporaryDir& scratch, const QProcessEnvironment& environment)
{
    const QString speechFile = scratch.filePath(QStringLiteral("speech.wav"));
    if (runTool(QStringLiteral("espeak-ng"), {QStringLiteral("-w"), speechFile, QStringLiteral("please send me the file")}, environment) != 0)
        return ::testing::AssertionFailure() << "espeak-ng failed";
    if (runTool(QStringLiteral("paplay"), {QStringLiteral("--device=") + PulseAudioTestServer::sinkName(), speechFile}, environment) != 0)
        return ::testing::AssertionFailure() << "paplay failed";
    return ::testing::AssertionSuccess();
}

// The real program on the private desktop, killed at the end of the test. `terminal`:
// what it prints is kept for terminalOutput() instead of going to the test's own.
inline void startProgram(QProcess& program, const QProcessEnvironment& environment, bool terminal = false)
{
    program.setProcessEnvironment(environment);
    program.setProcessChannelMode(terminal ? QProcess::MergedChannels : QProcess::ForwardedErrorChannel);
    program.start(QStringLiteral(ORVANE_EXECUTABLE), {});
    ASSERT_TRUE(program.waitForStarted(10000));
}

// All the program printed so far, on both channels, as a user's terminal shows it.
inline std::string terminalOutput(QProcess& program)
{
    program.waitForReadyRead(0);
    return program.readAll().toStdString();
}

inline void stop(QProcess& process)
{
    process.kill();
    process.waitForFinished(5000);
}

// A keyboard of the test's own (and a pointer, when asked for): a remote-desktop session of
// the desktop portal, whose keys and clicks go through the compositor's real input path
// (evdev codes), as a user's do.
class PortalKeyboard {
public:
    explicit PortalKeyboard(QDBusConnection bus, bool pointer = false)
        : m_bus(std::move(bus))
    {
        const QString remote = QStringLiteral("org.freedesktop.portal.RemoteDesktop");
        const PortalResponse created = PortalRequest::call(m_bus, remote, QStringLiteral("CreateSession"), {},
            {{QStringLiteral("session_handle_token"), PortalRequest::newToken()}}, 10s);
        if (!created.ok())
            return;
        const QString session = created.results.value(QStringLiteral("session_handle")).toString();
        const QVariant path = QVariant::fromValue(QDBusObjectPath(session));
        const uint devices = pointer ? 3 : 1;
        if (!PortalRequest::call(m_bus, remote, QStringLiteral("SelectDevices"), {path}, {{QStringLiteral("types"), devices}}, 10s).ok())
            return;
        if (PortalRequest::call(m_bus, remote, QStringLiteral("Start"), {path, QString()}, {}, 10s).ok())
            m_session = session;
    }
    bool isStarted() const { return !m_session.isEmpty(); }

    // Presses the keys in order, then releases them in reverse.
    bool chord(const QList<int>& keys)
    {
        bool ok = true;
        for (const int key : keys)
            ok = send(key, 1) && ok;
        for (auto it = keys.crbegin(); it != keys.crend(); ++it)
            ok = send(*it, 0) && ok;
        return ok;
    }

    // A left click at a desktop position. Without a screen-cast stream the portal moves the
    // pointer only relatively: first into the top left corner, where the desktop stops it.
    bool click(QPointF at)
    {
        constexpr int leftButton = 0x110;
        return notify(QStringLiteral("NotifyPointerMotion"), {-100000.0, -100000.0})
               && notify(QStringLiteral("NotifyPointerMotion"), {at.x(), at.y()})
               && notify(QStringLiteral("NotifyPointerButton"), {leftButton, uint(1)})
               && notify(QStringLiteral("NotifyPointerButton"), {leftButton, uint(0)});
    }

private:
    bool send(int key, uint state) { return notify(QStringLiteral("NotifyKeyboardKeycode"), {key, state}); }

    bool notify(const QString& method, const QVariantList& arguments)
    {
        QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.portal.Desktop"),
            QStringLiteral("/org/freedesktop/portal/desktop"), QStringLiteral("org.freedesktop.portal.RemoteDesktop"), method);
        call.setArguments(QVariantList {QVariant::fromValue(QDBusObjectPath(m_session)), QVariantMap()} + arguments);
        return m_bus.call(call, QDBus::Block, 2000).type() == QDBusMessage::ReplyMessage;
    }

    QDBusConnection m_bus;
    QString m_session;
};

// Runs a compositor script of the test's in KWin (written to `scriptPath`) and returns the
// text it hands to report(text), a function the script is given that calls back on `bus`;
// empty when it reported nothing within 5 s.
inline QByteArray kwinScriptReport(QDBusConnection bus, const QString& scriptPath, const QString& body)
{
    struct Report final : QDBusVirtualObject {
        QString introspect(const QString&) const override { return {}; }
        bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override
        {
            if (message.member() != QLatin1String("report") || message.arguments().isEmpty())
                return false;
            text = message.arguments().at(0).toString().toUtf8();
            reported = true;
            connection.send(message.createReply());
            return true;
        }
        QByteArray text;
        bool reported = false;
    } report;
    const QString path = QStringLiteral("/orvane/test/windows");
    const QString name = QStringLiteral("orvane-test-script");
    if (!bus.registerVirtualObject(path, &report))
        return {};
    const QString script = QStringLiteral(R"JS(
function report(text) { callDBus("%1", "%2", "org.orvane.test.Windows", "report", text); }
var windows = workspace.windowList ? workspace.windowList() : workspace.clientList();
)JS").arg(bus.baseService(), path) + body;
    const auto scripting = [&](const QString& method, const QVariantList& arguments) {
        QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.kde.KWin"), QStringLiteral("/Scripting"),
                                                           QStringLiteral("org.kde.kwin.Scripting"), method);
        call.setArguments(arguments);
        return bus.call(call, QDBus::Block, 2000);
    };
    QFile file(scriptPath);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)
        && file.write(script.toUtf8()) > 0) {
        file.close();
        scripting(QStringLiteral("unloadScript"), {name});
        if (scripting(QStringLiteral("loadScript"), {scriptPath, name}).type() == QDBusMessage::ReplyMessage
            && scripting(QStringLiteral("start"), {}).type() == QDBusMessage::ReplyMessage)
            waitUntil([&] { return report.reported; }, 5s);
        scripting(QStringLiteral("unloadScript"), {name});
    }
    bus.unregisterObject(path);
    return report.text;
}

// A window of a program as KWin placed it (a Wayland client does not know its position).
struct PlacedWindow {
    QString caption;
    QRectF geometry;
    // KWin draws a frame (title bar, borders) around it.
    bool framed = false;
};

// KWin's windows of process `pid`, told by a compositor script of the test's (written to
// `scriptPath`) that calls back on `bus`.
inline QList<PlacedWindow> placedWindows(QDBusConnection bus, const QString& scriptPath, qint64 pid)
{
    const QByteArray reported = kwinScriptReport(bus, scriptPath, QStringLiteral(R"JS(
var placed = [];
for (var i = 0; i < windows.length; ++i) {
    var w = windows[i];
    if (w.pid !== %1)
        continue;
    var g = w.clientGeometry || w.frameGeometry || w.geometry;
    placed.push({caption: String(w.caption), x: g.x, y: g.y, width: g.width, height: g.height, framed: !w.noBorder});
}
report(JSON.stringify(placed));
)JS").arg(pid));
    QList<PlacedWindow> placed;
    for (const QJsonValue& value : QJsonDocument::fromJson(reported).array()) {
        const QJsonObject window = value.toObject();
        placed.append({window.value(QStringLiteral("caption")).toString(),
                       QRectF(window.value(QStringLiteral("x")).toDouble(), window.value(QStringLiteral("y")).toDouble(),
                              window.value(QStringLiteral("width")).toDouble(), window.value(QStringLiteral("height")).toDouble()),
                       window.value(QStringLiteral("framed")).toBool()});
    }
    return placed;
}

// Where the desktop names the program otherwise than "Vocari", one line each: a caption
// KWin gives a window of process `pid` (read by a script of the test's at `scriptPath`,
// calling back on `bus`), a showing window's accessible name under `application`, and
// the friendly name of each shortcut component kglobalaccel holds for the program (the
// component keeps its id "Orvane"), read over kglobalaccel's own interface.
inline QStringList namesOtherThanVocari(QDBusConnection bus, const QString& scriptPath, qint64 pid,
                                        AccessibilityService& accessibility, const AtSpi& atspi,
                                        const AccessibleElement& application)
{
    QStringList wrong;
    const auto vocari = [](const QString& name) {
        return name.startsWith(QLatin1String("Vocari")) && !name.contains(QLatin1String("orvane"), Qt::CaseInsensitive);
    };
    const QList<PlacedWindow> windows = placedWindows(bus, scriptPath, pid);
    if (windows.isEmpty())
        wrong.append(QStringLiteral("KWin lists no window of the program"));
    for (const PlacedWindow& window : windows) {
        if (!vocari(window.caption))
            wrong.append(QStringLiteral("window caption \"%1\"").arg(window.caption));
    }
    for (const AccessibleElement& window : children(accessibility, application)) {
        if (!AtSpi::has(atspi.states(window), showingState))
            continue;
        const AccessibleRead name = accessibility.read(window, AX::title, timeout);
        const auto* text = std::get_if<QString>(&name.value);
        if (!text || !vocari(*text))
            wrong.append(QStringLiteral("accessible window name \"%1\"").arg(text ? *text : QStringLiteral("<none>")));
    }
    const QString service = QStringLiteral("org.kde.kglobalaccel");
    QDBusMessage list = QDBusMessage::createMethodCall(service, QStringLiteral("/kglobalaccel"), QStringLiteral("org.kde.KGlobalAccel"),
                                                       QStringLiteral("allComponents"));
    const QDBusReply<QList<QDBusObjectPath>> components = bus.call(list, QDBus::Block, 2000);
    if (!components.isValid())
        return wrong << QStringLiteral("kglobalaccel does not answer: ") + components.error().message();
    bool ours = false;
    for (const QDBusObjectPath& component : components.value()) {
        if (!component.path().contains(QLatin1String("orvane"), Qt::CaseInsensitive))
            continue;
        ours = ours || component.path() == QLatin1String("/component/Orvane");
        QDBusMessage get = QDBusMessage::createMethodCall(service, component.path(), QStringLiteral("org.freedesktop.DBus.Properties"),
                                                          QStringLiteral("Get"));
        get.setArguments({QStringLiteral("org.kde.kglobalaccel.Component"), QStringLiteral("friendlyName")});
        const QDBusReply<QDBusVariant> friendly = bus.call(get, QDBus::Block, 2000);
        const QString name = friendly.isValid() ? friendly.value().variant().toString() : friendly.error().message();
        if (name != QLatin1String("Vocari"))
            wrong.append(QStringLiteral("shortcut component %1 named \"%2\"").arg(component.path(), name));
    }
    if (!ours)
        wrong.append(QStringLiteral("kglobalaccel holds no component /component/Orvane"));
    return wrong;
}

// KWin gives the keyboard to the largest normal window of process `pid`, as a desktop does
// that gives it to the newest window; false when the process has none.
inline bool activateLargestWindowOf(QDBusConnection bus, const QString& scriptPath, qint64 pid)
{
    return kwinScriptReport(bus, scriptPath, QStringLiteral(R"JS(
var largest = null;
for (var i = 0; i < windows.length; ++i) {
    var w = windows[i];
    var g = w.clientGeometry || w.frameGeometry || w.geometry;
    if (w.pid !== %1 || !w.normalWindow)
        continue;
    if (!largest || g.width * g.height > largest.area)
        largest = {window: w, area: g.width * g.height};
}
if (largest) {
    if (workspace.windowList)
        workspace.activeWindow = largest.window;
    else
        workspace.activeClient = largest.window;
}
report(largest ? "activated" : "none");
)JS").arg(pid)) == "activated";
}

// Ctrl+Alt+D and Ctrl+Alt+Space: the dictation and assistant shortcuts' preferred
// triggers, in evdev codes.
inline const QList<int> dictationTrigger {29, 56, 32};
inline const QList<int> assistantTrigger {29, 56, 57};

// The user's home folder, kept across the program's starts and across desktops (a new
// sign-in), and a folder of tools put first on the desktop's PATH.
struct Home {
    explicit Home(const QTemporaryDir& scratch)
        : path(scratch.filePath(QStringLiteral("home"))), tools(scratch.filePath(QStringLiteral("tools"))),
          openedUrls(scratch.filePath(QStringLiteral("opened-urls")))
    {
        const auto privateFolder = [](const QString& folder) {
            QDir().mkpath(folder);
            QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        };
        for (const char* part : {"", "/config", "/data", "/cache"})
            privateFolder(path + QLatin1String(part));
        privateFolder(tools);
        // The desktop opens URLs (its shortcut settings, for one) through xdg-open: this
        // one only writes them down.
        QFile opener(tools + QStringLiteral("/xdg-open"));
        if (opener.open(QIODevice::WriteOnly)) {
            opener.write(QStringLiteral("#!/bin/sh\nprintf '%s\\n' \"$*\" >> '%1'\n").arg(openedUrls).toUtf8());
            opener.close();
            opener.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        }
    }

    void furnish(WaylandTestSession& session) const
    {
        session.overrideEnvironment(QStringLiteral("XDG_CONFIG_HOME"), path + QStringLiteral("/config"));
        session.overrideEnvironment(QStringLiteral("XDG_DATA_HOME"), path + QStringLiteral("/data"));
        session.overrideEnvironment(QStringLiteral("XDG_CACHE_HOME"), path + QStringLiteral("/cache"));
        session.overrideEnvironment(QStringLiteral("PATH"), tools + QLatin1Char(':') + qEnvironmentVariable("PATH"));
    }

    // User defaults the program reads when it starts.
    bool writeDefaults(const QMap<QString, QVariant>& values) const
    {
        const QString folder = path + QStringLiteral("/config/Orvane");
        if (!QDir().mkpath(folder) || !QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner))
            return false;
        QSettings settings(folder + QStringLiteral("/Orvane.conf"), QSettings::IniFormat);
        for (auto it = values.cbegin(); it != values.cend(); ++it)
            settings.setValue(it.key(), it.value());
        settings.sync();
        return settings.status() == QSettings::NoError
               && QFile::setPermissions(settings.fileName(), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }

    QStringList opened() const
    {
        QFile log(openedUrls);
        if (!log.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(log.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    // The sections of the desktop's shortcut file that belong to the program.
    QStringList shortcutComponents() const
    {
        QFile file(path + QStringLiteral("/config/kglobalshortcutsrc"));
        QStringList components;
        if (!file.open(QIODevice::ReadOnly))
            return components;
        for (const QString& line : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'))) {
            if (line.startsWith(QLatin1Char('[')) && line.contains(QLatin1String("orvane"), Qt::CaseInsensitive))
                components.append(line);
        }
        return components;
    }

    QString path;
    QString tools;
    QString openedUrls;
};

// One desktop (a KWin, a session bus and the portals) on the home folder, with the test's
// keyboard and an accessibility reader.
struct Desktop {
    bool start(const Home& home, QString* error)
    {
        home.furnish(session);
        if (!session.start(error))
            return false;
        DesktopAccessibility opened = openDesktopAccessibility(session.sessionBusAddress());
        if (!opened.service) {
            *error = QStringLiteral("the accessibility bus is off");
            return false;
        }
        accessibility = std::move(opened.service);
        atspi = std::move(opened.atspi);
        environment = withAccessibility(session.environment());
        keyboardBus = QStringLiteral("e2e-portal-keyboard-") + QUuid::createUuid().toString(QUuid::Id128);
        // KDE's backend refuses a remote-desktop session until it has seen KWin's output,
        // which may come a moment after the portal is up.
        const QDBusConnection keyboardConnection = QDBusConnection::connectToBus(session.sessionBusAddress(), keyboardBus);
        waitUntil([&] {
            keyboard = std::make_unique<PortalKeyboard>(keyboardConnection, withPointer);
            return keyboard->isStarted();
        }, 20s);
        if (!keyboard->isStarted()) {
            *error = QStringLiteral("the test's portal keyboard did not start");
            return false;
        }
        return true;
    }

    ~Desktop()
    {
        keyboard.reset();
        if (!keyboardBus.isEmpty())
            QDBusConnection::disconnectFromBus(keyboardBus);
    }

    // The test's keyboard clicks too; set before start().
    bool withPointer = false;
    WaylandTestSession session;
    std::unique_ptr<AtSpiAccessibilityService> accessibility;
    std::optional<AtSpi> atspi;
    QProcessEnvironment environment;
    QString keyboardBus;
    std::unique_ptr<PortalKeyboard> keyboard;
};

// The program ended the way a user quits it; killed only when it does not end.
inline void quit(QProcess& program)
{
    program.terminate();
    if (!program.waitForFinished(10000))
        stop(program);
}

// The dictation trigger (or another one) starts a recording of the running program, which
// binds its shortcuts at start-up: a press before that is simply not heard.
inline ::testing::AssertionResult triggerStartsRecording(Desktop& desktop, const QList<int>& trigger = dictationTrigger)
{
    const auto isRecording = [&] { return recording(desktop.environment); };
    if (isRecording())
        return ::testing::AssertionFailure() << "a recording runs already";
    if (!waitUntil([&] {
            desktop.keyboard->chord(trigger);
            return waitUntil(isRecording, 5s);
        }, 60s))
        return ::testing::AssertionFailure() << "the trigger started no recording";
    return ::testing::AssertionSuccess();
}

// Each start of the program on the same home folder: signed in through the gate, unless
// the account kept from an earlier start is read at once.
inline ::testing::AssertionResult signedIn(const QProcess& program, Desktop& desktop, ServiceStandIn& standIn)
{
    const int accountReads = standIn.requestCount(QStringLiteral("GET /api/account"));
    if (waitUntil([&] { return standIn.requestCount(QStringLiteral("GET /api/account")) > accountReads; }, 10s))
        return ::testing::AssertionSuccess();
    AccessibleElement programElement;
    return signIn(program, *desktop.accessibility, *desktop.atspi, standIn, &programElement);
}

} // namespace EndToEnd
