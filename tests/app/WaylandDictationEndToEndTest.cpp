// Dictation on a headless KDE Plasma desktop (Wayland) through the desktop portals.
#include "platform/linux/atspi/AtSpiAccessibilityService.h"
#include "platform/linux/LinuxPermissionProbe.h"
#include "platform/wayland/PortalRequest.h"
#include "platform/wayland/PortalShortcut.h"
#include "support/EndToEndDesktop.h"
#include "support/LoopbackHttpServer.h"
#include "support/PulseAudioTestServer.h"
#include "support/WaitUntil.h"
#include "support/WaylandTestSession.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QColor>
#include <QDBusObjectPath>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonObject>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUuid>
#include <QtEndian>

using namespace std::chrono_literals;

namespace {

using namespace EndToEnd;

// What the speech peer hears and the model makes of it: the repeated word sends the
// transcript to the model.
const QString spoken = QStringLiteral("请把 zorblax zorblax 文件发给我");
const QString polished = QStringLiteral("请把 zorblax 文件发给我。");

// A private scratch folder with the tools a dictation test needs.
::testing::AssertionResult prepareScratch(const QTemporaryDir& scratch, const QList<const char*>& extraTools)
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
::testing::AssertionResult speak(const QTemporaryDir& scratch, const QProcessEnvironment& environment)
{
    const QString speechFile = scratch.filePath(QStringLiteral("speech.wav"));
    if (runTool(QStringLiteral("espeak-ng"), {QStringLiteral("-w"), speechFile, QStringLiteral("please send me the file")}, environment) != 0)
        return ::testing::AssertionFailure() << "espeak-ng failed";
    if (runTool(QStringLiteral("paplay"), {QStringLiteral("--device=") + PulseAudioTestServer::sinkName(), speechFile}, environment) != 0)
        return ::testing::AssertionFailure() << "paplay failed";
    return ::testing::AssertionSuccess();
}

// The real program on the private desktop, killed at the end of the test.
void startProgram(QProcess& program, const QProcessEnvironment& environment)
{
    program.setProcessEnvironment(environment);
    program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    program.start(QStringLiteral(ORVANE_EXECUTABLE), {});
    ASSERT_TRUE(program.waitForStarted(10000));
}

void stop(QProcess& process)
{
    process.kill();
    process.waitForFinished(5000);
}

} // namespace

namespace {

// A keyboard of the test's own: a remote-desktop session of the desktop portal, whose keys
// go through the compositor's real input path (evdev codes).
class PortalKeyboard {
public:
    explicit PortalKeyboard(QDBusConnection bus)
        : m_bus(std::move(bus))
    {
        const QString remote = QStringLiteral("org.freedesktop.portal.RemoteDesktop");
        const PortalResponse created = PortalRequest::call(m_bus, remote, QStringLiteral("CreateSession"), {},
            {{QStringLiteral("session_handle_token"), PortalRequest::newToken()}}, 10s);
        if (!created.ok())
            return;
        const QString session = created.results.value(QStringLiteral("session_handle")).toString();
        const QVariant path = QVariant::fromValue(QDBusObjectPath(session));
        if (!PortalRequest::call(m_bus, remote, QStringLiteral("SelectDevices"), {path}, {{QStringLiteral("types"), uint(1)}}, 10s).ok())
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

private:
    bool send(int key, uint state)
    {
        QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.portal.Desktop"),
            QStringLiteral("/org/freedesktop/portal/desktop"), QStringLiteral("org.freedesktop.portal.RemoteDesktop"),
            QStringLiteral("NotifyKeyboardKeycode"));
        call.setArguments({QVariant::fromValue(QDBusObjectPath(m_session)), QVariantMap(), key, state});
        return m_bus.call(call, QDBus::Block, 2000).type() == QDBusMessage::ReplyMessage;
    }

    QDBusConnection m_bus;
    QString m_session;
};

// Ctrl+Alt+D: the dictation shortcut's preferred trigger, in evdev codes.
const QList<int> dictationTrigger {29, 56, 32};

} // namespace

