#include "support/TempDataRoot.h"
#include "support/WaitUntil.h"
#include "support/X11TestSession.h"

#include <QDir>
#include <QProcess>

#include <gtest/gtest.h>

// After gtest: the X11 headers define macros such as None.
#include "support/X11Shapes.h"
#include "support/X11Windows.h"

#include <algorithm>
#include <cmath>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

using namespace std::chrono_literals;
using namespace X11Windows;
using X11Shapes::shapeHolds;

// Generous: the suite runs beside builds on a loaded machine; every wait ends on an event.
constexpr auto deadline = 30s;

// The root's children in stacking order, bottom first.
std::vector<Window> stackingOrder(Display* display)
{
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    std::vector<Window> order;
    if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count))
        order.assign(children, children + count);
    if (children)
        XFree(children);
    return order;
}

void tap(Display* display, KeySym symbol)
{
    const KeyCode code = XKeysymToKeycode(display, symbol);
    XTestFakeKeyEvent(display, code, True, CurrentTime);
    XTestFakeKeyEvent(display, code, False, CurrentTime);
    XSync(display, False);
}

// A private display with a window manager (and, on request, a compositing manager), a
// log folder for the HUD child, and the test's own connection to the display.
struct HudDesktop {
    std::unique_ptr<X11TestSession> session;
    TempDataRoot root;
    QString logFolder;
    Display* display = nullptr;

    void start(bool compositor)
    {
        X11TestSession::Options options;
        options.windowManager = true;
        options.compositor = compositor;
        session = std::make_unique<X11TestSession>(options);
        QString error;
        ASSERT_TRUE(session->start(&error)) << error.toStdString();
        logFolder = root.filePath(QStringLiteral("log"));
        QDir().mkpath(logFolder);
        display = XOpenDisplay(session->display().toUtf8().constData());
        ASSERT_TRUE(display);
    }

    ~HudDesktop()
    {
        if (display)
            XCloseDisplay(display);
    }
};

