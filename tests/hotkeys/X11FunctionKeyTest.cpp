#include "FocusedTestWindow.h"
#include "HotKeyTestSupport.h"
#include "XvfbKeyboard.h"
#include "platform/linux/x11/X11KeyStateReader.h"
#include "platform/input/InjectedKeyRegistry.h"
#include "platform/linux/x11/X11KeyCaptureTaps.h"
#include "platform/linux/x11/X11KeyboardEventTaps.h"
#include "platform/linux/x11/XTestSyntheticKeys.h"
#include "platform/linux/x11/XcbConnection.h"
#include "support/AwaitTask.h"
#include "support/WaitUntil.h"
#include "support/X11TestSession.h"

#include <gtest/gtest.h>

#include <QScopeGuard>
#include <QThread>
#include <QProcess>

#include <xcb/xinput.h>
#include <xcb/xtest.h>

#include <mutex>

namespace {

constexpr xcb_keycode_t rightControl = 105, space = 65, leftShift = 50, keyC = 54, keyA = 38, keyS = 39, keyV = 55;

void setProcessID(XcbConnection& x, xcb_window_t window, std::uint32_t pid)
{
    const auto atom = x.reply<xcb_intern_atom_reply_t>(xcb_intern_atom(x.get(), 0, 11, "_NET_WM_PID").sequence);
    ASSERT_TRUE(atom);
    xcb_change_property(x.get(), XCB_PROP_MODE_REPLACE, window, atom->atom, XCB_ATOM_CARDINAL, 32, 1, &pid);
    x.sync();
}

class X11FunctionKey : public ::testing::Test {
protected:
    void SetUp() override
    {
        QString error;
        ASSERT_TRUE(m_session.start(&error)) << error.toStdString();
        m_display = m_session.display().toLocal8Bit();
        m_taps = std::make_unique<X11KeyboardEventTaps>(QString(), m_display, m_injected);
        ASSERT_TRUE(m_taps->isTrusted()) << m_taps->unavailableReason().toStdString();
        m_keys = std::make_unique<X11KeyStateReader>(QString(), m_display);
        m_window = std::make_unique<FocusedTestWindow>(m_display);
        m_keyboard = std::make_unique<XvfbKeyboard>(m_display);
        ASSERT_TRUE(m_keyboard->hasDevice());
    }
    void TearDown() override { m_manager.reset(); }

    void install()
    {
        HotKeyManager::Collaborators collaborators {m_defaults, m_registrar, *m_keys, Clock::system(), m_log, m_relay};
        collaborators.eventTaps = m_taps.get();
        m_manager = std::make_unique<HotKeyManager>(collaborators);
        m_manager->install([this](HotKeyAction action, const QDateTime&, std::optional<FunctionHotKeyContext>) {
            m_actions.append(action);
        });
    }

    // Waits until the window has a marker key typed after everything before it: by
    // then the taps have seen every earlier event too.
    void settle()
    {
        const int before = m_window->presses(keyS);
        XcbConnection x(m_display);
        for (const bool down : {true, false}) {
            xcb_test_fake_input(x.get(), down ? XCB_KEY_PRESS : XCB_KEY_RELEASE, keyS, XCB_CURRENT_TIME, x.root(), 0, 0, 0);
            x.sync();
        }
        EXPECT_TRUE(waitUntil([&] { return m_window->presses(keyS) > before; }));
        waitUntil([] { return false; }, std::chrono::milliseconds(50)); // lets the posted actions arrive
    }
    QStringList lines()
    {
        m_log.flush();
        return m_captured.lines();
    }

    X11TestSession m_session {X11TestSession::Options {.sessionBus = false}};
    QByteArray m_display;
    SimulatedUserDefaults m_defaults;
    SimulatedHotKeyRegistrar m_registrar;
    CapturedLog m_captured;
    HotKeyDiagnosticLog m_log {m_captured.logger()};
    HotKeyAudioPreparationRelay m_relay;
    // Keys the paste announces to the taps.
    std::shared_ptr<InjectedKeyRegistry> m_injected = std::make_shared<InjectedKeyRegistry>(Clock::system());
    std::unique_ptr<X11KeyboardEventTaps> m_taps;
    std::unique_ptr<X11KeyStateReader> m_keys;
    std::unique_ptr<FocusedTestWindow> m_window;
    std::unique_ptr<XvfbKeyboard> m_keyboard;
    std::unique_ptr<HotKeyManager> m_manager;
    QList<HotKeyAction> m_actions;
};

} // namespace

