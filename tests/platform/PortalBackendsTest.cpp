#include "platform/input/InjectedKeyRegistry.h"
#include "platform/simulated/SimulatedClock.h"
#include "platform/wayland/PortalGlobalShortcuts.h"
#include "platform/screen/ScreenCaptureFailure.h"
#include "platform/wayland/PortalEscapeMonitor.h"
#include "platform/wayland/PortalKeyboardEventTaps.h"
#include "platform/wayland/PortalPresence.h"
#include "platform/wayland/PortalRegistry.h"
#include "platform/wayland/PortalScreenGrabber.h"
#include "platform/wayland/PortalShortcutSettings.h"
#include "platform/wayland/PortalSyntheticKeys.h"
#include "platform/wayland/WaylandPermissionProbe.h"
#include "platform/simulated/SimulatedPermissionProbe.h"
#include "platform/simulated/SimulatedSettingsOpener.h"
#include "support/FakePortalOnThread.h"
#include "support/AwaitTask.h"
#include "support/PrivateBus.h"
#include "support/TempDataRoot.h"
#include "support/WaitUntil.h"

#include <QDBusConnection>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QFile>
#include <QImage>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QUuid>

#include <gtest/gtest.h>

#include <mutex>

using namespace std::chrono_literals;

namespace {

using Answer = FakeDesktopPortal::Answer;
using State = PortalGlobalShortcuts::State;

// One paste, awaited in the test's event loop, with a budget beyond the keys' own waits.
bool paste(PortalSyntheticKeys& keys, std::optional<QString> windowClass)
{
    return awaitValue(keys.sendPaste(std::move(windowClass), 30s));
}

const QList<PortalGlobalShortcuts::Definition> gestures {
    {QStringLiteral("dictation"), QStringLiteral("Dictation"), QStringLiteral("CTRL+ALT+D")},
    {QStringLiteral("translation"), QStringLiteral("Translation"), QStringLiteral("CTRL+ALT+T")},
    {QStringLiteral("assistant"), QStringLiteral("Assistant"), QStringLiteral("CTRL+ALT+A")},
};

// The fake portal answers on a thread of its own, so a client may block on it.
class Portal : public ::testing::Test, protected FakePortalOnThread {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(bus.address().isEmpty()) << "dbus-daemon is missing";
        ASSERT_TRUE(isUp());
    }
};

// Key events a tap hands over, in order, from any thread.
struct Recorder {
    mutable std::mutex lock;
    QList<KeyboardEvent> events;
    KeyboardEventTaps::Callback callback()
    {
        return [this](const KeyboardEvent& event) {
            std::lock_guard guard(lock);
            events.append(event);
            return KeyboardEventVerdict::pass;
        };
    }
    QList<QPair<std::uint32_t, std::uint64_t>> keys() const
    {
        std::lock_guard guard(lock);
        QList<QPair<std::uint32_t, std::uint64_t>> result;
        for (const KeyboardEvent& event : events)
            result.append({event.type == KeyboardEvent::flagsChanged ? event.keyCode : event.keyCode + 1000 * event.type,
                           event.flags});
        return result;
    }
    qsizetype size() const
    {
        std::lock_guard guard(lock);
        return events.size();
    }
};

// A tap of the portal's shortcuts on a thread of its own, recording what it hears.
struct TapOnThread {
    explicit TapOnThread(PortalKeyboardEventTaps& taps)
    {
        thread.start();
        tap = taps.create(KeyboardEventLayer::hardware, recorder.callback(), &thread);
        if (tap)
            tap->enable();
    }
    ~TapOnThread()
    {
        if (tap)
            tap->invalidate();
        thread.quit();
        thread.wait();
    }
    QThread thread;
    Recorder recorder;
    std::unique_ptr<KeyboardEventTap> tap;
};

TEST_F(Portal, EveryAnswerToTheShortcutSessionEndsInAStateTheUserIsToldAbout)
{
    struct Case {
        const char* name;
        QString method;
        Answer answer;
        bool removeInterface;
        State state;
        QString problem;
        int closedRequests;
    };
    const QList<Case> cases {
        {"bound", QStringLiteral("BindShortcuts"), Answer::grant, false, State::bound, QString(), 0},
        {"refused", QStringLiteral("BindShortcuts"), Answer::refuse, false, State::refused, QStringLiteral("refused"), 0},
        {"cancelled", QStringLiteral("CreateSession"), Answer::cancel, false, State::cancelled,
         QStringLiteral("cancelled"), 0},
        {"never answered", QStringLiteral("BindShortcuts"), Answer::never, false, State::timedOut,
         QStringLiteral("timedOut"), 1},
        {"call refused", QStringLiteral("CreateSession"), Answer::callError, false, State::failed,
         QStringLiteral("failed"), 0},
        {"no GlobalShortcuts", QString(), Answer::grant, true, State::unavailable, QStringLiteral("shortcutsMissing"), 0},
    };
    int round = 0;
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // A token per case: the desktop keeps what an earlier case bound.
        const QString token = QStringLiteral("Case%1").arg(++round);
        const int closedBefore = onPortal([](FakeDesktopPortal& p) { return p.closedRequests(); });
        onPortal([&](FakeDesktopPortal& p) {
            p.setAnswer(QStringLiteral("CreateSession"), Answer::grant);
            p.setAnswer(QStringLiteral("BindShortcuts"), Answer::grant);
            if (!test.method.isEmpty())
                p.setAnswer(test.method, test.answer);
            if (test.removeInterface)
                p.removeInterface(QString::fromLatin1(PortalGlobalShortcuts::interfaceName));
        });
        auto shortcuts = std::make_shared<PortalGlobalShortcuts>(*client, token, gestures, 300ms);
        PortalKeyboardEventTaps taps(shortcuts);
        shortcuts->start();
        EXPECT_TRUE(taps.isTrusted()) << "usable while binding";
        ASSERT_TRUE(waitUntil([&] { return shortcuts->state() != State::binding; }));
        EXPECT_EQ(PortalGlobalShortcuts::stateName(shortcuts->state()), PortalGlobalShortcuts::stateName(test.state));
        EXPECT_EQ(taps.isTrusted(), test.state == State::bound);
        EXPECT_EQ(taps.desktopShortcutsProblem(), test.problem);
        EXPECT_TRUE(waitUntil([&] {
            return onPortal([](FakeDesktopPortal& p) { return p.closedRequests(); }) - closedBefore
                   == test.closedRequests;
        }));
        if (test.state == State::bound) {
            EXPECT_EQ(shortcuts->triggers().value(QStringLiteral("dictation")), QStringLiteral("CTRL+ALT+D"));
        }
    }
}

