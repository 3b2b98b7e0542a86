// Dictation on a headless KDE Plasma desktop (Wayland) through the desktop portals.
#include "platform/Pasteboard.h"
#include "platform/linux/atspi/AtSpiAccessibilityService.h"
#include "platform/wayland/KWinPanelFocus.h"
#include "platform/wayland/PortalRequest.h"
#include "platform/wayland/PortalShortcut.h"
#include "support/EndToEndDesktop.h"
#include "support/LoopbackHttpServer.h"
#include "support/PulseAudioTestServer.h"
#include "support/QtPrinters.h"
#include "support/WaitUntil.h"
#include "support/WaylandProgramDesktop.h"
#include "support/WaylandTestSession.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include <QBuffer>
#include <QColor>
#include <QDBusObjectPath>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QJsonObject>
#include <QProcess>
#include <QScopeGuard>
#include <QSettings>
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

} // namespace

// The same dictation on a headless KDE Plasma desktop: the program binds its shortcuts
// through the GlobalShortcuts portal, the test presses the dictation trigger through a
// portal keyboard of its own, and the program pastes through its own remote-desktop
// session into a Qt field on Wayland, read back over AT-SPI; the clipboard is the
// field's again. Then `orvane --toggle-dictation` and `--cancel-dictation`, run as a
// desktop's custom shortcut would, start and drop a recording of the running program.
// From the sign-in on the program prints nothing on its terminal. The desktop names the
// program Vocari everywhere: its windows, their accessible names and its shortcuts.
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

    DesktopAccessibility desktopAccessibility = openDesktopAccessibility(session.sessionBusAddress());
    ASSERT_TRUE(desktopAccessibility.service);
    AtSpiAccessibilityService& accessibility = *desktopAccessibility.service;
    const AtSpi& atspi = *desktopAccessibility.atspi;

    const QProcessEnvironment environment = withAccessibility(session.environment());
    const QProcessEnvironment programEnvironment = peers.programEnvironment(environment);
    QProcess program;
    startProgram(program, programEnvironment, true);
    const auto stopProgram = qScopeGuard([&] { stop(program); });
    AccessibleElement programElement;
    ASSERT_TRUE(signIn(program, accessibility, atspi, peers.standIn, &programElement));
    // The sign-in's browser goes through this bare desktop's xdg-open, which prints about
    // the KDE session it lacks; the assistant's test starts on a furnished home instead.
    terminalOutput(program);

    QProcess target;
    const auto stopTarget = qScopeGuard([&] { stop(target); });
    AccessibleElement targetElement;
    AccessibleElement field;
    ASSERT_TRUE(startTarget(target, environment, accessibility, &targetElement, &field));

    const QString busName = QStringLiteral("e2e-portal-keyboard");
    PortalKeyboard keyboard(QDBusConnection::connectToBus(session.sessionBusAddress(), busName));
    const auto closeBus = qScopeGuard([&] { QDBusConnection::disconnectFromBus(busName); });
    ASSERT_TRUE(keyboard.isStarted());

    // KWin frames the main window, and no GL driver was loaded for the program's windows
    // (they all paint into shared memory).
    const QList<PlacedWindow> windows =
        placedWindows(QDBusConnection(busName), scratch.filePath(QStringLiteral("windows.js")), program.processId());
    EXPECT_TRUE(std::any_of(windows.cbegin(), windows.cend(), [](const PlacedWindow& window) { return window.framed; }))
        << "no window of the program has KWin's frame";
    QFile maps(QStringLiteral("/proc/%1/maps").arg(program.processId()));
    ASSERT_TRUE(maps.open(QIODevice::ReadOnly));
    const QByteArray mapped = maps.readAll();
    for (const char* driver : {"_dri.so", "libEGL_mesa", "libLLVM"})
        EXPECT_FALSE(mapped.contains(driver)) << driver << " is loaded";
    const auto isRecording = [&] { return recording(environment); };
    // The program binds its shortcuts at start-up; a press before that is simply not heard.
    ASSERT_TRUE(waitUntil([&] {
        keyboard.chord(dictationTrigger);
        return waitUntil(isRecording, 10s);
    }, 60s)) << "no recording started";
    // With the voice bar up, every window and the shortcuts in the desktop's settings are
    // Vocari's, on screen and for a screen reader.
    QStringList names;
    EXPECT_TRUE(waitUntil([&] {
        names = namesOtherThanVocari(QDBusConnection(busName), scratch.filePath(QStringLiteral("names.js")), program.processId(),
                                     accessibility, atspi, programElement);
        const QList<PlacedWindow> shown =
            placedWindows(QDBusConnection(busName), scratch.filePath(QStringLiteral("names.js")), program.processId());
        const bool barShown = std::any_of(shown.cbegin(), shown.cend(), [](const PlacedWindow& window) {
            return window.caption.startsWith(QLatin1String(KWinPanelFocus::panelTitle));
        });
        return names.isEmpty() && barShown;
    }, 10s)) << names.join(QLatin1Char('\n')).toStdString();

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
    // With logging off none of it shows on the program's terminal.
    EXPECT_EQ(terminalOutput(program), "");
}

