// Dictation on a headless KDE Plasma desktop (Wayland) through the desktop portals.
#include "platform/linux/AtSpiAccessibilityService.h"
#include "platform/linux/LinuxPermissionProbe.h"
#include "platform/wayland/PortalRequest.h"
#include "support/EndToEndDesktop.h"
#include "support/LoopbackHttpServer.h"
#include "support/PulseAudioTestServer.h"
#include "support/WaitUntil.h"
#include "support/WaylandTestSession.h"

#include <gtest/gtest.h>

#include <QDBusObjectPath>
#include <QFile>
#include <QJsonObject>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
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