// xdg-desktop-portal 1.21 and later refuse sessions to a caller without an app id, and
// take one only as a connection's first call. Each connection (the shortcuts' and the
// paste's) names the program by its desktop entry once, before anything else; a front end
// without the Registry (before 1.21) is no obstacle. Where the desktop wants an id it was
// never given, the status names that, not a refusal.
TEST_F(Portal, EachConnectionNamesTheProgramByItsDesktopEntryBeforeItsSessions)
{
    struct Case {
        const char* name;
        bool registry;
        bool requiresAppId;
        State shortcuts;
        PortalSyntheticKeys::State paste;
        QString problem;
    };
    const QList<Case> cases {
        {"a front end that wants the app id", true, true, State::bound, PortalSyntheticKeys::State::started, QString()},
        {"a front end without the Registry", false, false, State::bound, PortalSyntheticKeys::State::started, QString()},
        {"a front end that wants an id no Registry takes", false, true, State::appIdRequired,
         PortalSyntheticKeys::State::appIdRequired, QStringLiteral("appIdRequired")},
    };
    const QString desktopId = QStringLiteral(ORVANE_DESKTOP_ID).chopped(int(qstrlen(".desktop")));
    ASSERT_EQ(PortalRegistry::applicationId(), desktopId);
    int round = 0;
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        ++round;
        onPortal([&](FakeDesktopPortal& p) {
            if (test.registry)
                p.offerRegistry();
            else
                p.removeInterface(QString::fromLatin1(PortalRegistry::interfaceName));
            p.requireAppId(test.requiresAppId);
        });
        const int registersBefore = onPortal([](FakeDesktopPortal& p) { return p.calls(QStringLiteral("Register")); });
        // The program's two connections to the front end, new ones per case.
        const QString shortcutsName = QStringLiteral("shortcuts-%1").arg(round);
        const QString pasteName = QStringLiteral("paste-%1").arg(round);
        QDBusConnection shortcutsBus = QDBusConnection::connectToBus(bus.address(), shortcutsName);
        QDBusConnection pasteBus = QDBusConnection::connectToBus(bus.address(), pasteName);
        ASSERT_TRUE(shortcutsBus.isConnected() && pasteBus.isConnected());
        {
            auto shortcuts = std::make_shared<PortalGlobalShortcuts>(shortcutsBus, QStringLiteral("Orvane"), gestures, 2s);
            PortalKeyboardEventTaps taps(shortcuts);
            shortcuts->start();
            PortalSyntheticKeys::Options options;
            options.startDeadline = 2s;
            PortalSyntheticKeys keys(pasteBus, root.filePath(QStringLiteral("Portal/token-%1").arg(round)), {}, options);
            keys.ensureSession(4s);
            ASSERT_TRUE(waitUntil([&] { return shortcuts->state() != State::binding; }, 4s));
            EXPECT_EQ(PortalGlobalShortcuts::stateName(shortcuts->state()), PortalGlobalShortcuts::stateName(test.shortcuts));
            EXPECT_EQ(PortalSyntheticKeys::stateName(keys.state()), PortalSyntheticKeys::stateName(test.paste));
            EXPECT_EQ(taps.desktopShortcutsProblem(), test.problem);

            const QHash<QString, QString> registered =
                onPortal([](FakeDesktopPortal& p) { return p.registeredApplications(); });
            const int registers = onPortal([](FakeDesktopPortal& p) { return p.calls(QStringLiteral("Register")); });
            if (test.registry) {
                EXPECT_EQ(registered.value(shortcutsBus.baseService()), desktopId);
                EXPECT_EQ(registered.value(pasteBus.baseService()), desktopId);
                // Session, list and three paste steps: still one Register per connection.
                EXPECT_EQ(registers - registersBefore, 2);
                EXPECT_EQ(PortalRegistry::outcome(pasteBus), PortalRegistry::Outcome::registered);
            } else {
                EXPECT_FALSE(registered.contains(shortcutsBus.baseService()));
                // A refusal for the app id registers nothing again on this connection: only
                // a new front end could take it.
                EXPECT_EQ(PortalRegistry::outcome(shortcutsBus), PortalRegistry::Outcome::notOffered);
                const QHash<QString, QStringList> calls = onPortal([](FakeDesktopPortal& p) { return p.callsBySender(); });
                EXPECT_EQ(calls.value(shortcutsBus.baseService()).count(QStringLiteral("Register")), 1);
                EXPECT_EQ(calls.value(pasteBus.baseService()).count(QStringLiteral("Register")), 1);
            }
            shortcuts->close();
        }
        QDBusConnection::disconnectFromBus(shortcutsName);
        QDBusConnection::disconnectFromBus(pasteName);
    }
}

// A new bus hands out the unique names of the last one again; a connection there under an
// earlier connection's name and unique name is a new caller and names the program anew.
TEST_F(Portal, AConnectionAgainUnderAnEarlierOnesNamesRegistersAnew)
{
    onPortal([](FakeDesktopPortal& p) { p.offerRegistry(); });
    const QString name = QStringLiteral("again-") + QUuid::createUuid().toString(QUuid::Id128);
    QString uniqueName;
    {
        QDBusConnection first = QDBusConnection::connectToBus(bus.address(), name);
        ASSERT_TRUE(first.isConnected());
        uniqueName = first.baseService();
        QObject context;
        bool ready = false;
        PortalRegistry::whenReady(first, &context, [&] { ready = true; });
        ASSERT_TRUE(waitUntil([&] { return ready; }));
        ASSERT_EQ(PortalRegistry::outcome(first), PortalRegistry::Outcome::registered);
    }
    QDBusConnection::disconnectFromBus(name);

    TempDataRoot otherRoot;
    PrivateBus otherBus {otherRoot.path()};
    FakeDesktopPortal otherPortal(otherBus.address());
    ASSERT_TRUE(otherPortal.isRegistered());
    otherPortal.offerRegistry();
    // Unique names count up from the same start on every bus: each attempt takes the next.
    QDBusConnection second(QString {});
    for (int attempt = 0; attempt < 20 && second.baseService() != uniqueName; ++attempt) {
        second = QDBusConnection(QString {});
        QDBusConnection::disconnectFromBus(name);
        second = QDBusConnection::connectToBus(otherBus.address(), name);
    }
    ASSERT_EQ(second.baseService(), uniqueName);

    EXPECT_EQ(PortalRegistry::outcome(second), PortalRegistry::Outcome::pending);
    QObject context;
    bool ready = false;
    PortalRegistry::whenReady(second, &context, [&] { ready = true; });
    ASSERT_TRUE(waitUntil([&] { return ready; }));
    EXPECT_EQ(PortalRegistry::outcome(second), PortalRegistry::Outcome::registered);
    EXPECT_EQ(otherPortal.registeredApplications().value(uniqueName), PortalRegistry::applicationId());
    second = QDBusConnection(QString {});
    QDBusConnection::disconnectFromBus(name);
}

// A front end that never answers Register holds the first call back only until the
// registration's deadline; the call then goes out as before.
TEST_F(Portal, AnUnansweredRegisterDelaysTheFirstCallOnlyToItsDeadline)
{
    const QString file = root.filePath(QStringLiteral("Screenshot_late.png"));
    QImage picture(20, 10, QImage::Format_RGB32);
    picture.fill(Qt::green);
    ASSERT_TRUE(picture.save(file));
    onPortal([&](FakeDesktopPortal& p) {
        p.offerRegistry();
        p.setAnswer(QStringLiteral("Register"), Answer::never);
        p.setScreenshotFile(file);
    });
    PortalScreenGrabber grabber(*client, 20s);
    QElapsedTimer elapsed;
    elapsed.start();
    EXPECT_EQ(grabber.grabDisplay({}, QSize(20, 10), false).size(), QSize(20, 10));
    EXPECT_GE(elapsed.elapsed(), PortalRegistry::deadline.count() - 500);
    EXPECT_LT(elapsed.elapsed(), PortalRegistry::deadline.count() + 4000);
    EXPECT_EQ(PortalRegistry::outcome(*client), PortalRegistry::Outcome::timedOut);
}

TEST_F(Portal, AShortcutLeftUnansweredIsAskedForAgainOnTheNextStart)
{
    onPortal([](FakeDesktopPortal& p) { p.setAnswer(QStringLiteral("BindShortcuts"), Answer::never); });
    PortalGlobalShortcuts shortcuts(*client, QStringLiteral("Orvane"), gestures, 200ms);
    shortcuts.start();
    ASSERT_TRUE(waitUntil([&] { return shortcuts.state() == State::timedOut; }));
    onPortal([](FakeDesktopPortal& p) { p.setAnswer(QStringLiteral("BindShortcuts"), Answer::grant); });
    shortcuts.start();
    ASSERT_TRUE(waitUntil([&] { return shortcuts.state() == State::bound; }));
    EXPECT_EQ(onPortal([](FakeDesktopPortal& p) { return p.calls(QStringLiteral("BindShortcuts")); }), 2);
}