namespace {

// Escape, in evdev codes.
const QList<int> escapeKey {1};

::testing::AssertionResult escapeCancels(Desktop& desktop)
{
    // The desktop holds Escape for us once the recording's shortcut session is bound; on a
    // loaded machine that can come after the first press, which the user then repeats.
    bool typed = true;
    if (!waitUntil([&] {
            typed = typed && desktop.keyboard->chord(escapeKey);
            return !typed || waitUntil([&] { return !recording(desktop.environment); }, 5s);
        }, 20s))
        return ::testing::AssertionFailure() << "Escape left the recording running";
    if (!typed)
        return ::testing::AssertionFailure() << "Escape was not typed";
    return ::testing::AssertionSuccess();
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
        // The name System Settings lists it under, as the desktop keeps it.
        const auto friendlyName = [&] {
            QSettings file(home.path + QStringLiteral("/config/kglobalshortcutsrc"), QSettings::IniFormat);
            return file.value(QStringLiteral("Orvane/_k_friendly_name")).toString();
        };
        QString listedAs;
        EXPECT_TRUE(waitUntil([&] { return (listedAs = friendlyName()) == QLatin1String("Vocari"); }, 10s)) << listedAs.toStdString();
    }
    // The sign-in's own page is the program's; anything else was opened by the desktop.
    QStringList opened = home.opened();
    opened.removeIf([&](const QString& url) { return url.startsWith(peers.standIn.origin().toString()); });
    EXPECT_TRUE(opened.isEmpty()) << opened.join(QLatin1Char(' ')).toStdString();
    EXPECT_EQ(peers.speech.requests().size(), 1) << "only the second start's dictation is sent";
}

namespace {

// What the program shows (its showing elements' names), for a failure message: the HUD's
// status says why a text did not land.
std::string shownTexts(Desktop& desktop, const QProcess& program)
{
    const std::optional<AccessibleElement> root = desktop.accessibility->applicationElement(program.processId(), timeout);
    if (!root)
        return "nothing readable";
    QStringList names;
    QList<AccessibleElement> queue {*root};
    for (qsizetype head = 0; head < queue.size() && head < 400; ++head) {
        const AccessibleElement element = queue.at(head);
        if (!AtSpi::has(desktop.atspi->states(element), showingState))
            continue;
        const AccessibleRead read = desktop.accessibility->read(element, AX::title, timeout);
        if (const auto* name = std::get_if<QString>(&read.value); name && !name->isEmpty())
            names.append(*name);
        queue.append(children(*desktop.accessibility, element));
    }
    return names.join(QStringLiteral(" | ")).toStdString();
}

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

namespace {

// The program signed in on a private desktop of its own, and in front of it the target,
// whose field holds "ab" and whose clipboard is the user's ("earlier").
struct DictationIntoTarget {
    QTemporaryDir scratch;
    std::unique_ptr<PulseAudioTestServer> pulse;
    std::optional<Home> home;
    DictationPeers peers {spoken, polished};
    Desktop desktop;
    QProcess program;
    AccessibleElement programElement;
    QProcess target;
    AccessibleElement targetElement;
    AccessibleElement field;

