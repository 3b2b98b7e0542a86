/*
 * Runs the hot key registrar, the key state reader and the manager against a real X display. The
 * fixture starts a session, then builds those objects and a focused window on its display. Input
 * goes in through xdotool or XTEST, and the tests compare the actions the manager delivered with
 * the key presses the window saw. In the combination tests bindings are set first and install()
 * follows. The last test needs no session: it changes the process environment and checks that
 * registration is refused.
 */
#include "FarApartClock.h"
#include "FocusedTestWindow.h"
#include "HotKeyTestSupport.h"
#include "platform/linux/x11/X11HotKeyRegistrar.h"
#include "platform/linux/x11/X11KeyStateReader.h"
#include "platform/linux/x11/XcbConnection.h"
#include "support/WaitUntil.h"
#include "support/X11TestSession.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QThread>

#include <xcb/xtest.h>

namespace {

using FocusedWindow = FocusedTestWindow;

// Another client's grab on the root window.
struct ForeignGrab {
    // The X server ties a key grab to the connection that made it, so this grab lasts no longer
    // than this member.
    XcbConnection x;
    ForeignGrab(const QByteArray& display, xcb_keycode_t keycode, std::uint16_t modifiers)
        : x(display)
    {
        // The grab matches this exact modifier state: with CapsLock added, the same keys no longer
        // belong to it.
        xcb_grab_key(x.get(), 0, x.root(), modifiers, keycode, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
        // Requests are buffered, so without the sync a later registration on another connection
        // could reach the server before this grab.
        x.sync();
    }
};

class X11HotKeys : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal assertion in SetUp() keeps the test body from running, so the tests can use the
        // pointers built below without checking them.
        QString error;
        ASSERT_TRUE(m_session.start(&error)) << error.toStdString();
        m_display = m_session.display().toLocal8Bit();
        m_registrar = std::make_unique<X11HotKeyRegistrar>(QString(), m_display);
        ASSERT_TRUE(m_registrar->unavailableReason().isEmpty()) << m_registrar->unavailableReason().toStdString();
        m_keys = std::make_unique<X11KeyStateReader>(QString(), m_display);
        m_window = std::make_unique<FocusedWindow>(m_display);
        m_manager = std::make_unique<HotKeyManager>(
            HotKeyManager::Collaborators {m_defaults, *m_registrar, *m_keys, m_clock, m_log, m_relay});
    }

    // Called after setBinding() in the tests. The handler captures this fixture and appends to
    // m_actions, which expectActions() then counts.
    void install()
    {
        m_manager->install([this](HotKeyAction action, const QDateTime&, std::optional<FunctionHotKeyContext>) {
            // The && makes a failure stick: one call on another thread leaves the flag false, even
            // if later calls arrive on the main thread.
            m_onMainThread = m_onMainThread && QThread::currentThread() == qApp->thread();
            m_actions.append(action);
        });
    }

    // Runs xdotool against the test's display; every step has a deadline.
    void xdotool(const QStringList& arguments)
    {
        // The assertions here return from this helper, not from the test, so a caller carries on
        // after a failed step. The ten second limit must stay above the longest scripted step, the
        // 1.2 second key hold.
        QProcess process;
        process.setProcessEnvironment(m_session.environment());
        process.start(QStringLiteral("xdotool"), arguments);
        ASSERT_TRUE(process.waitForStarted(5000)) << "xdotool is missing";
        ASSERT_TRUE(process.waitForFinished(10000));
        ASSERT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    }

    // Waits for `count` actions, then for a marker key typed after them to reach the
    // window: by then every earlier key event has reached the registrar's socket too.
    void expectActions(qsizetype count)
    {
        // The count is the total since the test began, not since the previous call, which is why
        // one test passes 1, then 2, then 3. This wait accepts more than enough actions; the
        // equality at the end catches a surplus.
        EXPECT_TRUE(waitUntil([&] { return m_actions.size() >= count; }));
        const xcb_keycode_t marker = nativeKey(7); // X
        // Marker presses add up over the test, so the wait compares with the count from before
        // this one.
        const int before = m_window->presses(marker);
        xdotool({QStringLiteral("key"), QStringLiteral("x")});
        EXPECT_TRUE(waitUntil([&] { return m_window->presses(marker) > before; }));
        // A few passes of the event loop deliver actions that are already queued, so an unwanted
        // extra one is counted.
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents();
        EXPECT_EQ(m_actions.size(), count);
    }