namespace {

// A hardware and a session tap, enabled on a thread of their own, each handing its events
// with its layer to `record`; invalidated, and the thread stopped, when it goes.
struct TapsOnBothLayers {
    TapsOnBothLayers(KeyboardEventTaps& taps, std::function<KeyboardEventVerdict(KeyboardEventLayer, const KeyboardEvent&)> record)
    {
        thread.start();
        for (const KeyboardEventLayer layer : {KeyboardEventLayer::hardware, KeyboardEventLayer::session}) {
            auto tap = taps.create(layer, [record, layer](const KeyboardEvent& event) { return record(layer, event); }, &thread);
            if (tap)
                tap->enable();
            (layer == KeyboardEventLayer::hardware ? hardware : session) = std::move(tap);
        }
    }
    ~TapsOnBothLayers()
    {
        for (KeyboardEventTap* tap : {hardware.get(), session.get()}) {
            if (tap)
                tap->invalidate();
        }
        thread.quit();
        thread.wait();
    }
    bool enabled() const { return hardware && session && hardware->isEnabled(); }

    QThread thread;
    std::unique_ptr<KeyboardEventTap> hardware;
    std::unique_ptr<KeyboardEventTap> session;
};

} // namespace

TEST_F(X11FunctionKey, GesturesFireWithoutLeakingKeysAndOtherShortcutsStillWork)
{
    install();
    ASSERT_TRUE(waitUntil([&] { return m_manager->diagnosticsSnapshot().hardwareTapEnabled; }));

    m_keyboard->tap(rightControl);
    settle();
    EXPECT_EQ(m_actions, QList<HotKeyAction> {HotKeyAction::voiceInput});

    m_keyboard->key(rightControl, true);
    m_keyboard->tap(space);
    m_keyboard->key(rightControl, false);
    settle();
    m_keyboard->key(rightControl, true);
    m_keyboard->tap(leftShift);
    m_keyboard->key(rightControl, false);
    settle();
    EXPECT_EQ(m_actions, (QList<HotKeyAction> {HotKeyAction::voiceInput, HotKeyAction::assistantVoiceInput,
                                               HotKeyAction::translation}));
    EXPECT_EQ(m_window->presses(rightControl), 0);
    EXPECT_EQ(m_window->presses(space), 0);

    // Right Ctrl + C is the application's: nothing fires, the window gets Ctrl+C.
    m_keyboard->key(rightControl, true);
    m_keyboard->tap(keyC);
    m_keyboard->key(rightControl, false);
    settle();
    EXPECT_EQ(m_actions.size(), 3);
    const auto presses = m_window->allPresses();
    const auto c = std::find_if(presses.begin(), presses.end(), [](const auto& p) { return p.keycode == keyC; });
    ASSERT_NE(c, presses.end());
    EXPECT_TRUE(c->state & XCB_MOD_MASK_CONTROL);
}