TEST_F(Portal, PlasmaRegistersTheShortcutsSentWithTheSessionAndReportsTheirKeys)
{
    onPortal([](FakeDesktopPortal& p) {
        p.setShortcutsOnlyFromCreateSession(true);
        p.setTrigger(QStringLiteral("dictation"), QStringLiteral("Right Ctrl"));
    });
    PortalGlobalShortcuts shortcuts(*client, QStringLiteral("Orvane"), gestures, 2s);
    int changes = 0;
    QObject::connect(&shortcuts, &PortalGlobalShortcuts::triggersChanged, [&] { ++changes; });
    shortcuts.start();
    ASSERT_TRUE(waitUntil([&] { return shortcuts.state() != State::binding; }));
    ASSERT_EQ(shortcuts.state(), State::bound);
    // Registered by the session itself: no BindShortcuts, which would open the desktop's settings.
    EXPECT_EQ(onPortal([](FakeDesktopPortal& p) { return p.calls(QStringLiteral("BindShortcuts")); }), 0);
    EXPECT_EQ(shortcuts.triggers().value(QStringLiteral("dictation")), QStringLiteral("Right Ctrl"));

    // The user picks another key in the desktop's own dialog.
    onPortal([](FakeDesktopPortal& p) { p.changeTrigger(QStringLiteral("dictation"), QStringLiteral("Meta+H")); });
    ASSERT_TRUE(waitUntil([&] { return shortcuts.triggers().value(QStringLiteral("dictation")) == QLatin1String("Meta+H"); }));
    EXPECT_EQ(changes, 2);
}

// Every start, also after a new sign-in, uses the same token: a desktop that keeps the keys
// per token (Plasma 5.27) finds those it holds for it (and those the user picked) and is
// asked to bind only what it lacks.
TEST_F(Portal, EveryStartMeetsTheKeysTheDesktopHoldsWithoutBindingAgain)
{
    struct Case {
        const char* name;
        bool plasma;
        int bindsOnFirstStart;
    };
    for (const Case& test : {Case {"shortcuts from the session", true, 0}, Case {"standard binding", false, 1}}) {
        SCOPED_TRACE(test.name);
        const QString token = QString::fromLatin1(test.name).replace(QLatin1Char(' '), QLatin1Char('_'));
        onPortal([&](FakeDesktopPortal& p) {
            p.keepShortcutsPerToken(true);
            p.setShortcutsOnlyFromCreateSession(test.plasma);
        });
        const int bindsBefore = onPortal([](FakeDesktopPortal& p) { return p.calls(QStringLiteral("BindShortcuts")); });
        const auto binds = [&] {
            return onPortal([](FakeDesktopPortal& p) { return p.calls(QStringLiteral("BindShortcuts")); }) - bindsBefore;
        };
        {
            PortalGlobalShortcuts first(*client, token, gestures, 2s);
            first.start();
            ASSERT_TRUE(waitUntil([&] { return first.state() == State::bound; }));
            EXPECT_EQ(binds(), test.bindsOnFirstStart);
            // The user picks another key in the desktop's settings while the program runs.
            onPortal([](FakeDesktopPortal& p) { p.changeTrigger(QStringLiteral("dictation"), QStringLiteral("Meta+H")); });
            ASSERT_TRUE(waitUntil([&] { return first.triggers().value(QStringLiteral("dictation")) == QLatin1String("Meta+H"); }));
        }
        for (int start = 2; start <= 3; ++start) {
            SCOPED_TRACE(start);
            PortalGlobalShortcuts again(*client, token, gestures, 2s);
            again.start();
            ASSERT_TRUE(waitUntil([&] { return again.state() == State::bound; }));
            EXPECT_EQ(onPortal([](FakeDesktopPortal& p) { return p.lastOptions(QStringLiteral("CreateSession")); })
                          .value(QStringLiteral("session_handle_token"))
                          .toString(),
                      token);
            EXPECT_EQ(again.triggers().value(QStringLiteral("dictation")), QStringLiteral("Meta+H"))
                << "the key the desktop holds, never the preferred one";
            EXPECT_EQ(binds(), test.bindsOnFirstStart);
        }
    }
}

// Escape during a recording: bound as a desktop shortcut only while the monitor is active,
// and given back (the session closed) when it is not, also when the binding ends after the
// recording did. Every recording's session binds it where the desktop holds a session's
// shortcuts only in that session; Plasma, which keeps them for the token, is asked once.
TEST_F(Portal, EscapeIsADesktopShortcutHeldOnlyWhileActive)
{
    struct Case {
        const char* name;
        bool keptPerToken;
        // Of the recordings 1, 3 and 4 that wait for the desktop (2 ends first).
        int binds;
    };
    for (const Case& test : {Case {"a session holds what was bound in it", false, 3},
                             Case {"Plasma keeps the shortcuts per token", true, 1}}) {
        SCOPED_TRACE(test.name);
        onPortal([&](FakeDesktopPortal& p) { p.keepShortcutsPerToken(test.keptPerToken); });
        const auto count = [&](const char* method) {
            return onPortal([&](FakeDesktopPortal& p) { return p.calls(QString::fromLatin1(method)); });
        };
        const auto closedSessions = [&] { return onPortal([](FakeDesktopPortal& p) { return p.closedSessions(); }); };
        const int createsBefore = count("CreateSession");
        const int bindsBefore = count("BindShortcuts");
        const int closedBefore = closedSessions();
        // A token per case: Plasma keeps what an earlier case bound.
        // A deadline no loaded machine reaches: every answer here comes.
        PortalEscapeMonitor monitor(*client, 20s, QStringLiteral("Escape_%1").arg(int(test.keptPerToken)));
        int escapes = 0;
        monitor.setHandler([&] { ++escapes; });
        EXPECT_TRUE(monitor.takesTheKey());
        EXPECT_EQ(count("CreateSession"), createsBefore);

        monitor.setActive(true);
        ASSERT_TRUE(waitUntil([&] { return monitor.state() == State::bound; }));
        EXPECT_EQ(onPortal([](FakeDesktopPortal& p) { return p.boundShortcuts(); }), QStringList {QStringLiteral("cancel")});
        onPortal([](FakeDesktopPortal& p) { p.activate(QStringLiteral("cancel")); });
        ASSERT_TRUE(waitUntil([&] { return escapes == 1; }));

        monitor.setActive(false);
        ASSERT_TRUE(waitUntil([&] { return closedSessions() - closedBefore == 1; }));
        onPortal([](FakeDesktopPortal& p) { p.activate(QStringLiteral("cancel")); });
        QTest::qWait(200);
        EXPECT_EQ(escapes, 1);

        // A recording shorter than the binding: the session made after it is closed at once.
        monitor.setActive(true);
        monitor.setActive(false);
        ASSERT_TRUE(waitUntil([&] { return closedSessions() - closedBefore == 2; }));
        EXPECT_EQ(count("CreateSession") - createsBefore, 2);
        EXPECT_EQ(escapes, 1);

        // Every later recording holds Escape in its own session: heard each time.
        for (int recording = 3; recording <= 4; ++recording) {
            SCOPED_TRACE(recording);
            monitor.setActive(true);
            ASSERT_TRUE(waitUntil([&] { return monitor.state() == State::bound; }));
            onPortal([](FakeDesktopPortal& p) { p.activate(QStringLiteral("cancel")); });
            ASSERT_TRUE(waitUntil([&] { return escapes == recording - 1; }));
            monitor.setActive(false);
        }
        EXPECT_EQ(count("BindShortcuts") - bindsBefore, test.binds);
    }
}

// The user who said no to Escape's binding is not asked again at every recording of this
// start (each BindShortcuts may open a dialog or the desktop's settings); any other end of
// the binding leaves the next recording's session asking again, as it would hear nothing.
TEST_F(Portal, OnlyTheUsersNoToEscapeStopsItsBindingForTheStart)
{
    struct Case {
        const char* name;
        Answer answer;
        int binds;
    };
    const QList<Case> cases {
        {"refused", Answer::refuse, 1},
        {"ended otherwise", Answer::cancel, 3},
        {"never answered", Answer::never, 3},
        {"call refused", Answer::callError, 3},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        onPortal([&](FakeDesktopPortal& p) { p.setAnswer(QStringLiteral("BindShortcuts"), test.answer); });
        const auto binds = [&] { return onPortal([](FakeDesktopPortal& p) { return p.calls(QStringLiteral("BindShortcuts")); }); };
        const int bindsBefore = binds();
        PortalEscapeMonitor monitor(*client, 300ms);
        for (int recording = 1; recording <= 3; ++recording) {
            SCOPED_TRACE(recording);
            monitor.setActive(true);
            ASSERT_TRUE(waitUntil([&] { return monitor.state() != State::binding; }));
            EXPECT_NE(monitor.state(), State::bound);
            monitor.setActive(false);
        }
        EXPECT_EQ(binds() - bindsBefore, test.binds);
    }
}