// The same dictation on a headless KDE Plasma desktop: the program binds its shortcuts
// through the GlobalShortcuts portal, the test presses the dictation trigger through a
// portal keyboard of its own, and the program pastes through its own remote-desktop
// session into a Qt field on Wayland, read back over AT-SPI; the clipboard is the
// field's again. Then `orvane --toggle-dictation` and `--cancel-dictation`, run as a
// desktop's custom shortcut would, start and drop a recording of the running program.
TEST(WaylandEndToEnd, DictationReachesAWaylandFieldThroughTheDesktopPortals)
{
    QTemporaryDir scratch;
    ASSERT_TRUE(prepareScratch(scratch, {"wl-paste"}));
    PulseAudioTestServer pulse(scratch.path());
    QString error;
    ASSERT_TRUE(pulse.start(&error)) << error.toStdString();
    WaylandTestSession session;
    ASSERT_TRUE(session.start(&error)) << error.toStdString();
    DictationPeers peers(spoken, polished);
    ASSERT_TRUE(peers.standIn.listen());

    LinuxPermissionProbe::Endpoints endpoints;
    endpoints.busAddress = session.sessionBusAddress();
    endpoints.needsX11Input = false;
    auto permissions = std::make_shared<LinuxPermissionProbe>(endpoints);
    ASSERT_TRUE(permissions->requestAccessibility());
    AtSpiAccessibilityService accessibility(permissions, session.sessionBusAddress());
    const auto accessibilityBus = accessibility.bus();
    ASSERT_TRUE(accessibilityBus);
    const AtSpi atspi {*accessibilityBus};

    const QProcessEnvironment environment = withAccessibility(session.environment());
    const QProcessEnvironment programEnvironment = peers.programEnvironment(environment);
    QProcess program;
    startProgram(program, programEnvironment);
    const auto stopProgram = qScopeGuard([&] { stop(program); });
    AccessibleElement programElement;
    ASSERT_TRUE(signIn(program, accessibility, atspi, peers.standIn, &programElement));

    QProcess target;
    const auto stopTarget = qScopeGuard([&] { stop(target); });
    AccessibleElement targetElement;
    AccessibleElement field;
    ASSERT_TRUE(startTarget(target, environment, accessibility, &targetElement, &field));

    const QString busName = QStringLiteral("e2e-portal-keyboard");
    PortalKeyboard keyboard(QDBusConnection::connectToBus(session.sessionBusAddress(), busName));
    const auto closeBus = qScopeGuard([&] { QDBusConnection::disconnectFromBus(busName); });
    ASSERT_TRUE(keyboard.isStarted());
    const auto isRecording = [&] { return recording(environment); };
    // The program binds its shortcuts at start-up; a press before that is simply not heard.
    ASSERT_TRUE(waitUntil([&] {
        keyboard.chord(dictationTrigger);
        return waitUntil(isRecording, 10s);
    }, 60s)) << "no recording started";

    ASSERT_TRUE(speak(scratch, environment));
    ASSERT_TRUE(keyboard.chord(dictationTrigger));

    ASSERT_TRUE(peers.speech.waitForRequests(1, 30s)) << "the speech peer heard nothing";
    EXPECT_GT(loudestSample(peers.speech.requests().first()), 1000) << "the recording is silent";
    ASSERT_TRUE(peers.model.waitForRequests(1, 30s)) << "the transcript was not polished";

    QString value;
    EXPECT_TRUE(waitUntil([&] { return (value = fieldValue(accessibility, field)) == QStringLiteral("ab") + polished; }, 30s))
        << value.toStdString();

    QString clipboardText;
    EXPECT_TRUE(waitUntil([&] {
        runTool(QStringLiteral("wl-paste"), {QStringLiteral("--no-newline")}, environment, &clipboardText);
        return clipboardText == QLatin1String("earlier");
    }, 20s)) << clipboardText.toStdString();

    // The custom-shortcut commands reach the running program and end.
    EXPECT_TRUE(waitUntil([&] { return !isRecording(); }, 20s));
    ASSERT_EQ(runTool(QStringLiteral(ORVANE_EXECUTABLE), {QStringLiteral("--toggle-dictation")}, programEnvironment), 0);
    EXPECT_TRUE(waitUntil(isRecording, 30s)) << "--toggle-dictation started no recording";
    ASSERT_EQ(runTool(QStringLiteral(ORVANE_EXECUTABLE), {QStringLiteral("--cancel-dictation")}, programEnvironment), 0);
    EXPECT_TRUE(waitUntil([&] { return !isRecording(); }, 30s)) << "--cancel-dictation left the recording running";
    EXPECT_EQ(peers.speech.requests().size(), 1) << "a cancelled recording is never sent";
}