TEST_F(X11FunctionKey, ThePastesKeysAreThisProgramsOwnAndNoOneElses)
{
    install();
    ASSERT_TRUE(waitUntil([&] { return m_manager->diagnosticsSnapshot().hardwareTapEnabled; }));
    XTestSyntheticKeys paste(m_display, m_injected);
    // A paste while Right Ctrl is held lets it go and presses it again around Ctrl+V: the
    // held key's tap fires once, on its real release.
    m_keyboard->key(rightControl, true);
    ASSERT_TRUE(awaitValue(paste.sendPaste(QStringLiteral("Editor"), std::chrono::seconds(5))));
    ASSERT_TRUE(waitUntil([&] { return m_window->presses(keyV) == 1; }));
    m_keyboard->key(rightControl, false);
    settle();
    EXPECT_EQ(m_actions, QList<HotKeyAction> {HotKeyAction::voiceInput});
    const auto presses = m_window->allPresses();
    const auto v = std::find_if(presses.begin(), presses.end(), [](const auto& p) { return p.keycode == keyV; });
    ASSERT_NE(v, presses.end());
    EXPECT_TRUE(v->state & XCB_MOD_MASK_CONTROL);

    // Another program's posted Right Ctrl tap still counts. The paste pressed the held key
    // again on the XTEST device, where it stays down until released: a press alone would be
    // dropped by the server.
    XcbConnection other(m_display);
    for (const bool down : {false, true, false})
        xcb_test_fake_input(other.get(), down ? XCB_KEY_PRESS : XCB_KEY_RELEASE, rightControl, XCB_CURRENT_TIME, other.root(), 0, 0, 0);
    other.sync();
    settle();
    EXPECT_EQ(m_actions, (QList<HotKeyAction> {HotKeyAction::voiceInput, HotKeyAction::voiceInput}));
}

TEST_F(X11FunctionKey, AnotherClientsGrabsLeaveTheTapsWatchingOnly)
{
    // Right Ctrl grabbed by another client first: watch-only, and taps still work.
    XcbConnection other(m_display);
    xcb_grab_key(other.get(), 0, other.root(), XCB_MOD_MASK_ANY, rightControl, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
    other.sync();
    install();
    ASSERT_TRUE(waitUntil([&] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
        return m_manager->shortcutTakeoverMessage() == QStringLiteral("已建立兼容监听，无法优先拦截；请检查辅助功能权限。");
    }));
    m_keyboard->tap(rightControl);
    settle();
    EXPECT_EQ(m_actions, QList<HotKeyAction> {HotKeyAction::voiceInput});
    xcb_ungrab_key(other.get(), rightControl, other.root(), XCB_MOD_MASK_ANY);
    other.sync();
}

TEST_F(X11FunctionKey, AWithheldPressStartsNothing)
{
    install();
    ASSERT_TRUE(waitUntil([&] { return m_manager->diagnosticsSnapshot().hardwareTapEnabled; }));
    int prepared = 0;
    m_relay.attach([&](const QDateTime&) { ++prepared; }, [] {}, [] {});
    // Another client holds the whole keyboard (a locker, an open menu).
    XcbConnection locker(m_display);
    const auto grab = locker.reply<xcb_grab_keyboard_reply_t>(xcb_grab_keyboard(
        locker.get(), 0, locker.root(), XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC).sequence);
    ASSERT_TRUE(grab && grab->status == XCB_GRAB_STATUS_SUCCESS);
    m_keyboard->tap(rightControl);
    xcb_ungrab_keyboard(locker.get(), XCB_CURRENT_TIME);
    locker.sync();
    settle();
    EXPECT_TRUE(m_actions.isEmpty());
    EXPECT_EQ(prepared, 0);
}

TEST_F(X11FunctionKey, ABusyTapThreadNeverFreezesTheKeyboard)
{
    install();
    ASSERT_TRUE(waitUntil([&] { return m_manager->diagnosticsSnapshot().hardwareTapEnabled; }));
    // The early microphone start runs on the tap thread while it decides on the press.
    m_relay.attach([](const QDateTime&) { QThread::msleep(600); }, [] {}, [] {});
    m_keyboard->key(rightControl, true);
    EXPECT_TRUE(waitUntil([&] { return m_window->presses(rightControl) == 1; }));
    m_keyboard->key(rightControl, false);
    EXPECT_TRUE(waitUntil([&] { return !lines().filter("reason=systemDisabled").isEmpty(); }));
}