// The shortcut settings button: a desktop whose GlobalShortcuts portal is version 2 shows
// its own page for the program's bound session; any other, a front end that fails the
// call or never says its version, and a program without a bound session start the
// desktop's settings program; only when that fails too does nothing open.
TEST_F(Portal, TheShortcutSettingsAreTheDesktopsPageForOurSessionWhereThePortalHasOne)
{
    struct Case {
        const char* name;
        uint version;
        bool bound;
        Answer configure;
        Answer versionAnswer;
        bool programFails;
        bool configured;
        int programs;
        bool opened;
    };
    const QList<Case> cases {
        {"version 2", 2, true, Answer::grant, Answer::grant, false, true, 0, true},
        {"version 1", 1, true, Answer::grant, Answer::grant, false, false, 1, true},
        {"ConfigureShortcuts fails", 2, true, Answer::callError, Answer::grant, false, false, 1, true},
        {"the version never told", 2, true, Answer::grant, Answer::never, false, false, 1, true},
        {"no session bound", 2, false, Answer::grant, Answer::grant, false, false, 1, true},
        {"both fail", 2, true, Answer::callError, Answer::grant, true, false, 1, false},
    };
    int round = 0;
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        onPortal([&](FakeDesktopPortal& p) {
            p.setShortcutsVersion(test.version);
            p.setAnswer(QStringLiteral("ConfigureShortcuts"), test.configure);
            p.setAnswer(QStringLiteral("Get"), test.versionAnswer);
        });
        const auto configured = [&] { return onPortal([](FakeDesktopPortal& p) { return p.configuredSessions(); }); };
        const qsizetype configuredBefore = configured().size();
        const auto configureCalls = [&] {
            return onPortal([](FakeDesktopPortal& p) { return p.calls(QStringLiteral("ConfigureShortcuts")); });
        };
        const int configureCallsBefore = configureCalls();
        auto shortcuts = std::make_shared<PortalGlobalShortcuts>(*client, QStringLiteral("Settings%1").arg(++round), gestures, 2s);
        if (test.bound) {
            shortcuts->start();
            ASSERT_TRUE(waitUntil([&] { return shortcuts->state() == State::bound; }));
        }
        auto program = std::make_shared<SimulatedSettingsOpener>();
        program->setFails(test.programFails);
        PortalShortcutSettings settings(program, shortcuts, 300ms);
        std::optional<bool> opened;
        settings.openShortcuts([&](bool answer) {
            EXPECT_FALSE(opened) << "answered twice";
            opened = answer;
        });
        ASSERT_TRUE(waitUntil([&] { return opened.has_value(); }, 3s));
        EXPECT_EQ(*opened, test.opened);
        EXPECT_EQ(program->openedShortcutPages(), test.programFails ? 0 : test.programs);
        const QList<QPair<QString, QString>> calls = configured().mid(configuredBefore);
        if (test.configured) {
            ASSERT_EQ(calls.size(), 1);
            EXPECT_EQ(calls.first().first, shortcuts->boundSession());
            EXPECT_EQ(calls.first().second, QString()) << "no parent window";
        } else {
            EXPECT_TRUE(calls.isEmpty());
        }
        if (test.version < 2) {
            EXPECT_EQ(configureCalls(), configureCallsBefore) << "asked of a portal without it";
        }
        shortcuts->close();
    }
}

TEST_F(Portal, ShortcutsPlayTheFnGesturesTheyStandFor)
{
    auto shortcuts = std::make_shared<PortalGlobalShortcuts>(*client, QStringLiteral("Orvane"), gestures, 2s);
    shortcuts->start();
    ASSERT_TRUE(waitUntil([&] { return shortcuts->state() == State::bound; }));
    PortalKeyboardEventTaps taps(shortcuts);
    PortalKeyStateReader keyState(shortcuts);
    TapOnThread onThread(taps);
    ASSERT_TRUE(onThread.tap);
    ASSERT_TRUE(onThread.tap->isEnabled());
    Recorder& recorder = onThread.recorder;

    const std::uint64_t fn = EventFlag::secondaryFn;
    struct Case {
        QString id;
        std::uint64_t heldFlags;
        std::uint32_t heldKey;
        QList<QPair<std::uint32_t, std::uint64_t>> keys;
    };
    // Key codes of key-down and key-up events are shown as type*1000 + code.
    const QList<Case> cases {
        {QStringLiteral("dictation"), fn, 63, {{63, fn}, {63, 0}}},
        {QStringLiteral("translation"), fn | EventFlag::shift, 56, {{63, fn | EventFlag::shift}, {63, 0}}},
        {QStringLiteral("assistant"), fn, 49, {{63, fn}, {10049, fn}, {11049, fn}, {63, 0}}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.id.toStdString());
        recorder.events.clear();
        onPortal([&](FakeDesktopPortal& p) { p.activate(test.id); });
        ASSERT_TRUE(waitUntil([&] { return keyState.functionFlags() == test.heldFlags; }));
        EXPECT_TRUE(keyState.keyIsDown(test.heldKey));
        onPortal([&](FakeDesktopPortal& p) { p.deactivate(test.id); });
        ASSERT_TRUE(waitUntil([&] { return recorder.size() == test.keys.size(); }));
        EXPECT_EQ(recorder.keys(), test.keys);
        EXPECT_EQ(keyState.functionFlags(), 0u);
        for (const KeyboardEvent& event : recorder.events)
            EXPECT_GT(event.timestamp, 0u) << "timed on receipt";
    }
}

TEST_F(Portal, AShortcutFiredByOurOwnPasteKeysIsNoGesture)
{
    auto shortcuts = std::make_shared<PortalGlobalShortcuts>(*client, QStringLiteral("Orvane"), gestures, 2s);
    shortcuts->start();
    ASSERT_TRUE(waitUntil([&] { return shortcuts->state() == State::bound; }));
    SimulatedClock clock;
    auto injected = std::make_shared<InjectedKeyRegistry>(clock);
    PortalKeyboardEventTaps taps(shortcuts, injected);
    QThread tapThread;
    tapThread.start();
    Recorder recorder;
    auto tap = taps.create(KeyboardEventLayer::session, recorder.callback(), &tapThread);
    tap->enable();

    int releases = 0;
    QObject::connect(shortcuts.get(), &PortalGlobalShortcuts::deactivated, [&] { ++releases; });
    QObject onTapThread;
    onTapThread.moveToThread(&tapThread);

    // A trigger of Ctrl alone fires while the paste holds Ctrl.
    injected->announce(29, true);
    onPortal([](FakeDesktopPortal& p) {
        p.activate(QStringLiteral("dictation"));
        p.deactivate(QStringLiteral("dictation"));
    });
    ASSERT_TRUE(waitUntil([&] { return releases == 1; }));
    // The tap thread has handled everything sent to it before this.
    QMetaObject::invokeMethod(&onTapThread, [] {}, Qt::BlockingQueuedConnection);
    EXPECT_EQ(recorder.size(), 0);
    clock.advance(5s);
    onPortal([](FakeDesktopPortal& p) {
        p.activate(QStringLiteral("dictation"));
        p.deactivate(QStringLiteral("dictation"));
    });
    ASSERT_TRUE(waitUntil([&] { return releases == 2; }));
    QMetaObject::invokeMethod(&onTapThread, [] {}, Qt::BlockingQueuedConnection);
    EXPECT_EQ(recorder.size(), 2) << "only the user's own press counts";
    tap->invalidate();
    tapThread.quit();
    tapThread.wait();
}