    // A key event with an explicit key code (xdotool would add Left Ctrl to Right Ctrl).
    void fakeKey(xcb_keycode_t keycode, bool down)
    {
        XcbConnection x(m_display);
        xcb_test_fake_input(x.get(), down ? XCB_KEY_PRESS : XCB_KEY_RELEASE, keycode, XCB_CURRENT_TIME, x.root(), 0, 0, 0);
        // The sync comes before the connection closes and before the caller reads the key state,
        // so the event is not left in the buffer.
        x.sync();
    }

    xcb_keycode_t nativeKey(std::uint32_t keyCode) const
    {
        // X key codes start at 8, so 0 can stand for "no such key" without clashing with a real
        // one.
        return static_cast<xcb_keycode_t>(m_registrar->keyPositions().nativeKey(keyCode).value_or(0));
    }

    // Order matters: members are destroyed from the bottom up, so the manager goes before the
    // registrar, reader, log and relay it was built from, and the session goes last. The pointers
    // are filled in SetUp() because the display name is known only once the session has started.
    X11TestSession m_session {X11TestSession::Options {.sessionBus = false}};
    QByteArray m_display;
    SimulatedUserDefaults m_defaults;
    FarApartClock m_clock;
    CapturedLog m_captured;
    HotKeyDiagnosticLog m_log {m_captured.logger()};
    HotKeyAudioPreparationRelay m_relay;
    std::unique_ptr<X11HotKeyRegistrar> m_registrar;
    std::unique_ptr<X11KeyStateReader> m_keys;
    std::unique_ptr<FocusedWindow> m_window;
    std::unique_ptr<HotKeyManager> m_manager;
    QList<HotKeyAction> m_actions;
    // Starts true and stays true if no action arrives, so it proves something only after
    // expectActions() has seen one.
    bool m_onMainThread = true;
};

const HotKeyBinding controlOptionK {40, CarbonModifier::control | CarbonModifier::option, QStringLiteral("k")};
const HotKeyBinding controlOptionJ {38, CarbonModifier::control | CarbonModifier::option, QStringLiteral("j")};

} // namespace

TEST_F(X11HotKeys, ACombinationFiresOnceAndNeverReachesTheFocusedWindow)
{
    ASSERT_TRUE(m_manager->setBinding(controlOptionK, HotKeyAction::voiceInput, 0));
    install();
    const xcb_keycode_t k = nativeKey(40);
    // With key code 0, the later check that the window saw no presses of K could pass without
    // testing anything.
    ASSERT_NE(k, 0);

    xdotool({QStringLiteral("key"), QStringLiteral("ctrl+alt+k")});
    expectActions(1);
    EXPECT_EQ(m_actions.value(0), HotKeyAction::voiceInput);
    EXPECT_TRUE(m_onMainThread);

    // With NumLock and CapsLock on.
    xdotool({QStringLiteral("key"), QStringLiteral("Num_Lock"), QStringLiteral("Caps_Lock")});
    // NumLock and CapsLock are part of the modifier state X compares, so a grab for plain
    // Control+Alt would miss this press.
    xdotool({QStringLiteral("key"), QStringLiteral("ctrl+alt+k")});
    expectActions(2);
    xdotool({QStringLiteral("key"), QStringLiteral("Num_Lock"), QStringLiteral("Caps_Lock")});

    // Held long enough for the server to repeat it.
    xdotool({QStringLiteral("keydown"), QStringLiteral("ctrl+alt+k"), QStringLiteral("sleep"), QStringLiteral("1.2"),
             QStringLiteral("keyup"), QStringLiteral("ctrl+alt+k")});
    // One more than before: the server's repeats during the 1.2 seconds must not add actions.
    expectActions(3);
    EXPECT_EQ(m_window->presses(k), 0);

    // Suspended, the keys reach the window.
    m_manager->suspend();
    xdotool({QStringLiteral("key"), QStringLiteral("ctrl+alt+k")});
    // The count was 0 after three firings, so reaching 1 shows that this press, unlike those, went
    // to the window.
    EXPECT_TRUE(waitUntil([&] { return m_window->presses(k) == 1; }));
    EXPECT_EQ(m_actions.size(), 3);
}