    void start(const QList<const char*>& tools, const QStringList& targetArguments = {})
    {
        ASSERT_NO_FATAL_FAILURE(startSignedIn(tools));
        ASSERT_TRUE(startTarget(target, desktop.environment, *desktop.accessibility, &targetElement, &field, targetArguments));
    }

    // The program alone, signed in, with `defaults` of its user's.
    void startSignedIn(const QList<const char*>& tools, const QMap<QString, QVariant>& defaults = {})
    {
        ASSERT_TRUE(prepareScratch(scratch, tools));
        pulse = std::make_unique<PulseAudioTestServer>(scratch.path());
        QString error;
        ASSERT_TRUE(pulse->start(&error)) << error.toStdString();
        home.emplace(scratch);
        ASSERT_TRUE(defaults.isEmpty() || home->writeDefaults(defaults));
        ASSERT_TRUE(peers.standIn.listen());
        ASSERT_TRUE(desktop.start(*home, &error)) << error.toStdString();
        startProgram(program, peers.programEnvironment(desktop.environment));
        ASSERT_TRUE(signedIn(program, desktop, peers.standIn));
        const std::optional<AccessibleElement> element = desktop.accessibility->applicationElement(program.processId(), timeout);
        ASSERT_TRUE(element);
        programElement = *element;
    }

    ~DictationIntoTarget()
    {
        stop(target);
        quit(program);
    }
};

} // namespace

// The user copied an image in another Wayland client (wl-copy holds it); ten dictations in
// a row paste their text and each time the image comes back byte for byte.
TEST(WaylandEndToEnd, AnImageOnTheClipboardComesBackAfterEachOfTenDictations)
{
    DictationIntoTarget on;
    ASSERT_NO_FATAL_FAILURE(on.start({"wl-copy", "wl-paste"}));
    const QTemporaryDir& scratch = on.scratch;
    Desktop& desktop = on.desktop;
    DictationPeers& peers = on.peers;
    const QProcess& program = on.program;
    const AccessibleElement& field = on.field;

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
        // What the program showed meanwhile, looked at once a second, says why a text did not land.
        std::set<std::string> shown;
        QElapsedTimer sampled;
        sampled.start();
        ASSERT_TRUE(waitUntil([&] {
            if (sampled.hasExpired(1000)) {
                shown.insert(shownTexts(desktop, program));
                sampled.restart();
            }
            return (value = fieldValue(*desktop.accessibility, field)) == expected;
        }, 30s)) << value.toStdString() << " (still recording: " << recording(desktop.environment) << ", speech requests "
                 << peers.speech.requests().size() << ", shown: " << [&] {
                        std::string all;
                        for (const std::string& texts : shown)
                            all += "\n  " + texts;
                        return all;
                    }() << ")";
        QByteArray back;
        EXPECT_TRUE(waitUntil([&] { return (back = clipboardBytes(desktop.environment, QStringLiteral("image/png"))) == png; }, 10s))
            << back.size() << " bytes instead of " << png.size();
        ASSERT_TRUE(waitUntil([&] { return !recording(desktop.environment); }, 20s));
    }
}