class RemotePaste : public Portal {
protected:
    PortalSyntheticKeys::Options quick()
    {
        PortalSyntheticKeys::Options options;
        options.startDeadline = 300ms;
        options.pasteWait = 2s;
        options.keyDeadline = 1s;
        return options;
    }
    QString tokenPath() const { return root.filePath(QStringLiteral("Portal/remote-desktop-token")); }
    QList<QPair<int, uint>> keys() { return onPortal([](FakeDesktopPortal& p) { return p.keys(); }); }
};

// One round's connections: the shortcut session's, the paste session's, and one that holds
// a desktop backend's name; each gone with the round.
struct RoundConnections {
    static inline const QString backendService = QStringLiteral("org.freedesktop.impl.portal.desktop.test");
    RoundConnections(const QString& address, const QString& prefix, int round)
        : shortcutsName(QStringLiteral("%1-shortcuts-%2").arg(prefix).arg(round)),
          pasteName(QStringLiteral("%1-paste-%2").arg(prefix).arg(round)),
          backendName(QStringLiteral("%1-backend-%2").arg(prefix).arg(round)),
          shortcuts(QDBusConnection::connectToBus(address, shortcutsName)),
          paste(QDBusConnection::connectToBus(address, pasteName)),
          backend(QDBusConnection::connectToBus(address, backendName))
    {
    }
    ~RoundConnections()
    {
        QDBusConnection::disconnectFromBus(shortcutsName);
        QDBusConnection::disconnectFromBus(pasteName);
        QDBusConnection::disconnectFromBus(backendName);
    }
    const QString shortcutsName;
    const QString pasteName;
    const QString backendName;
    QDBusConnection shortcuts;
    QDBusConnection paste;
    QDBusConnection backend;
};

TEST_F(RemotePaste, PastesThroughAKeptSessionAndStoresItsRestoreTokenPrivately)
{
    onPortal([](FakeDesktopPortal& p) { p.setRestoreTokenToGive(QStringLiteral("token-1")); });
    {
        PortalSyntheticKeys keys(*client, tokenPath(), {}, quick());
        ASSERT_TRUE(paste(keys, QStringLiteral("kate")));
        ASSERT_TRUE(paste(keys, QStringLiteral("konsole")));
        ASSERT_TRUE(paste(keys, QStringLiteral("URxvt")));
        EXPECT_FALSE(paste(keys, QStringLiteral("XTerm")));
        EXPECT_EQ(onPortal([](FakeDesktopPortal& p) { return p.calls(QStringLiteral("Start")); }), 1) << "kept";
        const QVariantMap select = onPortal([](FakeDesktopPortal& p) { return p.lastOptions(QStringLiteral("SelectDevices")); });
        EXPECT_EQ(select.value(QStringLiteral("types")).toUInt(), 1u);
        EXPECT_EQ(select.value(QStringLiteral("persist_mode")).toUInt(), 2u);
        EXPECT_FALSE(select.contains(QStringLiteral("restore_token")));
    }
    EXPECT_EQ(keys(), (QList<QPair<int, uint>> {{29, 1}, {47, 1}, {47, 0}, {29, 0},
                                                {29, 1}, {42, 1}, {47, 1}, {47, 0}, {42, 0}, {29, 0},
                                                {29, 1}, {56, 1}, {47, 1}, {47, 0}, {56, 0}, {29, 0}}));
    EXPECT_EQ(TempDataRoot::readFile(tokenPath()), QByteArray("token-1"));
    EXPECT_EQ(TempDataRoot::mode(tokenPath()), 0600);
    EXPECT_EQ(TempDataRoot::mode(root.filePath(QStringLiteral("Portal"))), 0700);

    // The next run restores the session without asking.
    PortalSyntheticKeys again(*client, tokenPath(), {}, quick());
    ASSERT_TRUE(paste(again, std::nullopt));
    EXPECT_EQ(onPortal([](FakeDesktopPortal& p) {
                  return p.lastOptions(QStringLiteral("SelectDevices")).value(QStringLiteral("restore_token")).toString();
              }),
              QStringLiteral("token-1"));
}

TEST_F(RemotePaste, ARefusedCancelledOrUnansweredStartFailsThePasteAndIsAskedAgain)
{
    struct Case {
        const char* name;
        Answer answer;
        PortalSyntheticKeys::State state;
    };
    const QList<Case> cases {
        {"refused", Answer::refuse, PortalSyntheticKeys::State::refused},
        {"cancelled", Answer::cancel, PortalSyntheticKeys::State::cancelled},
        {"never answered", Answer::never, PortalSyntheticKeys::State::timedOut},
        {"call refused", Answer::callError, PortalSyntheticKeys::State::failed},
    };
    int round = 0;
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // A token per case: the desktop keeps what an earlier case bound.
        const QString token = QStringLiteral("Case%1").arg(++round);
        onPortal([&](FakeDesktopPortal& p) { p.setAnswer(QStringLiteral("Start"), test.answer); });
        const int startsBefore = onPortal([](FakeDesktopPortal& p) { return p.calls(QStringLiteral("Start")); });
        const qsizetype keysBefore = keys().size();
        PortalSyntheticKeys keys(*client, tokenPath(), {}, quick());
        EXPECT_FALSE(paste(keys, std::nullopt));
        EXPECT_EQ(PortalSyntheticKeys::stateName(keys.state()), PortalSyntheticKeys::stateName(test.state));
        EXPECT_EQ(this->keys().size(), keysBefore) << "no key without a session";

        onPortal([](FakeDesktopPortal& p) { p.setAnswer(QStringLiteral("Start"), Answer::grant); });
        EXPECT_TRUE(paste(keys, std::nullopt));
        EXPECT_EQ(onPortal([](FakeDesktopPortal& p) { return p.calls(QStringLiteral("Start")); }) - startsBefore, 2);
    }
}

TEST_F(RemotePaste, APasteWaitsOnlyBrieflyForAConsentDialog)
{
    onPortal([](FakeDesktopPortal& p) { p.setAnswer(QStringLiteral("Start"), Answer::never); });
    PortalSyntheticKeys::Options options = quick();
    options.startDeadline = 3s;
    options.pasteWait = 100ms;
    PortalSyntheticKeys keys(*client, tokenPath(), {}, options);
    EXPECT_FALSE(paste(keys, std::nullopt));
    EXPECT_EQ(keys.state(), PortalSyntheticKeys::State::starting) << "the dialog stays open";
    ASSERT_TRUE(waitUntil([&] { return keys.state() == PortalSyntheticKeys::State::timedOut; }, 6s));
    EXPECT_TRUE(waitUntil([&] { return onPortal([](FakeDesktopPortal& p) { return p.closedRequests(); }) == 1; }));
    EXPECT_TRUE(waitUntil([&] { return onPortal([](FakeDesktopPortal& p) { return p.closedSessions(); }) == 1; }));
}

// The paste waits for the desktop (a session that starts late, as behind a consent dialog
// or after a portal restart, and slow key answers) on its thread's event loop, which keeps
// running, and within its budget: one that runs out answers false, and the session it
// waited for is kept.
TEST_F(RemotePaste, APasteAwaitsTheDesktopWithinItsBudgetWithoutBlockingItsThread)
{
    struct Case {
        const char* name;
        std::chrono::milliseconds startDelay;
        std::chrono::milliseconds keyDelay;
        std::chrono::milliseconds budget;
        bool pasted;
        QList<QPair<int, uint>> keys;
    };
    const QList<QPair<int, uint>> chord {{29, 1}, {47, 1}, {47, 0}, {29, 0}};
    const QList<Case> cases {
        {"a session that starts late", 400ms, 0ms, 10s, true, chord},
        {"a session that starts after the budget", 1500ms, 0ms, 300ms, false, {}},
        {"slow key answers", 0ms, 100ms, 10s, true, chord},
        // The press that ran out of time is still let go.
        {"key answers slower than what is left of the budget", 0ms, 600ms, 300ms, false, {{29, 1}, {29, 0}}},
    };
    int round = 0;
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        onPortal([&](FakeDesktopPortal& p) {
            p.delayResponse(QStringLiteral("Start"), test.startDelay);
            p.delayKeyAnswers(test.keyDelay);
        });
        const qsizetype keysBefore = keys().size();
        PortalSyntheticKeys::Options options = quick();
        options.startDeadline = 3s;
        PortalSyntheticKeys keys(*client, tokenPath() + QString::number(++round), {}, options);
        int ticks = 0;
        QTimer ticker;
        QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
        ticker.start(5);
        EXPECT_EQ(awaitValue(keys.sendPaste(std::nullopt, test.budget)), test.pasted);
        ticker.stop();
        EXPECT_GE(ticks, 3) << "the thread was blocked while the paste waited";
        EXPECT_EQ(this->keys().mid(keysBefore), test.keys);
        EXPECT_TRUE(waitUntil([&] { return keys.state() == PortalSyntheticKeys::State::started; }, 3s))
            << PortalSyntheticKeys::stateName(keys.state()).toStdString();
    }
}