TEST_F(X11HotKeys, ACombinationAnotherClientHoldsIsRefusedAndTheOthersStillFire)
{
    const std::uint16_t controlAlt = XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1;
    // The grab is in place before install(), so the manager's own attempt for J runs into it.
    // setBinding() is still expected to succeed; the refusal shows in the log.
    ForeignGrab foreign(m_display, nativeKey(38), controlAlt);
    ASSERT_TRUE(m_manager->setBinding(controlOptionJ, HotKeyAction::voiceInput, 0));
    ASSERT_TRUE(m_manager->setBinding(controlOptionK, HotKeyAction::translation, 0));
    install();
    m_log.flush();
    // Comparing the whole list also proves that K was registered without a failure line. 6144 is
    // Control (4096) plus Option (2048).
    EXPECT_EQ(m_captured.linesWith(QStringLiteral("register failed")),
              QStringList {"hotkey register failed id=1 action=语音转文本 keyCode=38 modifiers=6144 status=10"});

    xdotool({QStringLiteral("key"), QStringLiteral("ctrl+alt+k")});
    expectActions(1);
    EXPECT_EQ(m_actions.value(0), HotKeyAction::translation);

    // None of the refused combination's lock variants stayed grabbed: with CapsLock on,
    // the foreign client's plain grab does not apply and the window gets the key.
    xdotool({QStringLiteral("key"), QStringLiteral("Caps_Lock")});
    xdotool({QStringLiteral("key"), QStringLiteral("ctrl+alt+j")});
    xdotool({QStringLiteral("key"), QStringLiteral("Caps_Lock")});
    EXPECT_TRUE(waitUntil([&] { return m_window->presses(nativeKey(38)) == 1; }));
    EXPECT_EQ(m_actions.size(), 1);
}

TEST_F(X11HotKeys, KeyStateComesFromThePhysicalKeys)
{
    // No keyup follows yet, so both keys stay down while the state is read.
    xdotool({QStringLiteral("keydown"), QStringLiteral("Control_L"), QStringLiteral("Shift_R")});
    EXPECT_EQ(m_keys->functionFlags(), EventFlag::control | EventFlag::shift);
    EXPECT_TRUE(m_keys->keyIsDown(59));
    EXPECT_TRUE(m_keys->keyIsDown(60));
    EXPECT_FALSE(m_keys->keyIsDown(63));
    xdotool({QStringLiteral("keyup"), QStringLiteral("Control_L"), QStringLiteral("Shift_R")});
    EXPECT_EQ(m_keys->functionFlags(), 0u);

    // The key that plays Fn sets the Fn flag, never Control.
    fakeKey(nativeKey(63), true);
    EXPECT_EQ(m_keys->functionFlags(), EventFlag::secondaryFn);
    EXPECT_TRUE(m_keys->keyIsDown(63));
    fakeKey(nativeKey(63), false);
    EXPECT_EQ(m_keys->functionFlags(), 0u);
}