// A loaded machine can keep the tap thread away until a whole combination waits on its
// connections: each key it reads is still the one typed, Space with Fn held.
TEST_F(X11FunctionKey, ACombinationReadLateIsTheOneTyped)
{
    std::mutex lock;
    QList<KeyboardEvent> seen;
    const auto copy = [&] {
        std::lock_guard guard(lock);
        return seen;
    };
    TapsOnBothLayers taps(*m_taps, [&](KeyboardEventLayer, const KeyboardEvent& event) {
        std::lock_guard guard(lock);
        seen.append(event);
        return event.keyCode == 63 ? KeyboardEventVerdict::consume : KeyboardEventVerdict::pass;
    });
    ASSERT_TRUE(taps.enabled());
    QObject onThread;
    onThread.moveToThread(&taps.thread);

    QMetaObject::invokeMethod(&onThread, [] { QThread::msleep(400); });
    m_keyboard->key(rightControl, true);
    m_keyboard->tap(space);
    m_keyboard->key(rightControl, false);
    ASSERT_TRUE(waitUntil([&] {
        const QList<KeyboardEvent> events = copy();
        return std::any_of(events.cbegin(), events.cend(), [](const KeyboardEvent& e) {
            return e.keyCode == 63 && !(e.flags & EventFlag::secondaryFn);
        });
    }));
    QStringList order;
    for (const KeyboardEvent& event : copy()) {
        if (event.type == KeyboardEvent::keyDown || event.type == KeyboardEvent::keyUp || event.type == KeyboardEvent::flagsChanged)
            order.append(QStringLiteral("%1:%2:%3").arg(event.keyCode).arg(event.type).arg((event.flags & EventFlag::secondaryFn) ? "fn" : "-"));
    }
    EXPECT_EQ(order, (QStringList {"63:12:fn", "49:10:fn", "49:11:fn", "63:12:-"}));
}

// A paste of ours goes out as the keyboard the user typed on last: its keys, announced,
// come at the session layer as this program's own, never as the user's typing.
TEST_F(X11FunctionKey, AnnouncedKeysFromTheUsersKeyboardAreThisProgramsOwn)
{
    std::mutex lock;
    QList<std::pair<KeyboardEventLayer, KeyboardEvent>> seen;
    TapsOnBothLayers taps(*m_taps, [&](KeyboardEventLayer layer, const KeyboardEvent& event) {
        std::lock_guard guard(lock);
        seen.append({layer, event});
        return KeyboardEventVerdict::pass;
    });
    ASSERT_TRUE(taps.enabled());

    m_injected->announce(keyS, true);
    m_injected->announce(keyS, false);
    m_keyboard->tap(keyS);
    m_keyboard->tap(keyA);
    ASSERT_TRUE(waitUntil([&] {
        std::lock_guard guard(lock);
        return seen.size() >= 4;
    }));
    std::lock_guard guard(lock);
    ASSERT_EQ(seen.size(), 4);
    for (int index : {0, 1}) {
        EXPECT_EQ(seen[index].first, KeyboardEventLayer::session);
        EXPECT_EQ(seen[index].second.keyCode, 1u); // S
        EXPECT_EQ(seen[index].second.sourceProcessID, qint64(::getpid()));
    }
    // The user's own key right after it stays the user's.
    for (int index : {2, 3}) {
        EXPECT_EQ(seen[index].first, KeyboardEventLayer::hardware);
        EXPECT_EQ(seen[index].second.keyCode, 0u); // A
        EXPECT_EQ(seen[index].second.sourceProcessID, 0);
    }
}

TEST_F(X11FunctionKey, LettersTypedWithTheKeyHeldLeaveNoKeyCodeInTheLog)
{
    install();
    ASSERT_TRUE(waitUntil([&] { return m_manager->diagnosticsSnapshot().hardwareTapEnabled; }));
    m_keyboard->key(rightControl, true);
    m_keyboard->tap(keyA);
    m_keyboard->tap(keyC);
    m_keyboard->key(rightControl, false);
    settle();
    const QStringList keyLines = lines().filter(QStringLiteral("key="));
    ASSERT_FALSE(keyLines.filter(QStringLiteral("key=other")).isEmpty());
    for (const QString& line : keyLines) {
        SCOPED_TRACE(line.toStdString());
        // A (0) and C (8) are no binding's keys.
        EXPECT_FALSE(line.contains(QRegularExpression(QStringLiteral("key=(0|8)\\b"))));
    }
}

