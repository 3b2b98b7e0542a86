#include "platform/input/TerminalPasteKey.h"
#include "platform/linux/x11/XTestSyntheticKeys.h"
#include "platform/linux/x11/XcbConnection.h"
#include "support/AwaitTask.h"
#include "support/X11ServerPause.h"
#include "support/X11TestSession.h"

#include <gtest/gtest.h>

#include <QList>
#include <QTimer>

#include <cstdlib>
#include <cstring>

#include <xcb/xinput.h>
#include <xcb/xtest.h>

TEST(XTestSyntheticKeys, PostsThePasteOnlyWhereXTestExists)
{
    for (bool withXTest : {true, false}) {
        SCOPED_TRACE(withXTest ? "with XTEST" : "without XTEST");
        X11TestSession::Options options;
        options.sessionBus = false;
        if (!withXTest)
            options.xvfbArguments = {QStringLiteral("-extension"), QStringLiteral("XTEST")};
        X11TestSession session(options);
        QString error;
        ASSERT_TRUE(session.start(&error)) << error.toStdString();
        XTestSyntheticKeys keys(session.display().toLocal8Bit());
        EXPECT_EQ(keys.hasXTest(), withXTest);
        EXPECT_EQ(awaitValue(keys.sendPaste(QStringLiteral("Editor"), std::chrono::seconds(5))), withXTest);
        EXPECT_EQ(awaitValue(keys.sendPaste(QStringLiteral("konsole"), std::chrono::seconds(5))), withXTest);
        EXPECT_EQ(awaitValue(keys.sendPaste(QStringLiteral("URxvt"), std::chrono::seconds(5))), withXTest);
        // No key of xterm pastes the clipboard: nothing is sent.
        EXPECT_FALSE(awaitValue(keys.sendPaste(QStringLiteral("XTerm"), std::chrono::seconds(5))));
    }
}

// A stopped X server costs the paste its budget, not the caller's thread, which keeps
// running; once the server runs again so do the pastes.
TEST(XTestSyntheticKeys, AStoppedServerCostsThePasteItsBudgetNotTheCallersThread)
{
    X11TestSession::Options options;
    options.sessionBus = false;
    X11TestSession session(options);
    QString error;
    ASSERT_TRUE(session.start(&error)) << error.toStdString();
    XTestSyntheticKeys keys(session.display().toLocal8Bit());
    ASSERT_TRUE(keys.hasXTest());
    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start(5);
    {
        X11ServerPause pause(pid_t(session.serverProcessId()), std::chrono::seconds(10));
        EXPECT_FALSE(awaitValue(keys.sendPaste(QStringLiteral("Editor"), std::chrono::milliseconds(300))));
    }
    ticker.stop();
    EXPECT_GE(ticks, 3) << "the thread was blocked while the server was stopped";
    EXPECT_TRUE(awaitValue(keys.sendPaste(QStringLiteral("Editor"), std::chrono::seconds(5))));
}

TEST(TerminalPasteKey, CommonTerminalsByTheirWindowClass)
{
    const struct {
        std::optional<QString> windowClass;
        PasteChord chord;
    } rows[] = {
        {QStringLiteral("XTerm"), PasteChord::none},
        {QStringLiteral("UXTerm"), PasteChord::none},
        {QStringLiteral("URxvt"), PasteChord::controlAltV},
        {QStringLiteral("Alacritty"), PasteChord::controlShiftV},
        {QStringLiteral("kitty"), PasteChord::controlShiftV},
        {QStringLiteral("foot"), PasteChord::controlShiftV},
        {QStringLiteral("org.wezfurlong.wezterm"), PasteChord::controlShiftV},
        {QStringLiteral("st-256color"), PasteChord::controlShiftV},
        {QStringLiteral("Terminator"), PasteChord::controlShiftV},
        {QStringLiteral("Tilix"), PasteChord::controlShiftV},
        {QStringLiteral("Xfce4-terminal"), PasteChord::controlShiftV},
        {QStringLiteral("Gnome-terminal"), PasteChord::controlShiftV},
        {QStringLiteral("konsole"), PasteChord::controlShiftV},
        {QStringLiteral("qterminal"), PasteChord::controlShiftV},
        {QStringLiteral("Lxterminal"), PasteChord::controlShiftV},
        {QStringLiteral("firefox"), PasteChord::controlV},
        {QStringLiteral("xtermish"), PasteChord::controlV},
        {std::nullopt, PasteChord::controlV},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.windowClass.value_or(QStringLiteral("(none)")).toStdString());
        EXPECT_EQ(TerminalPasteKey::forWindowClass(row.windowClass), row.chord);
    }
}