TEST_F(RemotePaste, EveryPressedKeyIsReleasedWhenAKeyCallFails)
{
    SimulatedClock clock;
    auto injected = std::make_shared<InjectedKeyRegistry>(clock);
    onPortal([](FakeDesktopPortal& p) { p.failKeyCall(1); });
    PortalSyntheticKeys keys(*client, tokenPath(), injected, quick());
    EXPECT_FALSE(paste(keys, std::nullopt));
    EXPECT_EQ(this->keys(), (QList<QPair<int, uint>> {{29, 1}, {47, 0}, {29, 0}}));
    EXPECT_TRUE(injected->isAnnounced(29, true)) << "the taps know the paste's keys";
    EXPECT_EQ(keys.state(), PortalSyntheticKeys::State::idle) << "the next paste starts a new session";
}

// A desktop without a remote-desktop portal (none at all, or a front end without the
// interface) cannot paste: the paste permission is not reported as allowed, and the
// refusal names what is missing rather than a refused dialog.
TEST_F(RemotePaste, ADesktopWithoutTheRemoteDesktopPortalIsNotReportedAsAllowed)
{
    struct Case {
        const char* name;
        bool portalGone;
    };
    for (const Case& test : {Case {"front end without the interface", false}, Case {"no portal on the bus", true}}) {
        SCOPED_TRACE(test.name);
        if (test.portalGone)
            QMetaObject::invokeMethod(portal.get(), [this] { portal.reset(); }, Qt::BlockingQueuedConnection);
        else
            onPortal([](FakeDesktopPortal& p) { p.removeInterface(QStringLiteral("org.freedesktop.portal.RemoteDesktop")); });
        auto keys = std::make_shared<PortalSyntheticKeys>(*client, tokenPath(), nullptr, quick());
        EXPECT_FALSE(paste(*keys, std::nullopt));
        EXPECT_EQ(PortalSyntheticKeys::stateName(keys->state()), QStringLiteral("unavailable"));
        WaylandPermissionProbe probe(std::make_shared<SimulatedPermissionProbe>(), nullptr, keys, *client);
        EXPECT_EQ(probe.accessibilityState(), std::optional<bool>(false));
        EXPECT_EQ(probe.accessibilityRefusal(), QStringLiteral("remoteDesktopMissing"));
    }
}

// The desktop's portal restarts under the running program: the front end is replaced (a
// new one on the bus that wants the app id), the desktop's backend goes away and comes
// back with every session silently dead (keys sent to them are taken and reach nobody),
// or the portal closes the sessions of a backend that went. Meanwhile the keys are said to be gone; then both
// sessions are made again without a start of their own, the shortcut session under its
// stable token, the paste session with the stored restore token, and a press and a paste
// reach the new ones.
TEST_F(RemotePaste, TheKeysAndThePasteFollowThePortalAcrossRestarts)
{
    enum class Restart { frontEnd, backend, closed };
    struct Case {
        const char* name;
        Restart restart;
    };
    const QList<Case> cases {
        {"the front end replaced", Restart::frontEnd},
        {"the desktop's backend restarted", Restart::backend},
        {"the sessions closed with their backend", Restart::closed},
    };
    const QString& backendName = RoundConnections::backendService;
    const QString desktopId = PortalRegistry::applicationId();
    int round = 0;
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        ++round;
        const auto configure = [](FakeDesktopPortal& p) {
            p.offerRegistry();
            p.requireAppId(true);
            p.setRestoreTokenToGive(QStringLiteral("restore-1"));
        };
        onPortal(configure);
        RoundConnections connections(bus.address(), QStringLiteral("restart"), round);
        QDBusConnection& shortcutsBus = connections.shortcuts;
        QDBusConnection& pasteBus = connections.paste;
        QDBusConnection& backendBus = connections.backend;
        ASSERT_TRUE(backendBus.registerService(backendName));
        {
            auto shortcuts = std::make_shared<PortalGlobalShortcuts>(shortcutsBus, QStringLiteral("Orvane"), gestures, 2s);
            PortalKeyboardEventTaps taps(shortcuts);
            QSignalSpy states(shortcuts.get(), &PortalGlobalShortcuts::stateChanged);
            shortcuts->start();
            const QString tokenFile = root.filePath(QStringLiteral("Portal/restart-token-%1").arg(round));
            auto keys = std::make_shared<PortalSyntheticKeys>(pasteBus, tokenFile, std::shared_ptr<InjectedKeyRegistry>(), quick());
            PortalPresence presence(pasteBus, shortcuts, keys, {shortcutsBus, pasteBus});
            ASSERT_TRUE(keys->ensureSession(2s));
            ASSERT_TRUE(waitUntil([&] { return shortcuts->state() == State::bound; }));
            TapOnThread onThread(taps);
            ASSERT_TRUE(onThread.tap);
            Recorder& recorder = onThread.recorder;
            states.clear();
            const QString pasteSession = keys->sessionPath();
            const auto toldLost = [&] {
                return std::any_of(states.cbegin(), states.cend(),
                                   [](const QList<QVariant>& change) { return change.at(0).value<State>() == State::lost; });
            };

            const auto expectGone = [&] {
                ASSERT_TRUE(waitUntil([&] { return shortcuts->state() == State::lost; }, 2s));
                EXPECT_EQ(taps.desktopShortcutsProblem(), QStringLiteral("portalGone"));
                EXPECT_TRUE(shortcuts->triggers().isEmpty()) << "no keys are named while there are none";
                // Still gone a moment later: nothing answers yet.
                QTest::qWait(200);
                EXPECT_EQ(shortcuts->state(), State::lost);
            };
            switch (test.restart) {
            case Restart::frontEnd:
                QMetaObject::invokeMethod(portal.get(), [this] { portal.reset(); }, Qt::BlockingQueuedConnection);
                expectGone();
                // Set up before it can hear a call: its answers come from the portal thread.
                portal = std::make_unique<FakeDesktopPortal>(bus.address());
                configure(*portal);
                portal->moveToThread(&portalThread);
                ASSERT_TRUE(portal->isRegistered());
                break;
            case Restart::backend:
                onPortal([](FakeDesktopPortal& p) {
                    p.loseSessions(false);
                    // A front end whose backend is away fails the calls it forwards.
                    p.setAnswer(QStringLiteral("CreateSession"), Answer::callError);
                });
                ASSERT_TRUE(backendBus.unregisterService(backendName));
                expectGone();
                onPortal([](FakeDesktopPortal& p) { p.setAnswer(QStringLiteral("CreateSession"), Answer::grant); });
                ASSERT_TRUE(backendBus.registerService(backendName));
                break;
            case Restart::closed:
                // The backend takes its sessions along, and the front end tells each.
                ASSERT_TRUE(backendBus.unregisterService(backendName));
                onPortal([](FakeDesktopPortal& p) { p.loseSessions(true); });
                ASSERT_TRUE(backendBus.registerService(backendName));
                break;
            }
            QElapsedTimer back;
            back.start();
            ASSERT_TRUE(waitUntil(toldLost, 2s)) << "the loss was not told";
            ASSERT_TRUE(waitUntil([&] { return shortcuts->state() == State::bound; }, 2s))
                << PortalGlobalShortcuts::stateName(shortcuts->state()).toStdString();
            EXPECT_LT(back.elapsed(), 2000);
            EXPECT_EQ(taps.desktopShortcutsProblem(), QString());
            EXPECT_EQ(taps.dictationKeyTitle(), QStringLiteral("CTRL+ALT+D"));
            ASSERT_TRUE(waitUntil([&] {
                return keys->state() == PortalSyntheticKeys::State::started && keys->sessionPath() != pasteSession;
            }, 2s)) << "no new paste session";

            recorder.events.clear();
            onPortal([](FakeDesktopPortal& p) {
                p.activate(QStringLiteral("dictation"));
                p.deactivate(QStringLiteral("dictation"));
            });
            EXPECT_TRUE(waitUntil([&] { return recorder.size() == 2; })) << "the press reached the tap";
            const qsizetype keysBefore = this->keys().size();
            ASSERT_TRUE(paste(*keys, std::nullopt));
            EXPECT_EQ(this->keys().mid(keysBefore), (QList<QPair<int, uint>> {{29, 1}, {47, 1}, {47, 0}, {29, 0}}))
                << "the paste went to the live session";
            EXPECT_EQ(onPortal([](FakeDesktopPortal& p) {
                          return p.lastOptions(QStringLiteral("SelectDevices")).value(QStringLiteral("restore_token")).toString();
                      }),
                      QStringLiteral("restore-1"));
            const QHash<QString, QString> registered = onPortal([](FakeDesktopPortal& p) { return p.registeredApplications(); });
            EXPECT_EQ(registered.value(shortcutsBus.baseService()), desktopId);
            EXPECT_EQ(registered.value(pasteBus.baseService()), desktopId);

            shortcuts->close();
        }
    }
}