TEST(X11FunctionKeyUnavailable, WithoutADisplayTheTapsAreNotTrusted)
{
    const QByteArray saved = qgetenv("DISPLAY");
    qunsetenv("DISPLAY");
    const X11KeyboardEventTaps taps {QString()};
    EXPECT_FALSE(taps.isTrusted());
    EXPECT_EQ(taps.unavailableReason(), QStringLiteral("noDisplay"));
    saved.isNull() ? qunsetenv("DISPLAY") : qputenv("DISPLAY", saved);
}


TEST_F(X11FunctionKey, ANewKeymapMovesTheGrabToWhereTheFnKeyIsNow)
{
    install();
    ASSERT_TRUE(waitUntil([&] { return m_manager->diagnosticsSnapshot().hardwareTapEnabled; }));
    const auto setKeymap = [&](const QStringList& arguments) {
        EXPECT_EQ(QProcess::execute(QStringLiteral("setxkbmap"),
                                    QStringList {QStringLiteral("-display"), QString::fromLocal8Bit(m_display)} + arguments),
                  0);
    };
    // Another layout keeps every key where it was: nothing is rebuilt.
    setKeymap({QStringLiteral("de")});
    m_keyboard->tap(rightControl);
    settle();
    EXPECT_EQ(m_actions, QList<HotKeyAction> {HotKeyAction::voiceInput});
    // Other key codes move Right Ctrl from 105 to 109.
    const auto installed = [&] { return lines().filter("functionTap installed location=hardware").size(); };
    const auto installedBefore = installed();
    setKeymap({QStringLiteral("-keycodes"), QStringLiteral("xfree86")});
    EXPECT_TRUE(waitUntil([&] { return !lines().filter("functionTap keymapChanged").isEmpty(); }));
    EXPECT_TRUE(waitUntil([&] { return installed() > installedBefore; }));
    EXPECT_TRUE(waitUntil([&] { return m_manager->diagnosticsSnapshot().hardwareTapEnabled; }));
    constexpr xcb_keycode_t movedRightControl = 109;
    m_keyboard->tap(movedRightControl);
    settle();
    EXPECT_EQ(m_actions, (QList<HotKeyAction> {HotKeyAction::voiceInput, HotKeyAction::voiceInput}));
    EXPECT_EQ(m_window->presses(movedRightControl), 0);
    EXPECT_EQ(lines().filter("functionTap keymapChanged").size(), 1);
}


TEST_F(X11FunctionKey, SuspendingLetsTheKeyThatPlaysFnReachTheFocusedWindowAtOnce)
{
    install();
    ASSERT_TRUE(waitUntil([&] { return m_manager->diagnosticsSnapshot().hardwareTapEnabled; }));
    // Suspended (a key-capture field waits): Right Ctrl is an ordinary key again.
    m_manager->suspend();
    m_keyboard->tap(rightControl);
    settle();
    EXPECT_EQ(m_window->presses(rightControl), 1);
    EXPECT_TRUE(m_actions.isEmpty());
    // Resumed: the grab is back and a tap fires dictation without reaching the window.
    m_manager->resume();
    ASSERT_TRUE(waitUntil([&] { return m_manager->diagnosticsSnapshot().hardwareTapEnabled; }));
    m_keyboard->tap(rightControl);
    settle();
    EXPECT_EQ(m_actions, QList<HotKeyAction> {HotKeyAction::voiceInput});
    EXPECT_EQ(m_window->presses(rightControl), 1);
}