namespace {

std::optional<uint16_t> deviceNamed(XcbConnection& x, const QByteArray& wanted)
{
    auto devices = x.reply<xcb_input_xi_query_device_reply_t>(xcb_input_xi_query_device(x.get(), XCB_INPUT_DEVICE_ALL).sequence);
    for (auto it = xcb_input_xi_query_device_infos_iterator(devices.get()); devices && it.rem; xcb_input_xi_device_info_next(&it))
        if (QByteArray(xcb_input_xi_device_info_name(it.data), xcb_input_xi_device_info_name_length(it.data)) == wanted)
            return it.data->deviceid;
    return std::nullopt;
}

// The keycodes a device holds down; none when it cannot be asked.
std::optional<QList<int>> keysDownOn(XcbConnection& x, uint16_t device)
{
    auto state = x.reply<xcb_input_query_device_state_reply_t>(xcb_input_query_device_state(x.get(), uint8_t(device)).sequence);
    if (!state)
        return std::nullopt;
    for (auto it = xcb_input_query_device_state_classes_iterator(state.get()); it.rem; xcb_input_input_state_next(&it)) {
        if (it.data->class_id != XCB_INPUT_INPUT_CLASS_KEY)
            continue;
        const auto* keys = reinterpret_cast<const xcb_input_key_state_t*>(it.data);
        QList<int> down;
        for (int code = 8; code < 256; ++code)
            if ((keys->keys[code / 8] >> (code % 8)) & 1)
                down.append(code);
        return down;
    }
    return std::nullopt;
}

} // namespace

// A key the user holds on the keyboard through a paste: the paste must leave nothing down
// on the XTest device once the user lets go, or the server drops the next XTest press of
// that key by any client. The user's keyboard is Xvfb's own, driven as an input device.
TEST(XTestSyntheticKeys, AModifierHeldOnTheKeyboardIsNotLeftDownOnXTest)
{
    X11TestSession session(X11TestSession::Options {.sessionBus = false});
    QString error;
    ASSERT_TRUE(session.start(&error)) << error.toStdString();
    const QByteArray display = session.display().toLocal8Bit();
    XcbConnection hand(display);
    XcbConnection other(display);
    ASSERT_TRUE(hand.isOpen() && other.isOpen());
    ASSERT_TRUE(hand.reply<xcb_input_xi_query_version_reply_t>(xcb_input_xi_query_version(hand.get(), 2, 2).sequence));
    const xcb_query_extension_reply_t* xinput = xcb_get_extension_data(hand.get(), &xcb_input_id);
    ASSERT_TRUE(xinput && xinput->present);
    const auto keyboard = deviceNamed(hand, "Xvfb keyboard");
    const auto coreXTest = deviceNamed(hand, "Virtual core XTEST keyboard");
    ASSERT_TRUE(keyboard && coreXTest);
    // The XInput device key events, through XTest, as that device's own.
    const auto onKeyboard = [&](bool press, xcb_keycode_t code) {
        xcb_test_fake_input(hand.get(), uint8_t(xinput->first_event + (press ? 1 : 2)), code, XCB_CURRENT_TIME, XCB_WINDOW_NONE, 0,
            0, uint8_t(*keyboard));
        return hand.sync();
    };

    const xcb_keycode_t rightControl = 105; // Xvfb's default map
    const auto coreDown = [&](xcb_keycode_t code) {
        auto keys = other.reply<xcb_query_keymap_reply_t>(xcb_query_keymap(other.get()).sequence);
        return keys && ((keys->keys[code / 8] >> (code % 8)) & 1);
    };
    ASSERT_TRUE(onKeyboard(true, rightControl));
    ASSERT_TRUE(coreDown(rightControl)) << "the held key did not reach the core keyboard";
    ASSERT_EQ(keysDownOn(other, *coreXTest), QList<int>()) << "the held key went through the XTest keyboard";

    XTestSyntheticKeys keys(display);
    ASSERT_TRUE(awaitValue(keys.sendPaste(QStringLiteral("Editor"), std::chrono::seconds(5))));
    ASSERT_TRUE(onKeyboard(false, rightControl));
    EXPECT_EQ(keysDownOn(other, *coreXTest), QList<int>());
    EXPECT_FALSE(coreDown(rightControl));

    // Another client's XTest press and release of that key both arrive.
    xcb_test_fake_input(other.get(), XCB_KEY_PRESS, rightControl, XCB_CURRENT_TIME, XCB_WINDOW_NONE, 0, 0, 0);
    ASSERT_TRUE(other.sync());
    EXPECT_EQ(keysDownOn(other, *coreXTest), QList<int>({rightControl}));
    xcb_test_fake_input(other.get(), XCB_KEY_RELEASE, rightControl, XCB_CURRENT_TIME, XCB_WINDOW_NONE, 0, 0, 0);
    ASSERT_TRUE(other.sync());
    EXPECT_FALSE(coreDown(rightControl));
}