// The sessions are made again after a loss, and that fails with no portal name changing
// afterwards (a front end still without its backend): the sessions closed by the portal,
// or the desktop's backend back on the bus before its front end answers again. Meanwhile a
// paste is said to fail for the stopped portal, not for the desktop's answer; the sessions
// are tried again on their schedule and come back, and then nothing more is asked.
TEST_F(RemotePaste, ARecoveryThatFailsIsTriedAgainWithoutAPortalNameChange)
{
    enum class Loss { closed, backend };
    struct Case {
        const char* name;
        Loss loss;
    };
    const QList<Case> cases {
        {"the sessions closed with their backend", Loss::closed},
        {"the desktop's backend back before its front end", Loss::backend},
    };
    const QString& backendName = RoundConnections::backendService;
    const auto createCalls = [this] { return onPortal([](FakeDesktopPortal& p) { return p.calls(QStringLiteral("CreateSession")); }); };
    int round = 0;
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        ++round;
        onPortal([](FakeDesktopPortal& p) { p.setAnswer(QStringLiteral("CreateSession"), Answer::grant); });
        RoundConnections connections(bus.address(), QStringLiteral("retry"), round);
        QDBusConnection& shortcutsBus = connections.shortcuts;
        QDBusConnection& pasteBus = connections.paste;
        QDBusConnection& backendBus = connections.backend;
        ASSERT_TRUE(backendBus.registerService(backendName));
        {
            auto shortcuts = std::make_shared<PortalGlobalShortcuts>(shortcutsBus, QStringLiteral("Orvane"), gestures, 2s);
            shortcuts->start();
            auto keys = std::make_shared<PortalSyntheticKeys>(pasteBus, tokenPath(), nullptr, quick());
            PortalPresence presence(pasteBus, shortcuts, keys, {shortcutsBus, pasteBus});
            presence.setRetryDelays({100ms, 200ms});
            WaylandPermissionProbe probe(std::make_shared<SimulatedPermissionProbe>(), shortcuts, keys, pasteBus);
            ASSERT_TRUE(keys->ensureSession(2s));
            ASSERT_TRUE(waitUntil([&] { return shortcuts->state() == State::bound; }));
            EXPECT_EQ(probe.accessibilityRefusal(), QString());

            const bool closed = test.loss == Loss::closed;
            // A closing portal takes its backend's name along; a backend that comes back
            // early is on the bus before its front end answers again.
            ASSERT_TRUE(backendBus.unregisterService(backendName));
            onPortal([closed](FakeDesktopPortal& p) {
                p.setAnswer(QStringLiteral("CreateSession"), Answer::callError);
                p.loseSessions(closed);
            });
            if (!closed) {
                ASSERT_TRUE(waitUntil([&] { return shortcuts->state() == State::lost; }, 2s));
                ASSERT_TRUE(backendBus.registerService(backendName));
            }
            const auto keysFailed = [&] { return keys->state() == PortalSyntheticKeys::State::failed; };
            ASSERT_TRUE(waitUntil([&] { return shortcuts->state() == State::lost && keysFailed(); }, 2s))
                << PortalSyntheticKeys::stateName(keys->state()).toStdString();
            EXPECT_EQ(probe.accessibilityRefusal(), QStringLiteral("portalGone"));
            // Still failing: asked again, not given up.
            const int failedCalls = createCalls();
            ASSERT_TRUE(waitUntil([&] { return createCalls() >= failedCalls + 4; }, 3s)) << "not tried again";
            EXPECT_EQ(shortcuts->state(), State::lost);
            EXPECT_EQ(probe.accessibilityRefusal(), QStringLiteral("portalGone"));

            onPortal([](FakeDesktopPortal& p) { p.setAnswer(QStringLiteral("CreateSession"), Answer::grant); });
            ASSERT_TRUE(waitUntil([&] {
                return shortcuts->state() == State::bound && keys->state() == PortalSyntheticKeys::State::started;
            }, 5s)) << PortalGlobalShortcuts::stateName(shortcuts->state()).toStdString() << " "
                    << PortalSyntheticKeys::stateName(keys->state()).toStdString();
            EXPECT_EQ(probe.accessibilityRefusal(), QString());
            const qsizetype keysBefore = this->keys().size();
            ASSERT_TRUE(paste(*keys, std::nullopt));
            EXPECT_EQ(this->keys().mid(keysBefore), (QList<QPair<int, uint>> {{29, 1}, {47, 1}, {47, 0}, {29, 0}}));
            const int backCalls = createCalls();
            QTest::qWait(500);
            EXPECT_EQ(createCalls(), backCalls) << "asked again once back";
            shortcuts->close();
        }
    }
}

