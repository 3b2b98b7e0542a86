#include "platform/linux/x11/X11SendKeyMonitor.h"
#include "platform/linux/x11/XcbConnection.h"
#include "support/WaitUntil.h"
#include "support/X11TestSession.h"

#include <gtest/gtest.h>

#include <QList>
#include <QProcess>

#include <xcb/xtest.h>

#include <optional>

namespace {

// The key code of the keysym's key in the server's core keymap.
std::optional<xcb_keycode_t> keyCodeOf(XcbConnection& x, xcb_keysym_t keysym)
{
    const xcb_setup_t* setup = xcb_get_setup(x.get());
    const int count = setup->max_keycode - setup->min_keycode + 1;
    auto reply = x.reply<xcb_get_keyboard_mapping_reply_t>(xcb_get_keyboard_mapping(x.get(), setup->min_keycode, count).sequence);
    if (!reply)
        return std::nullopt;
    const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(reply.get());
    for (int index = 0; index < count * reply->keysyms_per_keycode; ++index) {
        if (syms[index] == keysym)
            return xcb_keycode_t(setup->min_keycode + index / reply->keysyms_per_keycode);
    }
    return std::nullopt;
}

void key(XcbConnection& x, xcb_keycode_t code, bool press)
{
    xcb_test_fake_input(x.get(), press ? XCB_KEY_PRESS : XCB_KEY_RELEASE, code, XCB_CURRENT_TIME, XCB_WINDOW_NONE, 0, 0, 0);
    x.sync();
}

} // namespace

TEST(X11SendKeyMonitor, HearsReturnWithItsModifiersAndLeavesTheKeyToTheFocusedField)
{
    X11TestSession session(X11TestSession::Options {.sessionBus = false});
    QString error;
    ASSERT_TRUE(session.start(&error)) << error.toStdString();
    const QByteArray display = session.display().toLocal8Bit();

    QProcess child;
    child.setProcessEnvironment(session.environment());
    child.start(QStringLiteral(ORVANE_FOCUSED_FIELD_CHILD), {});
    ASSERT_TRUE(child.waitForStarted(10000));
    QByteArray output;
    ASSERT_TRUE(waitUntil([&] {
        output += child.readAllStandardOutput();
        return output.contains('\n');
    }, std::chrono::seconds(20)));
    ASSERT_EQ(output.trimmed(), "ready 1");
    output.clear();

    X11SendKeyMonitor monitor(display);
    QList<SendKeyPress> presses;
    QList<quint64> generations;
    const quint64 generation = monitor.install(
        [&](quint64 from, SendKeyPress press) {
            generations.append(from);
            presses.append(press);
        },
        [](quint64) {});
    ASSERT_NE(generation, 0u);
    EXPECT_TRUE(monitor.isListening());

    XcbConnection x(display);
    const auto returnKey = keyCodeOf(x, 0xff0d);
    const auto shiftKey = keyCodeOf(x, 0xffe1);
    const auto letterKey = keyCodeOf(x, 'a');
    ASSERT_TRUE(returnKey && shiftKey && letterKey);

    key(x, *letterKey, true);
    key(x, *letterKey, false);
    // Shift is held until the monitor has heard the Return it modifies.
    key(x, *shiftKey, true);
    key(x, *returnKey, true);
    key(x, *returnKey, false);
    ASSERT_TRUE(waitUntil([&] { return !presses.isEmpty(); }));
    key(x, *shiftKey, false);
    key(x, *returnKey, true);
    key(x, *returnKey, false);
    ASSERT_TRUE(waitUntil([&] { return presses.size() >= 2; }));
    ASSERT_EQ(presses.size(), 2);
    EXPECT_EQ(presses[0].keyCode, SendKeyMonitor::returnKeyCode);
    EXPECT_TRUE(presses[0].shift);
    EXPECT_EQ(presses[1].keyCode, SendKeyMonitor::returnKeyCode);
    EXPECT_FALSE(presses[1].shift || presses[1].control || presses[1].option);
    EXPECT_EQ(generations, (QList<quint64> {generation, generation}));

    // The field got both Returns: listening took nothing from it.
    ASSERT_TRUE(waitUntil([&] {
        output += child.readAllStandardOutput();
        return output.count("return") >= 2;
    }, std::chrono::seconds(10)));

    monitor.remove();
    EXPECT_FALSE(monitor.isListening());
    key(x, *returnKey, true);
    key(x, *returnKey, false);
    EXPECT_FALSE(waitUntil([&] { return presses.size() > 2; }, std::chrono::milliseconds(300)));

    // Installed again (on the connection it kept), it hears the next Return and not the one
    // pressed while it was removed.
    const quint64 next = monitor.install(
        [&](quint64 from, SendKeyPress press) {
            generations.append(from);
            presses.append(press);
        },
        [](quint64) {});
    ASSERT_GT(next, generation);
    key(x, *returnKey, true);
    key(x, *returnKey, false);
    ASSERT_TRUE(waitUntil([&] { return presses.size() >= 3; }));
    EXPECT_FALSE(waitUntil([&] { return presses.size() > 3; }, std::chrono::milliseconds(300)));
    EXPECT_EQ(generations.last(), next);
    monitor.remove();
    child.kill();
    child.waitForFinished(5000);
}