// The paste goes out as the keyboard the user typed on last, so no client has to take up
// another keyboard's description before it sees the keys; after keys of the XTest keyboard
// (another client's) it stays there.
TEST(XTestSyntheticKeys, ThePasteComesFromTheKeyboardTypedOnLast)
{
    X11TestSession session(X11TestSession::Options {.sessionBus = false});
    QString error;
    ASSERT_TRUE(session.start(&error)) << error.toStdString();
    const QByteArray display = session.display().toLocal8Bit();
    XcbConnection hand(display);
    XcbConnection watch(display);
    ASSERT_TRUE(hand.isOpen() && watch.isOpen());
    for (XcbConnection* x : {&hand, &watch})
        ASSERT_TRUE(x->reply<xcb_input_xi_query_version_reply_t>(xcb_input_xi_query_version(x->get(), 2, 2).sequence));
    const xcb_query_extension_reply_t* xinput = xcb_get_extension_data(hand.get(), &xcb_input_id);
    ASSERT_TRUE(xinput && xinput->present);
    const auto keyboard = deviceNamed(hand, "Xvfb keyboard");
    const auto coreXTest = deviceNamed(hand, "Virtual core XTEST keyboard");
    ASSERT_TRUE(keyboard && coreXTest);
    struct {
        xcb_input_event_mask_t head;
        std::uint32_t mask;
    } mask {{XCB_INPUT_DEVICE_ALL_MASTER, 1}, XCB_INPUT_XI_EVENT_MASK_RAW_KEY_PRESS};
    xcb_input_xi_select_events(watch.get(), watch.root(), 1, &mask.head);
    ASSERT_TRUE(watch.sync());
    // The source of each key press the server took, in order.
    const auto sources = [&] {
        watch.sync();
        QList<int> found;
        while (xcb_generic_event_t* event = xcb_poll_for_event(watch.get())) {
            const auto* generic = reinterpret_cast<xcb_ge_generic_event_t*>(event);
            if ((event->response_type & 0x7f) == XCB_GE_GENERIC && generic->extension == xinput->major_opcode
                && generic->event_type == XCB_INPUT_RAW_KEY_PRESS)
                found.append(reinterpret_cast<xcb_input_raw_key_press_event_t*>(event)->sourceid);
            std::free(event);
        }
        return found;
    };
    const xcb_keycode_t keyA = 38; // Xvfb's default map

    const struct {
        const char* name;
        bool onKeyboard;
        int source;
    } cases[] = {{"typed on the keyboard", true, *keyboard}, {"another client's XTest keys", false, *coreXTest}};
    XTestSyntheticKeys keys(display);
    for (const auto& example : cases) {
        SCOPED_TRACE(example.name);
        for (const bool press : {true, false}) {
            if (example.onKeyboard)
                xcb_test_fake_input(hand.get(), uint8_t(xinput->first_event + (press ? 1 : 2)), keyA, XCB_CURRENT_TIME,
                    XCB_WINDOW_NONE, 0, 0, uint8_t(*keyboard));
            else
                xcb_test_fake_input(hand.get(), press ? XCB_KEY_PRESS : XCB_KEY_RELEASE, keyA, XCB_CURRENT_TIME, XCB_WINDOW_NONE, 0, 0, 0);
        }
        ASSERT_TRUE(hand.sync());
        ASSERT_EQ(sources(), QList<int> {example.source});
        ASSERT_TRUE(awaitValue(keys.sendPaste(QStringLiteral("Editor"), std::chrono::seconds(5))));
        // Control, then V.
        EXPECT_EQ(sources(), (QList<int> {example.source, example.source}));
        EXPECT_EQ(keysDownOn(hand, uint16_t(example.source)), QList<int>());
    }
}
