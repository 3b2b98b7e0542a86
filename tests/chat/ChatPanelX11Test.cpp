#include "support/WaitUntil.h"
#include "support/X11TestSession.h"

#include <QProcess>
#include <QTest>

#include <gtest/gtest.h>

// After gtest: the X11 headers define macros such as None.
#include "support/X11Windows.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

using namespace std::chrono_literals;
using namespace X11Windows;

// Generous: the suite runs beside builds on a loaded machine; every wait ends on an event.
constexpr auto deadline = 30s;

void tap(Display* display, KeySym symbol, KeySym modifier = NoSymbol)
{
    const KeyCode code = XKeysymToKeycode(display, symbol);
    if (modifier != NoSymbol)
        XTestFakeKeyEvent(display, XKeysymToKeycode(display, modifier), True, CurrentTime);
    XTestFakeKeyEvent(display, code, True, CurrentTime);
    XTestFakeKeyEvent(display, code, False, CurrentTime);
    if (modifier != NoSymbol)
        XTestFakeKeyEvent(display, XKeysymToKeycode(display, modifier), False, CurrentTime);
    XSync(display, False);
}

void click(Display* display, QPoint at)
{
    XTestFakeMotionEvent(display, -1, at.x(), at.y(), CurrentTime);
    XTestFakeButtonEvent(display, 1, True, CurrentTime);
    XTestFakeButtonEvent(display, 1, False, CurrentTime);
    XSync(display, False);
}

QRect parseAt(const QString& line)
{
    const QStringList parts = line.split(QLatin1Char(' '));
    if (parts.size() != 5)
        return {};
    return QRect(parts[1].toInt(), parts[2].toInt(), parts[3].toInt(), parts[4].toInt());
}

} // namespace

// The panel beside another application on a desktop with a window manager: it leaves the
// other application's field focused until its composer is clicked; its buttons act on the
// first click; Escape typed in the other application collapses it, then hides it, and the
// application still gets both.
TEST(ChatPanelX11, PanelBesideAnotherApplication)
{
    X11TestSession::Options options;
    options.windowManager = true;
    X11TestSession session(options);
    QString error;
    ASSERT_TRUE(session.start(&error)) << error.toStdString();
    Display* display = XOpenDisplay(session.display().toUtf8().constData());
    ASSERT_TRUE(display);
    const auto closeDisplay = qScopeGuard([&] { XCloseDisplay(display); });

    QProcess* field = session.startProgram(QStringLiteral(ORVANE_FOCUSED_FIELD_CHILD), {QStringLiteral("--clipboard")}, &error);
    ASSERT_TRUE(field) << error.toStdString();
    ChildLines fieldLines(field);
    ASSERT_TRUE(fieldLines.waitFor(QStringLiteral("ready ")).startsWith(QStringLiteral("ready 1")));
    ASSERT_TRUE(waitUntil([&] { return activeWindow(display) != 0; }, deadline));
    const Window fieldWindow = topLevel(display, activeWindow(display));

    QProcess* chat = session.startProgram(QStringLiteral(CHAT_PANEL_X11_CHILD), {}, &error);
    ASSERT_TRUE(chat) << error.toStdString();
    ChildLines chatLines(chat);
    ASSERT_FALSE(chatLines.waitFor(QStringLiteral("prepared")).isEmpty());
    const auto ask = [&](const QByteArray& command, const QString& answer) {
        chat->write(command + '\n');
        return chatLines.waitFor(answer);
    };
    // Polls the panel's state until it holds every part.
    const auto stateHas = [&](const QStringList& parts) {
        QString last;
        const bool held = waitUntil([&] {
            last = ask("state", QStringLiteral("state "));
            return std::all_of(parts.begin(), parts.end(), [&](const QString& part) { return last.contains(part); });
        }, deadline);
        if (!held)
            ADD_FAILURE() << "last state: " << last.toStdString();
        return held;
    };

    const QString shown = ask("show", QStringLiteral("shown "));
    const Window panelWindow = Window(shown.section(QLatin1Char(' '), 1).toULongLong());
    ASSERT_TRUE(waitUntil([&] { return viewable(display, panelWindow); }, deadline)) << "the panel was never mapped";
    QTest::qWait(300);
    EXPECT_TRUE(focusWithin(display, fieldWindow)) << "showing the panel took the keyboard";

    // A first click on the send button sends; the field keeps the keyboard.
    ask("draft hi", QStringLiteral("draft set"));
    click(display, parseAt(ask("where send", QStringLiteral("at "))).center());
    EXPECT_EQ(chatLines.waitFor(QStringLiteral("submitted ")), QStringLiteral("submitted hi"));
    QTest::qWait(300);
    EXPECT_TRUE(focusWithin(display, fieldWindow)) << "a button click took the keyboard";

    // A click into the composer takes the keys typed next; the field is untouched.
    click(display, parseAt(ask("where composer", QStringLiteral("at "))).center());
    ASSERT_TRUE(stateHas({QStringLiteral("active=1"), QStringLiteral("composerFocused=1")}));
    // Qt counts the panel active before a loaded server has moved the input focus to it.
    ASSERT_TRUE(waitUntil([&] { return focusWithin(display, panelWindow); }, deadline)) << "the composer click left the keyboard elsewhere";
    tap(display, XK_a);
    tap(display, XK_b);
    EXPECT_TRUE(stateHas({QStringLiteral("draft=ab")}));
    field->write("report\n");
    EXPECT_EQ(fieldLines.waitFor(QStringLiteral("field ")), QStringLiteral("field hello"));

    // Ctrl+V with the other application's PNG on the clipboard attaches it.
    tap(display, XK_v, XK_Control_L);
    EXPECT_TRUE(stateHas({QStringLiteral("pending=1"), QStringLiteral("draft=ab")}));

    // Escape typed in the other application: the tab at the right edge, then nothing;
    // the application got both.
    click(display, rootGeometry(display, fieldWindow).center());
    ASSERT_TRUE(waitUntil([&] { return focusWithin(display, fieldWindow); }, deadline));
    // Until the panel knows it lost the keyboard, an Escape it hears is taken for one typed
    // into it (handled by its window, not the monitor).
    ASSERT_TRUE(stateHas({QStringLiteral("active=0")}));
    tap(display, XK_Escape);
    EXPECT_EQ(fieldLines.waitFor(QStringLiteral("escape")), QStringLiteral("escape"));
    const int screenWidth = DisplayWidth(display, DefaultScreen(display));
    // 40 × 124, two short of the workarea's right edge (no panels: the whole screen).
    EXPECT_TRUE(stateHas({QStringLiteral("minimized=1"), QStringLiteral(",40x124"),
                          QStringLiteral("frame=%1,").arg(screenWidth - 42)}));
    tap(display, XK_Escape);
    EXPECT_EQ(fieldLines.waitFor(QStringLiteral("escape")), QStringLiteral("escape"));
    EXPECT_TRUE(stateHas({QStringLiteral("visible=0")}));
    EXPECT_TRUE(waitUntil([&] { return !viewable(display, panelWindow); }, deadline));

    chat->write("quit\n");
    EXPECT_TRUE(chat->waitForFinished(int(std::chrono::milliseconds(deadline).count())));
}
