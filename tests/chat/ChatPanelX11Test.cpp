#include "platform/linux/LinuxPermissionProbe.h"
#include "support/WaitUntil.h"
#include "support/X11TestSession.h"

#include <QProcess>
#include <QRegularExpression>
#include <QTest>

#include <gtest/gtest.h>

#include <optional>

// After gtest: the X11 headers define macros such as None.
#include "support/X11Shapes.h"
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

// The top-level window (frame) the pointer is in once moved to `at`.
Window windowUnderPointerAt(Display* display, QPoint at)
{
    XTestFakeMotionEvent(display, -1, at.x(), at.y(), CurrentTime);
    XSync(display, False);
    Window root = 0;
    Window child = 0;
    int rootX = 0, rootY = 0, x = 0, y = 0;
    unsigned int mask = 0;
    XQueryPointer(display, DefaultRootWindow(display), &root, &child, &rootX, &rootY, &x, &y, &mask);
    return child;
}

// "at <x> <y> <w> <h>".
QRect parseAt(const QString& line)
{
    const QStringList parts = line.split(QLatin1Char(' '));
    if (parts.size() != 5)
        return {};
    return QRect(parts[1].toInt(), parts[2].toInt(), parts[3].toInt(), parts[4].toInt());
}

// "... frame=<x>,<y>,<w>x<h> ...".
QRect parseFrame(const QString& line)
{
    const QStringList parts = line.section(QStringLiteral("frame="), 1).section(QLatin1Char(' '), 0, 0).split(QRegularExpression(QStringLiteral("[,x]")));
    if (parts.size() != 4)
        return {};
    return QRect(parts[0].toInt(), parts[1].toInt(), parts[2].toInt(), parts[3].toInt());
}

// The panel's program beside another application (`FocusedFieldChild`, its field focused)
// on a private desktop with a window manager.
class ChatPanelX11 : public ::testing::Test {
protected:
    void start(bool accessibilityBus)
    {
        X11TestSession::Options options;
        options.windowManager = true;
        options.accessibilityBus = accessibilityBus;
        session.emplace(options);
        QString error;
        ASSERT_TRUE(session->start(&error)) << error.toStdString();
        if (accessibilityBus) {
            // Switched on before the programs start, so their Qt registers on it.
            LinuxPermissionProbe::Endpoints endpoints;
            endpoints.busAddress = session->sessionBusAddress();
            endpoints.display = session->display();
            endpoints.deadline = std::chrono::seconds(10);
            ASSERT_TRUE(LinuxPermissionProbe(endpoints).requestAccessibility());
            session->overrideEnvironment(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
        }
        display = XOpenDisplay(session->display().toUtf8().constData());
        ASSERT_TRUE(display);

        field = session->startProgram(QStringLiteral(ORVANE_FOCUSED_FIELD_CHILD),
                                      {QStringLiteral("--clipboard"), QStringLiteral("--presses")}, &error);
        ASSERT_TRUE(field) << error.toStdString();
        fieldLines.emplace(field);
        ASSERT_TRUE(fieldLines->waitFor(QStringLiteral("ready ")).startsWith(QStringLiteral("ready 1")));
        ASSERT_TRUE(waitUntil([&] { return activeWindow(display) != 0; }, deadline));
        fieldWindow = topLevel(display, activeWindow(display));

        chat = session->startProgram(QStringLiteral(CHAT_PANEL_X11_CHILD), {}, &error);
        ASSERT_TRUE(chat) << error.toStdString();
        chatLines.emplace(chat);
        ASSERT_FALSE(chatLines->waitFor(QStringLiteral("prepared")).isEmpty());
    }

    void TearDown() override
    {
        if (chat) {
            chat->write("quit\n");
            EXPECT_TRUE(chat->waitForFinished(int(std::chrono::milliseconds(deadline).count())));
        }
        if (display)
            XCloseDisplay(display);
    }

    QString ask(const QByteArray& command, const QString& answer)
    {
        chat->write(command + '\n');
        return chatLines->waitFor(answer);
    }

    QString tell(const QByteArray& command, const QString& answer)
    {
        field->write(command + '\n');
        return fieldLines->waitFor(answer);
    }

    // Polls the panel's state until it holds every part.
    bool stateHas(const QStringList& parts)
    {
        QString last;
        const bool held = waitUntil([&] {
            last = ask("state", QStringLiteral("state "));
            return std::all_of(parts.begin(), parts.end(), [&](const QString& part) { return last.contains(part); });
        }, deadline);
        if (!held)
            ADD_FAILURE() << "last state: " << last.toStdString();
        return held;
    }

    // Moves the other application's window to `at` and waits until the window manager has.
    bool moveField(QPoint at)
    {
        const QRect before = rootGeometry(display, fieldWindow);
        if (tell("move " + QByteArray::number(at.x()) + ' ' + QByteArray::number(at.y()), QStringLiteral("moved")).isEmpty())
            return false;
        return waitUntil([&] { return rootGeometry(display, fieldWindow).topLeft() != before.topLeft(); }, deadline);
    }

    std::optional<X11TestSession> session;
    Display* display = nullptr;
    QProcess* field = nullptr;
    std::optional<ChildLines> fieldLines;
    Window fieldWindow = 0;
    QProcess* chat = nullptr;
    std::optional<ChildLines> chatLines;
};

} // namespace