// Each way the desktop can answer the program's sessions, as the settings page and the
// voice bar read it (the refusal the probe names, the permission row's state, where the
// clipboard's way stands) and the session calls it allows afterwards: nothing after a
// refused app id, nothing made again for a session the user ended until the next paste,
// and a paste that asks anew after a refusal while the refusal is still what is told.
TEST_F(RemotePaste, EveryAnswerOfTheDesktopIsNamedAndFollowedOnlyByTheCallsItAllows)
{
    enum class Answered { registerRefused, remoteDesktopRefused, endedByUser, backendRestarted };
    struct Case {
        const char* name;
        Answered answered;
        PortalSyntheticKeys::State keys;
        QString refusal;
        std::optional<bool> allowed;
        PasteboardReach reach;
        State shortcuts;
        QString shortcutsProblem;
        // Paste-connection calls from the answer until just before the next paste.
        QStringList callsAfter;
        // Whether the next paste goes through.
        bool nextPastes;
    };
    const QList<Case> cases {
        {"Register refused", Answered::registerRefused, PortalSyntheticKeys::State::appIdRequired,
         QStringLiteral("appIdUnknown"), false, PasteboardReach::appIdUnknown, State::appIdRequired,
         QStringLiteral("appIdRequired"), {}, false},
        {"RemoteDesktop refused", Answered::remoteDesktopRefused, PortalSyntheticKeys::State::refused,
         QStringLiteral("remoteDesktopRefused"), false, PasteboardReach::remoteControlRefused, State::bound, QString(), {},
         true},
        {"ended by the user from the desktop", Answered::endedByUser, PortalSyntheticKeys::State::endedByDesktop,
         QStringLiteral("remoteDesktopEnded"), true, PasteboardReach::noSession, State::endedByDesktop,
         QStringLiteral("endedByDesktop"), {}, true},
        {"the desktop's backend restarted", Answered::backendRestarted, PortalSyntheticKeys::State::started, QString(),
         // Asked without the clipboard: none to reach through it.
         true, PasteboardReach::noSession, State::bound, QString(),
         {QStringLiteral("CreateSession"), QStringLiteral("SelectDevices"), QStringLiteral("Start")}, true},
    };
    const QString& backendName = RoundConnections::backendService;
    int round = 0;
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        ++round;
        onPortal([&](FakeDesktopPortal& p) {
            p.offerRegistry();
            p.requireAppId(true);
            p.setAnswer(QStringLiteral("Register"), test.answered == Answered::registerRefused ? Answer::refuse : Answer::grant);
            p.setAnswer(QStringLiteral("Start"), test.answered == Answered::remoteDesktopRefused ? Answer::refuse : Answer::grant);
        });
        RoundConnections connections(bus.address(), QStringLiteral("answers"), round);
        ASSERT_TRUE(connections.backend.registerService(backendName));
        const auto callsOf = [&](const QDBusConnection& connection) {
            return onPortal([&](FakeDesktopPortal& p) { return p.callsBySender().value(connection.baseService()); });
        };
        {
            auto shortcuts = std::make_shared<PortalGlobalShortcuts>(connections.shortcuts, QStringLiteral("Orvane"), gestures, 2s);
            PortalKeyboardEventTaps taps(shortcuts);
            shortcuts->start();
            auto keys = std::make_shared<PortalSyntheticKeys>(
                connections.paste, root.filePath(QStringLiteral("Portal/answers-%1").arg(round)), nullptr, quick());
            PortalPresence presence(connections.paste, shortcuts, keys, {connections.shortcuts, connections.paste});
            presence.setRetryDelays({100ms});
            WaylandPermissionProbe probe(std::make_shared<SimulatedPermissionProbe>(), shortcuts, keys, connections.paste);
            keys->ensureSession(3s);
            ASSERT_TRUE(waitUntil([&] { return shortcuts->state() != State::binding; }, 3s));

            switch (test.answered) {
            case Answered::registerRefused:
                EXPECT_EQ(callsOf(connections.paste), QStringList {QStringLiteral("Register")})
                    << "no session call after a refused Register";
                EXPECT_EQ(callsOf(connections.shortcuts), QStringList {QStringLiteral("Register")});
                break;
            case Answered::remoteDesktopRefused:
                break;
            case Answered::endedByUser:
                ASSERT_EQ(keys->state(), PortalSyntheticKeys::State::started);
                // The desktop's indicator stops remote control: every name keeps its owner.
                onPortal([](FakeDesktopPortal& p) { p.loseSessions(true); });
                ASSERT_TRUE(waitUntil([&] { return keys->state() != PortalSyntheticKeys::State::started; }, 3s));
                break;
            case Answered::backendRestarted:
                ASSERT_EQ(keys->state(), PortalSyntheticKeys::State::started);
                ASSERT_TRUE(connections.backend.unregisterService(backendName));
                ASSERT_TRUE(waitUntil([&] { return probe.accessibilityRefusal() == QLatin1String("portalGone"); }, 3s));
                EXPECT_EQ(probe.accessibilityState(), std::optional<bool>(false)) << "no grant shown while the portal is away";
                ASSERT_TRUE(connections.backend.registerService(backendName));
                ASSERT_TRUE(waitUntil([&] { return keys->state() == PortalSyntheticKeys::State::started; }, 3s));
                ASSERT_TRUE(waitUntil([&] { return shortcuts->state() == State::bound; }, 3s));
                break;
            }
            const qsizetype callsBefore = callsOf(connections.paste).size();
            // Time for anything that would follow by itself: a retry, a recovery.
            QTest::qWait(int((PortalPresence::closedGrace + 600ms).count()));
            EXPECT_EQ(PortalSyntheticKeys::stateName(keys->state()), PortalSyntheticKeys::stateName(test.keys));
            EXPECT_EQ(probe.accessibilityRefusal(), test.refusal);
            EXPECT_EQ(probe.accessibilityState(), test.allowed);
            EXPECT_EQ(PortalGlobalShortcuts::stateName(shortcuts->state()), PortalGlobalShortcuts::stateName(test.shortcuts));
            EXPECT_EQ(taps.desktopShortcutsProblem(), test.shortcutsProblem);
            if (test.answered != Answered::endedByUser) {
                EXPECT_EQ(int(keys->clipboardReach()), int(test.reach));
            }
            const QStringList calls = callsOf(connections.paste);
            // After a restart the session was made again once, and nothing followed it.
            const QStringList after = test.answered == Answered::backendRestarted ? calls.mid(calls.size() - 3) : calls.mid(callsBefore);
            EXPECT_EQ(after, test.callsAfter) << calls.join(QLatin1Char(' ')).toStdString();

            // The next paste: asks anew where the desktop may answer otherwise now.
            const int createsBefore = int(calls.count(QStringLiteral("CreateSession")));
            onPortal([](FakeDesktopPortal& p) { p.setAnswer(QStringLiteral("Start"), Answer::grant); });
            EXPECT_EQ(paste(*keys, std::nullopt), test.nextPastes);
            const int creates = int(callsOf(connections.paste).count(QStringLiteral("CreateSession")));
            const bool asksAnew = test.answered == Answered::remoteDesktopRefused || test.answered == Answered::endedByUser;
            EXPECT_EQ(creates - createsBefore, asksAnew ? 1 : 0);
            if (test.nextPastes) {
                EXPECT_EQ(probe.accessibilityRefusal(), QString());
            }
            shortcuts->close();
        }
    }
}

TEST_F(Portal, ScreenshotsAreTakenFromThePortalsFileWhichIsRemoved)
{
    const QString file = root.filePath(QStringLiteral("Screenshot_1.png"));
    QImage desktop(200, 100, QImage::Format_RGB32);
    desktop.fill(Qt::blue);
    for (int y = 20; y < 60; ++y)
        for (int x = 50; x < 150; ++x)
            desktop.setPixel(x, y, qRgb(255, 0, 0));
    ASSERT_TRUE(desktop.save(file));
    onPortal([&](FakeDesktopPortal& p) { p.setScreenshotFile(file); });
    PortalScreenGrabber grabber(*client, 2s);

    const QImage display = grabber.grabDisplay({}, QSize(100, 50), false);
    EXPECT_EQ(display.size(), QSize(100, 50));
    EXPECT_FALSE(QFile::exists(file)) << "the desktop's copy is removed";
    EXPECT_EQ(onPortal([](FakeDesktopPortal& p) {
                  return p.lastOptions(QStringLiteral("Screenshot")).value(QStringLiteral("interactive")).toBool();
              }),
              false);

    ASSERT_TRUE(desktop.save(file));
    ShareableWindow window;
    window.frame = QRectF(50, 20, 100, 40);
    const QImage cut = grabber.grabWindow(window, QSize(100, 40), false);
    EXPECT_EQ(cut.pixel(0, 0), qRgb(255, 0, 0));
    EXPECT_EQ(cut.pixel(99, 39), qRgb(255, 0, 0));

    struct Case {
        const char* name;
        Answer answer;
    };
    for (const Case& test : {Case {"refused", Answer::refuse}, Case {"no picture", Answer::grant}}) {
        SCOPED_TRACE(test.name);
        onPortal([&](FakeDesktopPortal& p) { p.setAnswer(QStringLiteral("Screenshot"), test.answer); });
        EXPECT_THROW(grabber.grabDisplay({}, QSize(10, 10), false), ScreenCaptureFailure);
    }
}

} // namespace