namespace {

// Escape, in evdev codes.
const QList<int> escapeKey {1};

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
        LinuxPermissionProbe::Endpoints endpoints;
        endpoints.busAddress = session.sessionBusAddress();
        endpoints.needsX11Input = false;
        permissions = std::make_shared<LinuxPermissionProbe>(endpoints);
        if (!permissions->requestAccessibility()) {
            *error = QStringLiteral("the accessibility bus is off");
            return false;
        }
        accessibility = std::make_unique<AtSpiAccessibilityService>(permissions, session.sessionBusAddress());
        const auto bus = accessibility->bus();
        if (!bus) {
            *error = QStringLiteral("no accessibility bus");
            return false;
        }
        atspi = std::make_unique<AtSpi>(*bus);
        environment = withAccessibility(session.environment());
        keyboardBus = QStringLiteral("e2e-portal-keyboard-") + QUuid::createUuid().toString(QUuid::Id128);
        keyboard = std::make_unique<PortalKeyboard>(QDBusConnection::connectToBus(session.sessionBusAddress(), keyboardBus));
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

    WaylandTestSession session;
    std::shared_ptr<LinuxPermissionProbe> permissions;
    std::unique_ptr<AtSpiAccessibilityService> accessibility;
    std::unique_ptr<AtSpi> atspi;
    QProcessEnvironment environment;
    QString keyboardBus;
    std::unique_ptr<PortalKeyboard> keyboard;
};

// The program ended the way a user quits it; killed only when it does not end.
void quit(QProcess& program)
{
    program.terminate();
    if (!program.waitForFinished(10000))
        stop(program);
}

// The dictation trigger starts a recording of the running program, which binds its
// shortcuts at start-up: a press before that is simply not heard.
::testing::AssertionResult triggerStartsRecording(Desktop& desktop)
{
    const auto isRecording = [&] { return recording(desktop.environment); };
    if (isRecording())
        return ::testing::AssertionFailure() << "a recording runs already";
    if (!waitUntil([&] {
            desktop.keyboard->chord(dictationTrigger);
            return waitUntil(isRecording, 5s);
        }, 60s))
        return ::testing::AssertionFailure() << "the dictation trigger started no recording";
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult escapeCancels(Desktop& desktop)
{
    if (!desktop.keyboard->chord(escapeKey))
        return ::testing::AssertionFailure() << "Escape was not typed";
    if (!waitUntil([&] { return !recording(desktop.environment); }, 20s))
        return ::testing::AssertionFailure() << "Escape left the recording running";
    return ::testing::AssertionSuccess();
}

// Each start of the program on the same home folder: signed in through the gate, unless
// the account kept from an earlier start is read at once.
::testing::AssertionResult signedIn(const QProcess& program, Desktop& desktop, ServiceStandIn& standIn)
{
    const int accountReads = standIn.requestCount(QStringLiteral("GET /api/account"));
    if (waitUntil([&] { return standIn.requestCount(QStringLiteral("GET /api/account")) > accountReads; }, 10s))
        return ::testing::AssertionSuccess();
    AccessibleElement programElement;
    return signIn(program, *desktop.accessibility, *desktop.atspi, standIn, &programElement);
}

// A component an earlier version left on this home folder: named after a random token, it
// holds the dictation trigger while no session uses it.
::testing::AssertionResult leaveStaleComponent(const Desktop& desktop)
{
    const QString name = QStringLiteral("e2e-stale-component");
    bool created = false;
    {
        QDBusConnection bus = QDBusConnection::connectToBus(desktop.session.sessionBusAddress(), name);
        PortalShortcut::registerTypes();
        const QList<PortalShortcut> shortcuts {{QStringLiteral("dictation"),
                                                {{QStringLiteral("description"), QStringLiteral("Dictation")},
                                                 {QStringLiteral("preferred_trigger"), QStringLiteral("CTRL+ALT+D")}}}};
        created = PortalRequest::call(bus, QStringLiteral("org.freedesktop.portal.GlobalShortcuts"), QStringLiteral("CreateSession"), {},
                                      {{QStringLiteral("session_handle_token"), PortalRequest::newToken()},
                                       {QStringLiteral("shortcuts"), QVariant::fromValue(shortcuts)}},
                                      10s)
                      .ok();
    }
    // Its session ends with its connection.
    QDBusConnection::disconnectFromBus(name);
    return created ? ::testing::AssertionSuccess() : ::testing::AssertionFailure() << "the stale session was not created";
}

} // namespace