// The Fn poll's read: asked on one tick, answered on a later one, never waited for. A
// server that does not answer (another client grabbed it) gives no state rather than a
// false "all keys up"; an answer asked for before a pause is not taken as the present.
TEST_F(X11HotKeys, ThePollsKeyStateNeverWaitsAndIsNeverStale)
{
    // Polls until an answer is there. On a timeout it returns flags with every bit set, so the
    // callers' comparisons fail instead of reading an empty optional.
    const auto nextAnswer = [&] {
        std::optional<KeyStateReader::PolledKeys> answer;
        EXPECT_TRUE(waitUntil([&] { return (answer = m_keys->pollKeys()).has_value(); }));
        return answer.value_or(KeyStateReader::PolledKeys {~0ull, [](std::uint32_t) { return false; }});
    };
    xdotool({QStringLiteral("keydown"), QStringLiteral("Shift_R")});
    EXPECT_FALSE(m_keys->pollKeys()) << "the first poll can only ask";
    KeyStateReader::PolledKeys keys = nextAnswer();
    EXPECT_EQ(keys.flags, EventFlag::shift);
    EXPECT_TRUE(keys.keyIsDown(60));
    EXPECT_FALSE(keys.keyIsDown(59));

    {
        XcbConnection other(m_display);
        xcb_grab_server(other.get());
        // While one client holds the server grab, requests from others wait. The sync makes sure
        // the grab is in force before the polls begin.
        ASSERT_TRUE(other.sync());
        m_keys->pollKeys(); // may take the answer asked for before the grab
        // Five polls 40 ms apart cover about 200 ms in which the reader must report nothing, not
        // "no keys down".
        for (int tick = 0; tick < 5; ++tick) {
            EXPECT_FALSE(m_keys->pollKeys()) << "tick " << tick;
            QThread::msleep(40);
        }
        // Must come before the next wait for an answer, which could not arrive while the server is
        // grabbed.
        xcb_ungrab_server(other.get());
        ASSERT_TRUE(other.sync());
    }
    EXPECT_EQ(nextAnswer().flags, EventFlag::shift);

    // Asked while Shift is down, then a pause in which it is released.
    m_keys->pollKeys();
    xdotool({QStringLiteral("keyup"), QStringLiteral("Shift_R")});
    QThread::msleep(150);
    const auto afterPause = m_keys->pollKeys();
    // Both no answer and a fresh one with no flags are accepted; what fails is Shift still being
    // reported.
    EXPECT_TRUE(!afterPause || afterPause->flags == 0u) << "an answer from before the pause was taken";
    keys = nextAnswer();
    EXPECT_EQ(keys.flags, 0u);
    EXPECT_FALSE(keys.keyIsDown(60));
}

TEST_F(X11HotKeys, TheFunctionKeySettingOnlyAcceptsKeysThatTypeNothing)
{
    struct Case {
        QString name;
        QString note;
        std::uint32_t fnNative;
    };
    // RWIN is taken as asked and gives key code 134. AC01, SPCE and NOPE are turned down, each
    // with a note naming the reason, and end on the fallback's key code, 105.
    const Case cases[] = {
        {QStringLiteral("RWIN"), QString(), 134},
        {QStringLiteral("AC01"), QStringLiteral("name=AC01 reason=typesCharacter fallback=RCTL"), 105},
        {QStringLiteral("SPCE"), QStringLiteral("name=SPCE reason=typesCharacter fallback=RCTL"), 105},
        {QStringLiteral("NOPE"), QStringLiteral("name=NOPE reason=unknownKey fallback=RCTL"), 105},
        {QString(), QString(), 105},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        const X11KeyStateReader reader(c.name, m_display);
        EXPECT_EQ(reader.functionKeyNote(), c.note);
        EXPECT_EQ(reader.keyPositions().nativeKey(63), c.fnNative);
    }
}

TEST(X11HotKeysUnavailable, WithoutADisplayOrUnderWaylandHotKeysStayOff)
{
    // The environment is shared by the whole process, so both values are put back at the end.
    // qgetenv() returns a null array for an unset variable, which lets the restore tell unset from
    // empty.
    const QByteArray savedDisplay = qgetenv("DISPLAY");
    const QByteArray savedSession = qgetenv("XDG_SESSION_TYPE");
    struct Case {
        const char* display;
        const char* session;
        QString reason;
    };
    // The second case does set a display, so its refusal has to come from the session type.
    const Case cases[] = {
        {nullptr, nullptr, QStringLiteral("noDisplay")},
        {":0", "wayland", QStringLiteral("wayland")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason.toStdString());
        c.display ? qputenv("DISPLAY", c.display) : qunsetenv("DISPLAY");
        c.session ? qputenv("XDG_SESSION_TYPE", c.session) : qunsetenv("XDG_SESSION_TYPE");
        // Built after the variables are set and given no display argument, so it has to find the
        // display through the environment.
        X11HotKeyRegistrar registrar {QString()};
        EXPECT_EQ(registrar.unavailableReason(), c.reason);
        EXPECT_EQ(registrar.registerHotKey(1, 40, CarbonModifier::control), HotKeyRegistrar::statusUnavailable);
    }
    savedDisplay.isNull() ? qunsetenv("DISPLAY") : qputenv("DISPLAY", savedDisplay);
    savedSession.isNull() ? qunsetenv("XDG_SESSION_TYPE") : qputenv("XDG_SESSION_TYPE", savedSession);
}