// It leaves the other application's field focused until its composer is clicked; a
// screenshot chord typed there lets clicks through until Escape; its buttons act on the
// first click; Ctrl+V attaches the clipboard's image, or pastes its text;
// after Print (another program's screenshot tool) clicks on it reach the application
// beneath until Escape; Escape typed in the other application collapses it, then hides it,
// and the application still gets both.
TEST_F(ChatPanelX11, PanelBesideAnotherApplication)
{
    ASSERT_NO_FATAL_FAILURE(start(false));
    const QString shown = ask("show", QStringLiteral("shown "));
    const Window panelWindow = Window(shown.section(QLatin1Char(' '), 1).toULongLong());
    ASSERT_TRUE(waitUntil([&] { return viewable(display, panelWindow); }, deadline)) << "the panel was never mapped";
    QTest::qWait(300);
    EXPECT_TRUE(focusWithin(display, fieldWindow)) << "showing the panel took the keyboard";

    // Alt+A (another program's screenshot chord) typed into the other application, heard by
    // the monitor: the panel lets clicks through until Escape, typed there too. (Print is
    // the window manager's own screenshot key here: it takes the keyboard.)
    tap(display, XK_a, XK_Alt_L);
    EXPECT_TRUE(stateHas({QStringLiteral("passing=1")}));
    tap(display, XK_Escape);
    EXPECT_EQ(fieldLines->waitFor(QStringLiteral("escape")), QStringLiteral("escape"));
    EXPECT_TRUE(stateHas({QStringLiteral("passing=0"), QStringLiteral("visible=1"), QStringLiteral("minimized=0")}));
    // The field typed the A.
    ASSERT_FALSE(tell("text hello", QStringLiteral("text set")).isEmpty());

    // A first click on the send button sends; the field keeps the keyboard.
    ask("draft hi", QStringLiteral("draft set"));
    click(display, parseAt(ask("where send", QStringLiteral("at "))).center());
    EXPECT_EQ(chatLines->waitFor(QStringLiteral("submitted ")), QStringLiteral("submitted hi"));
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
    EXPECT_EQ(tell("report", QStringLiteral("field ")), QStringLiteral("field hello"));

    // Ctrl+V with the other application's PNG on the clipboard attaches it; with a text
    // only, the text is pasted at the caret.
    tap(display, XK_v, XK_Control_L);
    EXPECT_TRUE(stateHas({QStringLiteral("pending=1"), QStringLiteral("draft=ab")}));
    ASSERT_FALSE(tell("copy cd", QStringLiteral("copied")).isEmpty());
    tap(display, XK_v, XK_Control_L);
    EXPECT_TRUE(stateHas({QStringLiteral("pending=1"), QStringLiteral("draft=abcd")}));

    // Print: a click on the send button reaches the other application's window beneath it,
    // until Escape; then the button sends again.
    const QPoint send = parseAt(ask("where send", QStringLiteral("at "))).center();
    const QRect fieldFrame = rootGeometry(display, fieldWindow);
    const QPoint home = fieldFrame.topLeft();
    const int screenWidth = DisplayWidth(display, DefaultScreen(display));
    ASSERT_TRUE(moveField({std::min(send.x() - fieldFrame.width() / 2, screenWidth - fieldFrame.width()), send.y() - fieldFrame.height() / 2}));
    ASSERT_TRUE(rootGeometry(display, fieldWindow).contains(send)) << "the application is not beneath the send button";
    tap(display, XK_Print);
    ASSERT_TRUE(stateHas({QStringLiteral("passing=1")}));
    // The panel's window lets go of the point once the server has its new input shape.
    ASSERT_TRUE(waitUntil([&] { return windowUnderPointerAt(display, send) == fieldWindow; }, deadline))
        << "the panel still takes the pointer";
    click(display, send);
    EXPECT_EQ(fieldLines->waitFor(QStringLiteral("press")), QStringLiteral("press")) << "the click did not reach the application";
    ASSERT_TRUE(waitUntil([&] { return focusWithin(display, fieldWindow); }, deadline));
    tap(display, XK_Escape);
    EXPECT_EQ(fieldLines->waitFor(QStringLiteral("escape")), QStringLiteral("escape"));
    EXPECT_TRUE(stateHas({QStringLiteral("passing=0"), QStringLiteral("visible=1"), QStringLiteral("minimized=0")}));
    // Above the application again, which the click raised meanwhile.
    EXPECT_TRUE(waitUntil([&] { return windowUnderPointerAt(display, send) == topLevel(display, panelWindow); }, deadline))
        << "the panel no longer takes the pointer";
    click(display, send);
    EXPECT_EQ(chatLines->waitFor(QStringLiteral("submitted ")), QStringLiteral("submitted abcd"));
    ASSERT_TRUE(moveField(home));

    // Escape typed in the other application: the tab at the right edge, then nothing;
    // the application got both.
    click(display, rootGeometry(display, fieldWindow).center());
    // At once: Qt may still count the panel focused, and the Escape, heard only by the
    // monitor, must still act.
    ASSERT_TRUE(waitUntil([&] { return focusWithin(display, fieldWindow); }, deadline));
    tap(display, XK_Escape);
    EXPECT_EQ(fieldLines->waitFor(QStringLiteral("escape")), QStringLiteral("escape"));
    // 40 × 124, two short of the workarea's right edge (no panels: the whole screen).
    EXPECT_TRUE(stateHas({QStringLiteral("minimized=1"), QStringLiteral(",40x124"),
                          QStringLiteral("frame=%1,").arg(screenWidth - 42)}));
    tap(display, XK_Escape);
    EXPECT_EQ(fieldLines->waitFor(QStringLiteral("escape")), QStringLiteral("escape"));
    EXPECT_TRUE(stateHas({QStringLiteral("visible=0")}));
    EXPECT_TRUE(waitUntil([&] { return !viewable(display, panelWindow); }, deadline));
}

