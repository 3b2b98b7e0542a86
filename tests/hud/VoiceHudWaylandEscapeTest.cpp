#include "ManualHudTimers.h"

#include "hud/VoiceHUDController.h"
#include "hud/VoiceHUDPanel.h"
#include "platform/simulated/SimulatedAudioCueSink.h"
#include "platform/simulated/SimulatedClock.h"
#include "platform/simulated/SimulatedMotionPreference.h"
#include "platform/simulated/input/SimulatedPointerScreens.h"
#include "platform/wayland/PortalEscapeMonitor.h"
#include "support/CapturedLog.h"
#include "support/FakePortalOnThread.h"
#include "support/WaitUntil.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

// The HUD of one start on a Wayland desktop: its Escape is the portal's desktop shortcut,
// from a fake front end.
struct WaylandHud : FakePortalOnThread {
    WaylandHud()
    {
        if (!isUp())
            return;
        escape = std::make_shared<PortalEscapeMonitor>(*client, 5s);
        screens->setScreens({{QRectF(0, 0, 1920, 1080), QRectF(0, 0, 1920, 1040)}});
        hud = std::make_unique<VoiceHUDController>(VoiceHUDServices {
            .clock = &clock,
            .logger = &log.logger(),
            .timers = &timers,
            .audioCues = std::make_shared<SimulatedAudioCueSink>(),
            .screens = screens,
            .motion = std::make_shared<SimulatedMotionPreference>(),
            .escapeMonitor = escape,
        });
    }

    ~WaylandHud()
    {
        hud.reset();
        escape.reset();
    }

    SimulatedClock clock;
    CapturedLog log;
    ManualHudTimers timers;
    std::shared_ptr<SimulatedPointerScreens> screens = std::make_shared<SimulatedPointerScreens>();
    std::shared_ptr<PortalEscapeMonitor> escape;
    std::unique_ptr<VoiceHUDController> hud;
};

} // namespace

// Escape pressed during the first, the second and every later recording of one start
// reaches the desktop's shortcut session of that recording and cancels it, on a desktop
// whose sessions hold only what was bound in them as on one (Plasma) that keeps them per
// token; between recordings the desktop holds no Escape for us.
TEST(VoiceHudWaylandEscape, EscapeCancelsEveryRecordingOfAStart)
{
    struct Case {
        const char* name;
        bool keptPerToken;
    };
    for (const Case& test : {Case {"a session holds what was bound in it", false},
                             Case {"Plasma keeps the shortcuts per token", true}}) {
        SCOPED_TRACE(test.name);
        WaylandHud desktop;
        ASSERT_TRUE(desktop.isUp()) << "dbus-daemon is missing";
        desktop.onPortal([&](FakeDesktopPortal& p) { p.keepShortcutsPerToken(test.keptPerToken); });
        int cancelled = 0;
        for (int recording = 1; recording <= 10; ++recording) {
            SCOPED_TRACE(recording);
            desktop.hud->show(InputMode::voice, false, std::nullopt, std::nullopt, false, [&] { ++cancelled; }, {});
            ASSERT_TRUE(waitUntil([&] { return desktop.escape->state() == PortalGlobalShortcuts::State::bound; }))
                << PortalGlobalShortcuts::stateName(desktop.escape->state()).toStdString();
            desktop.onPortal([](FakeDesktopPortal& p) { p.activate(QString::fromLatin1(PortalEscapeMonitor::shortcutId)); });
            ASSERT_TRUE(waitUntil([&] { return cancelled == recording; })) << "Escape left the recording running";
            EXPECT_FALSE(desktop.hud->isVisible());
            EXPECT_FALSE(desktop.escape->isActive());
            EXPECT_TRUE(waitUntil([&] {
                return desktop.onPortal([](FakeDesktopPortal& p) { return p.closedSessions(); }) == recording;
            })) << "Escape is still held after the recording";
        }
        EXPECT_EQ(desktop.onPortal([](FakeDesktopPortal& p) { return p.calls(QStringLiteral("BindShortcuts")); }),
                  test.keptPerToken ? 1 : 10);
    }
}