// A busy target takes the paste key 1.5 s late, when it reads the clipboard: it still gets
// our text (not the user's clipboard), and the user's clipboard is back afterwards. At the
// paste key our text is offered as the utf-8 text GTK applications and browsers ask for too.
TEST(WaylandEndToEnd, ATargetThatTakesThePasteLateGetsTheTextAndTheClipboardComesBack)
{
    DictationIntoTarget on;
    ASSERT_NO_FATAL_FAILURE(on.start({"wl-paste"}, {QStringLiteral("--late-paste"), QStringLiteral("1500"),
                                                    QStringLiteral("--list-types-at-paste")}));
    const QTemporaryDir& scratch = on.scratch;
    Desktop& desktop = on.desktop;
    const AccessibleElement& field = on.field;

    ASSERT_TRUE(triggerStartsRecording(desktop));
    ASSERT_TRUE(speak(scratch, desktop.environment));
    ASSERT_TRUE(desktop.keyboard->chord(dictationTrigger));
    const QString expected = QStringLiteral("ab") + polished;
    QString value;
    EXPECT_TRUE(waitUntil([&] {
        value = fieldValue(*desktop.accessibility, field);
        return value != QStringLiteral("ab");
    }, 30s)) << "nothing was pasted; shown: " << shownTexts(desktop, on.program);
    EXPECT_EQ(value, expected) << "the late paste took another clipboard; shown: " << shownTexts(desktop, on.program);
    QByteArray said = on.target.readAllStandardOutput();
    const qsizetype listed = said.indexOf("paste types ");
    ASSERT_GE(listed, 0) << said.constData();
    const QByteArrayList types = said.mid(listed + 12, said.indexOf('\n', listed) - listed - 12).split(',');
    EXPECT_TRUE(types.contains("text/plain")) << said.constData();
    EXPECT_TRUE(types.contains("text/plain;charset=utf-8")) << said.constData();
    EXPECT_TRUE(types.contains(Pasteboard::passwordManagerHintType.toUtf8())) << "not our text: " << said.constData();
    QByteArray back;
    EXPECT_TRUE(waitUntil([&] { return (back = clipboardBytes(desktop.environment, QStringLiteral("text/plain"))) == "earlier"; }, 20s))
        << back.constData();
    EXPECT_EQ(fieldValue(*desktop.accessibility, field), expected) << "the field changed again";
}

// No other window is open and the desktop gives the keyboard to the program's own (GNOME
// gives it to the newest window): the first-run guide's permissions page is in front. The
// dictation key is never met with silence there: it starts a recording, or the page says
// what the key does on it.
TEST(WaylandEndToEnd, TheKeyWithOnlyTheGuideInFrontRecordsOrAnswers)
{
    DictationIntoTarget on;
    ASSERT_NO_FATAL_FAILURE(on.startSignedIn({}, {{QStringLiteral("Orvane.interfaceLanguage"), QStringLiteral("zh-Hans")}}));
    Desktop& desktop = on.desktop;
    const auto shows = [&](const QString& text) {
        return showingNamed(*desktop.accessibility, *desktop.atspi, on.programElement,
                            [&](const QString& name) { return name.contains(text); })
            .has_value();
    };
    ASSERT_TRUE(waitUntil([&] { return shows(QStringLiteral("稍后设置")); }, 30s)) << "the guide did not show";

    const QDBusConnection bus(desktop.keyboardBus);
    const QString scriptPath = on.scratch.filePath(QStringLiteral("activate.js"));
    const auto guideActive = [&] {
        for (const AccessibleElement& window : children(*desktop.accessibility, on.programElement)) {
            if (AtSpi::has(desktop.atspi->states(window), activeState))
                return true;
        }
        return false;
    };
    ASSERT_TRUE(waitUntil([&] { return activateLargestWindowOf(bus, scriptPath, on.program.processId()) && waitUntil(guideActive, 3s); }, 20s))
        << "the guide's window never had the keyboard";

    // A recording counts once it is heard: the key's early microphone preparation alone
    // opens the input for a moment. Pressed until heard, as the program binds its keys at
    // start-up.
    const QString answer = QStringLiteral("开启权限后，就能开始体验");
    EXPECT_TRUE(waitUntil([&] {
        desktop.keyboard->chord(dictationTrigger);
        if (!waitUntil([&] { return shows(answer) || recording(desktop.environment); }, 5s))
            return false;
        if (shows(answer))
            return true;
        return speak(on.scratch, desktop.environment) && desktop.keyboard->chord(dictationTrigger)
            && on.peers.speech.waitForRequests(1, 20s);
    }, 90s)) << "the key met silence; shown: " << shownTexts(desktop, on.program);
}