// A translation's echo shows just above the other application's field, read over the
// accessibility bus, without taking its keyboard, and follows the field when its window
// moves 50 px.
TEST_F(ChatPanelX11, AnEchoFollowsTheFieldOfTheOtherApplication)
{
    ASSERT_NO_FATAL_FAILURE(start(true));
    ASSERT_TRUE(moveField({300, 400}));
    const QRect fieldAt = parseAt(tell("where", QStringLiteral("at ")));
    ASSERT_FALSE(fieldAt.isEmpty());

    // Long enough to stay its longest (10 s) while the window moves.
    ASSERT_EQ(ask("echo " + QByteArray(120, 'e'), QStringLiteral("echo ")), QStringLiteral("echo started"));
    // Just above the field (a short gap), over its horizontal extent. Polled: right after
    // the map the window manager may not have placed the window yet.
    QRect toast;
    QString last;
    ASSERT_TRUE(waitUntil([&] {
        last = ask("toast", QStringLiteral("toast "));
        toast = parseFrame(last);
        return last.contains(QStringLiteral("visible=1")) && toast.bottom() <= fieldAt.top() && fieldAt.top() - toast.bottom() <= 30
            && toast.left() < fieldAt.right() && fieldAt.left() < toast.right();
    }, deadline)) << "the echo is not by the field " << fieldAt.y() << ": " << last.toStdString();
    EXPECT_TRUE(focusWithin(display, fieldWindow)) << "the echo took the keyboard";
    // No compositing manager runs: the toast is cut to its rounded card, so its corners
    // show what lies behind instead of black.
    const Window toastWindow = Window(last.section(QStringLiteral("window="), 1).section(QLatin1Char(' '), 0, 0).toULongLong());
    ASSERT_NE(toastWindow, 0u);
    EXPECT_TRUE(waitUntil([&] { return !X11Shapes::shapeHolds(display, toastWindow, QPoint(0, 0)); }, deadline))
        << "the toast's top left corner is still part of the window";
    EXPECT_FALSE(X11Shapes::shapeHolds(display, toastWindow, QPoint(toast.width() - 1, toast.height() - 1)));
    EXPECT_TRUE(X11Shapes::shapeHolds(display, toastWindow, QPoint(toast.width() / 2, toast.height() / 2)));

    const QRect frame = rootGeometry(display, fieldWindow);
    ASSERT_TRUE(moveField(frame.topLeft() + QPoint(0, 50)));
    const QRect movedField = parseAt(tell("where", QStringLiteral("at ")));
    ASSERT_EQ(movedField.top(), fieldAt.top() + 50);
    EXPECT_TRUE(waitUntil([&] {
        last = ask("toast", QStringLiteral("toast "));
        return parseFrame(last) == toast.translated(0, 50);
    }, 8s)) << "before " << toast.y() << ", last " << last.toStdString();
}