// Every day on Plasma: the program is started, quit and started again on the same desktop
// and home folder, and again after a new sign-in (a new KWin and session bus on the same
// home); each start meets the keys of the one shortcut component, also where an earlier
// version left a component holding them. Escape cancels the first and the third recording
// of one start. The desktop opens nothing (no shortcut settings) at any start or recording.
TEST(WaylandEndToEnd, TheKeysWorkAfterEveryStartAndSignInAndNothingOpens)
{
    QTemporaryDir scratch;
    ASSERT_TRUE(prepareScratch(scratch, {}));
    PulseAudioTestServer pulse(scratch.path());
    QString error;
    ASSERT_TRUE(pulse.start(&error)) << error.toStdString();
    const Home home(scratch);
    DictationPeers peers(spoken, polished);
    ASSERT_TRUE(peers.standIn.listen());

    {
        Desktop desktop;
        ASSERT_TRUE(desktop.start(home, &error)) << error.toStdString();
        ASSERT_TRUE(leaveStaleComponent(desktop));
        const QProcessEnvironment programEnvironment = peers.programEnvironment(desktop.environment);

        {
            SCOPED_TRACE("first start");
            QProcess program;
            startProgram(program, programEnvironment);
            const auto end = qScopeGuard([&] { quit(program); });
            ASSERT_TRUE(signedIn(program, desktop, peers.standIn));
            ASSERT_TRUE(triggerStartsRecording(desktop));
            EXPECT_TRUE(escapeCancels(desktop)) << "first recording";
            ASSERT_TRUE(triggerStartsRecording(desktop));
            ASSERT_EQ(runTool(QStringLiteral(ORVANE_EXECUTABLE), {QStringLiteral("--cancel-dictation")}, programEnvironment), 0);
            ASSERT_TRUE(waitUntil([&] { return !recording(desktop.environment); }, 20s));
            ASSERT_TRUE(triggerStartsRecording(desktop));
            EXPECT_TRUE(escapeCancels(desktop)) << "third recording";
        }

        {
            SCOPED_TRACE("second start");
            QProcess program;
            startProgram(program, programEnvironment);
            const auto end = qScopeGuard([&] { quit(program); });
            ASSERT_TRUE(signedIn(program, desktop, peers.standIn));
            QProcess target;
            const auto stopTarget = qScopeGuard([&] { stop(target); });
            AccessibleElement targetElement;
            AccessibleElement field;
            ASSERT_TRUE(startTarget(target, desktop.environment, *desktop.accessibility, &targetElement, &field));
            ASSERT_TRUE(triggerStartsRecording(desktop));
            ASSERT_TRUE(speak(scratch, desktop.environment));
            ASSERT_TRUE(desktop.keyboard->chord(dictationTrigger));
            QString value;
            EXPECT_TRUE(waitUntil([&] { return (value = fieldValue(*desktop.accessibility, field)) == QStringLiteral("ab") + polished; }, 30s))
                << value.toStdString();
        }

        {
            SCOPED_TRACE("third start");
            QProcess program;
            startProgram(program, programEnvironment);
            const auto end = qScopeGuard([&] { quit(program); });
            ASSERT_TRUE(signedIn(program, desktop, peers.standIn));
            ASSERT_TRUE(triggerStartsRecording(desktop));
            EXPECT_TRUE(escapeCancels(desktop));
        }
    }

    {
        SCOPED_TRACE("after a new sign-in");
        Desktop desktop;
        ASSERT_TRUE(desktop.start(home, &error)) << error.toStdString();
        const QProcessEnvironment programEnvironment = peers.programEnvironment(desktop.environment);
        QProcess program;
        startProgram(program, programEnvironment);
        const auto end = qScopeGuard([&] { quit(program); });
        ASSERT_TRUE(signedIn(program, desktop, peers.standIn));
        ASSERT_TRUE(triggerStartsRecording(desktop));
        EXPECT_TRUE(escapeCancels(desktop));
        QStringList components;
        EXPECT_TRUE(waitUntil([&] { return (components = home.shortcutComponents()).size() == 1; }, 10s))
            << components.join(QLatin1Char(' ')).toStdString();
    }
    // The sign-in's own page is the program's; anything else was opened by the desktop.
    QStringList opened = home.opened();
    opened.removeIf([&](const QString& url) { return url.startsWith(peers.standIn.origin().toString()); });
    EXPECT_TRUE(opened.isEmpty()) << opened.join(QLatin1Char(' ')).toStdString();
    EXPECT_EQ(peers.speech.requests().size(), 1) << "only the second start's dictation is sent";
}