TEST(VoiceHudX11, PanelsShowOnTopCutToShapeWithoutFocusAndEscapeCancelsOnce)
{
    HudDesktop desktop;
    ASSERT_NO_FATAL_FAILURE(desktop.start(false));
    X11TestSession& session = *desktop.session;
    Display* display = desktop.display;
    const QString& logFolder = desktop.logFolder;
    QString error;

    QProcess* target = session.startProgram(QStringLiteral(HUD_X11_CHILD), {QStringLiteral("target")}, &error);
    ASSERT_TRUE(target) << error.toStdString();
    ChildLines targetLines(target);
    const QString ready = targetLines.waitFor(QStringLiteral("ready "));
    ASSERT_FALSE(ready.isEmpty());
    const Window targetWindow = Window(ready.section(QLatin1Char(' '), 1).toULongLong());
    ASSERT_TRUE(waitUntil([&] { return focusWithin(display, targetWindow); }, deadline)) << "the line edit never got the focus";

    QProcess* hud = session.startProgram(QStringLiteral(HUD_X11_CHILD), {QStringLiteral("hud"), logFolder}, &error);
    ASSERT_TRUE(hud) << error.toStdString();
    ChildLines hudLines(hud);
    ASSERT_FALSE(hudLines.waitFor(QStringLiteral("prepared")).isEmpty());

    // The panel goes to the pointer's screen.
    XTestFakeMotionEvent(display, -1, 700, 300, CurrentTime);
    XSync(display, False);

    // The HUD of each hot key: dictation, translation (with its language picker) and the assistant.
    int cancels = 0;
    for (const char* mode : {"", " translation", " assistant"}) {
        SCOPED_TRACE(mode);
        hud->write(QByteArray("show") + mode + "\n");
        const QString shown = hudLines.waitFor(QStringLiteral("shown "));
        ASSERT_TRUE(shown.endsWith(QStringLiteral("visible=1"))) << shown.toStdString();
        const Window panel = Window(shown.section(QLatin1Char(' '), 1, 1).toULongLong());
        ASSERT_TRUE(waitUntil([&] { return viewable(display, panel); }, deadline)) << "the panel was never mapped";

        // Centred at the bottom of the 1920 × 1080 screen, 12 above its bottom edge.
        const auto placed = [&] {
            const QRect frame = rootGeometry(display, panel);
            return std::abs(frame.x() + frame.width() / 2.0 - 960) <= 2
                && std::abs(frame.y() + frame.height() - (1080 - 12)) <= 2;
        };
        EXPECT_TRUE(waitUntil(placed, deadline)) << "panel at " << rootGeometry(display, panel).x() << ","
                                                 << rootGeometry(display, panel).y();
        // Above the line edit.
        const std::vector<Window> order = stackingOrder(display);
        const auto panelAt = std::find(order.begin(), order.end(), topLevel(display, panel));
        const auto targetAt = std::find(order.begin(), order.end(), topLevel(display, targetWindow));
        ASSERT_NE(panelAt, order.end());
        ASSERT_NE(targetAt, order.end());
        EXPECT_GT(panelAt, targetAt);

        // No compositing manager runs: the window is cut to its rounded shapes, so no
        // black corners show; the middle of the pill at the bottom is kept.
        const QRect frame = rootGeometry(display, panel);
        EXPECT_TRUE(waitUntil([&] { return !shapeHolds(display, panel, QPoint(0, frame.height() - 1)); }, deadline))
            << "the bottom left corner is still part of the window";
        EXPECT_FALSE(shapeHolds(display, panel, QPoint(0, 0)));
        EXPECT_TRUE(shapeHolds(display, panel, QPoint(frame.width() / 2, frame.height() * 3 / 4)));

        // Letters reach the line edit and leave the HUD alone.
        tap(display, XK_q);
        tap(display, XK_z);
        EXPECT_EQ(targetLines.waitFor(QStringLiteral("key ")), QStringLiteral("key q"));
        EXPECT_EQ(targetLines.waitFor(QStringLiteral("key ")), QStringLiteral("key z"));
        hud->write("state\n");
        EXPECT_EQ(hudLines.waitFor(QStringLiteral("state ")), QStringLiteral("state visible=1 cancels=%1").arg(cancels));
        // The focus never left the line edit, not even for a moment.
        EXPECT_TRUE(focusWithin(display, targetWindow));
        EXPECT_EQ(topLevel(display, activeWindow(display)), topLevel(display, targetWindow));
        EXPECT_FALSE(targetLines.saw(QStringLiteral("focus-out")));

        // Escape cancels once and still reaches the line edit; a second one only reaches the line edit.
        tap(display, XK_Escape);
        EXPECT_EQ(targetLines.waitFor(QStringLiteral("escape")), QStringLiteral("escape"));
        EXPECT_EQ(hudLines.waitFor(QStringLiteral("cancelled")), QStringLiteral("cancelled"));
        ++cancels;
        tap(display, XK_Escape);
        EXPECT_EQ(targetLines.waitFor(QStringLiteral("escape")), QStringLiteral("escape"));
        hud->write("state\n");
        EXPECT_EQ(hudLines.waitFor(QStringLiteral("state ")), QStringLiteral("state visible=0 cancels=%1").arg(cancels));
    }

    hud->write("quit\n");
    EXPECT_TRUE(hud->waitForFinished(int(std::chrono::milliseconds(deadline).count())));
    const QString debugLog = QString::fromUtf8(TempDataRoot::readFile(logFolder + QStringLiteral("/debug.log")));
    EXPECT_TRUE(debugLog.contains(QStringLiteral("voiceHUD escape cancel recording"))) << debugLog.toStdString();
    for (const QString& line : debugLog.split(QLatin1Char('\n'))) {
        EXPECT_FALSE(line.contains(QStringLiteral("key")) || line.contains(QStringLiteral("keycode")))
            << line.toStdString();
    }
}

TEST(VoiceHudX11, WithACompositorThePanelKeepsItsWholeTranslucentWindow)
{
    HudDesktop desktop;
    ASSERT_NO_FATAL_FAILURE(desktop.start(true));
    X11TestSession& session = *desktop.session;
    Display* display = desktop.display;
    const QString& logFolder = desktop.logFolder;
    QString error;

    QProcess* hud = session.startProgram(QStringLiteral(HUD_X11_CHILD), {QStringLiteral("hud"), logFolder}, &error);
    ASSERT_TRUE(hud) << error.toStdString();
    ChildLines hudLines(hud);
    ASSERT_FALSE(hudLines.waitFor(QStringLiteral("prepared")).isEmpty());
    hud->write("show translation\n");
    const QString shown = hudLines.waitFor(QStringLiteral("shown "));
    ASSERT_TRUE(shown.endsWith(QStringLiteral("visible=1"))) << shown.toStdString();
    const Window panel = Window(shown.section(QLatin1Char(' '), 1, 1).toULongLong());
    ASSERT_TRUE(waitUntil([&] { return viewable(display, panel); }, deadline)) << "the panel was never mapped";
    // The compositor blends the rounded corners itself, smoother than a cut window.
    hud->write("state\n");
    ASSERT_FALSE(hudLines.waitFor(QStringLiteral("state ")).isEmpty());
    EXPECT_TRUE(shapeHolds(display, panel, QPoint(0, 0)));
    EXPECT_TRUE(shapeHolds(display, panel, QPoint(0, rootGeometry(display, panel).height() - 1)));
    hud->write("quit\n");
    EXPECT_TRUE(hud->waitForFinished(int(std::chrono::milliseconds(deadline).count())));
}

} // namespace