TEST_F(X11FunctionKey, CaptureWatchersSeeEveryKeyboardTypingIntoOurWindowByItsLayer)
{
    XcbConnection other(m_display);
    // The focused window is this process's own, as a settings window of ours would be.
    setProcessID(other, m_window->id(), std::uint32_t(::getpid()));
    X11KeyCaptureTaps capture(QString(), m_display, m_injected);
    struct Seen {
        KeyboardEventLayer layer;
        KeyboardEvent event;
    };
    QList<Seen> seen;
    auto watch = capture.watch([&](KeyboardEventLayer layer, const KeyboardEvent& event) { seen.append({layer, event}); });
    ASSERT_NE(watch, nullptr);
    EXPECT_TRUE(watch->hasLayer(KeyboardEventLayer::hardware));
    EXPECT_TRUE(watch->hasLayer(KeyboardEventLayer::session));
    // Another client's grab does not hide a combination from the watchers.
    xcb_grab_key(other.get(), 0, other.root(), XCB_MOD_MASK_CONTROL, keyC, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
    other.sync();

    m_keyboard->key(rightControl, true);
    m_keyboard->tap(keyC);
    m_keyboard->key(rightControl, false);
    ASSERT_TRUE(waitUntil([&] { return seen.size() >= 3; }));
    ASSERT_EQ(seen.size(), 3);
    EXPECT_EQ(seen[0].layer, KeyboardEventLayer::hardware);
    EXPECT_EQ(seen[0].event.type, KeyboardEvent::flagsChanged);
    EXPECT_EQ(seen[0].event.keyCode, 63u);
    EXPECT_EQ(seen[0].event.flags, EventFlag::secondaryFn);
    EXPECT_EQ(seen[1].event.type, KeyboardEvent::keyDown);
    EXPECT_EQ(seen[1].event.keyCode, 8u); // C
    EXPECT_EQ(seen[1].event.flags, EventFlag::secondaryFn);
    EXPECT_EQ(seen[1].event.sourceProcessID, 0);
    EXPECT_EQ(seen[2].event.flags, 0u);

    // Posted keys come at the session layer; those this process announced carry its id.
    seen.clear();
    for (const bool down : {true, false})
        xcb_test_fake_input(other.get(), down ? XCB_KEY_PRESS : XCB_KEY_RELEASE, keyA, XCB_CURRENT_TIME, other.root(), 0, 0, 0);
    other.sync();
    m_injected->announce(keyS, true);
    m_injected->announce(keyS, false);
    for (const bool down : {true, false})
        xcb_test_fake_input(other.get(), down ? XCB_KEY_PRESS : XCB_KEY_RELEASE, keyS, XCB_CURRENT_TIME, other.root(), 0, 0, 0);
    other.sync();
    ASSERT_TRUE(waitUntil([&] { return seen.size() >= 2; }));
    ASSERT_EQ(seen.size(), 2);
    EXPECT_EQ(seen[0].layer, KeyboardEventLayer::session);
    EXPECT_EQ(seen[0].event.keyCode, 0u); // A
    EXPECT_NE(seen[0].event.sourceProcessID, 0);
    EXPECT_NE(seen[0].event.sourceProcessID, qint64(::getpid()));
    EXPECT_EQ(seen[1].event.keyCode, 1u); // S
    EXPECT_EQ(seen[1].event.sourceProcessID, qint64(::getpid()));


    // Nothing typed into another application's window is reported; back in ours, a key is.
    seen.clear();
    {
        FocusedTestWindow elsewhere(m_display);
        setProcessID(other, elsewhere.id(), std::uint32_t(::getpid()) + 1);
        m_keyboard->key(rightControl, true);
        m_keyboard->tap(keyA);
        m_keyboard->key(rightControl, false);
        EXPECT_TRUE(waitUntil([&] { return elsewhere.presses(keyA) == 1; }));
        // The watchers ask for the focus as they take each key: give them time to.
        waitUntil([] { return false; }, std::chrono::milliseconds(1000));
    }
    xcb_set_input_focus(other.get(), XCB_INPUT_FOCUS_POINTER_ROOT, m_window->id(), XCB_CURRENT_TIME);
    other.sync();
    m_keyboard->tap(keyV);
    ASSERT_TRUE(waitUntil([&] { return !seen.isEmpty(); }));
    ASSERT_EQ(seen.size(), 1);
    EXPECT_EQ(seen[0].event.keyCode, 9u); // V

    // Gone with the watch.
    watch.reset();
    seen.clear();
    m_keyboard->tap(keyC);
    settle();
    EXPECT_TRUE(seen.isEmpty());
}