namespace {

// The bytes another client offers on the clipboard as `type`; empty when none.
QByteArray clipboardBytes(const QProcessEnvironment& environment, const QString& type)
{
    QProcess paste;
    paste.setProcessEnvironment(environment);
    paste.start(QStringLiteral("wl-paste"), {QStringLiteral("--no-newline"), QStringLiteral("--type"), type});
    if (!paste.waitForFinished(10000)) {
        paste.kill();
        paste.waitForFinished(2000);
        return {};
    }
    return paste.exitCode() == 0 ? paste.readAllStandardOutput() : QByteArray();
}

} // namespace

// The user copied an image in another Wayland client (wl-copy holds it); ten dictations in
// a row paste their text and each time the image comes back byte for byte.
TEST(WaylandEndToEnd, AnImageOnTheClipboardComesBackAfterEachOfTenDictations)
{
    QTemporaryDir scratch;
    ASSERT_TRUE(prepareScratch(scratch, {"wl-copy", "wl-paste"}));
    PulseAudioTestServer pulse(scratch.path());
    QString error;
    ASSERT_TRUE(pulse.start(&error)) << error.toStdString();
    const Home home(scratch);
    DictationPeers peers(spoken, polished);
    ASSERT_TRUE(peers.standIn.listen());
    Desktop desktop;
    ASSERT_TRUE(desktop.start(home, &error)) << error.toStdString();
    const QProcessEnvironment programEnvironment = peers.programEnvironment(desktop.environment);
    QProcess program;
    startProgram(program, programEnvironment);
    const auto end = qScopeGuard([&] { quit(program); });
    ASSERT_TRUE(signedIn(program, desktop, peers.standIn));
    QProcess target;
    const auto stopTarget = qScopeGuard([&] { stop(target); });
    AccessibleElement targetElement;
    AccessibleElement field;
    ASSERT_TRUE(startTarget(target, desktop.environment, *desktop.accessibility, &targetElement, &field));

    // A PNG whose bytes no encoder would write again the same way.
    QImage image(9, 7, QImage::Format_ARGB32);
    image.fill(QColor(200, 30, 90, 120));
    QByteArray png;
    {
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        ASSERT_TRUE(image.save(&buffer, "PNG"));
    }
    png.append("trailing bytes a re-encoded copy would lose");
    const QString pngFile = scratch.filePath(QStringLiteral("copied.png"));
    {
        QFile file(pngFile);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(png);
    }
    QProcess copy;
    copy.setProcessEnvironment(desktop.environment);
    copy.setStandardInputFile(pngFile);
    copy.start(QStringLiteral("wl-copy"), {QStringLiteral("--type"), QStringLiteral("image/png")});
    ASSERT_TRUE(copy.waitForFinished(10000));
    ASSERT_TRUE(waitUntil([&] { return clipboardBytes(desktop.environment, QStringLiteral("image/png")) == png; }, 10s))
        << "wl-copy holds no image";

    QString expected = QStringLiteral("ab");
    for (int dictation = 1; dictation <= 10; ++dictation) {
        SCOPED_TRACE(dictation);
        ASSERT_TRUE(triggerStartsRecording(desktop));
        ASSERT_TRUE(speak(scratch, desktop.environment));
        ASSERT_TRUE(desktop.keyboard->chord(dictationTrigger));
        expected += polished;
        QString value;
        ASSERT_TRUE(waitUntil([&] { return (value = fieldValue(*desktop.accessibility, field)) == expected; }, 30s))
            << value.toStdString();
        QByteArray back;
        EXPECT_TRUE(waitUntil([&] { return (back = clipboardBytes(desktop.environment, QStringLiteral("image/png"))) == png; }, 10s))
            << back.size() << " bytes instead of " << png.size();
        ASSERT_TRUE(waitUntil([&] { return !recording(desktop.environment); }, 20s));
    }
}
