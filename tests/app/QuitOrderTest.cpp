#include "ShellTestSupport.h"

#include "app/OrvaneApp.h"
#include "app/composition/ChatComposition.h"
#include "app/composition/InsertionComposition.h"
#include "app/composition/VoiceInputComposition.h"
#include "assistant/tools/ScreenCaptureTool.h"
#include "configuration/AppConfiguration.h"
#include "diagnostics/AppLifecycleDiagnostics.h"
#include "diagnostics/AppResponsivenessMonitor.h"
#include "insertion/TargetAppInserter.h"
#include "onboarding/OnboardingProgress.h"
#include "onboarding/OnboardingSeam.h"
#include "platform/AccessibilityCalls.h"
#include "platform/simulated/SimulatedAccessibilityService.h"
#include "platform/simulated/SimulatedPasteboard.h"
#include "platform/simulated/SimulatedRunningApplications.h"
#include "platform/simulated/screen/SimulatedScreen.h"
#include "screen/KeyFrameScreenshotBurst.h"
#include "screen/ScreenCaptureService.h"
#include "support/TempDataRoot.h"
#include "support/WaitUntil.h"

#include <QElapsedTimer>
#include <QMainWindow>
#include <QThread>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <atomic>

namespace {

using namespace std::chrono_literals;
namespace AX = AccessibilityAttribute;

// The program launched in-process on simulated services it alone holds (the process-wide
// diagnostics were given other ones first), so what its end frees is really freed. Under
// AddressSanitizer a job that reads a freed service fails the case.
class QuitOrder : public ::testing::Test {
protected:
    QuitOrder()
    {
        AppLifecycleDiagnostics::useServicesForShared(sharedRoot.services());
        AppLifecycleDiagnostics::shared();
        AppResponsivenessMonitor::useServicesForShared(sharedRoot.services());
        AppResponsivenessMonitor::shared();
    }

    std::unique_ptr<OrvaneApp> launch(PlatformServices services, std::chrono::milliseconds drainDeadline = 3000ms,
                                      bool guideFinished = true)
    {
        OnboardingProgress guide;
        guide.finished = guideFinished;
        guide.save(*services.userDefaults);
        OrvaneApp::Options options = recorder.options(timers, log.logger());
        options.voice = {};
        options.arguments = {QStringLiteral("vocari://x")};
        options.shell = ShellPlatform::simulated();
        options.poolDrainDeadline = drainDeadline;
        auto app = std::make_unique<OrvaneApp>(std::move(services), std::move(options));
        app->start();
        return app;
    }

    PlatformServices freshServices() const { return PlatformServices::simulated(root.path()); }

    // Ends the program and says how long that took.
    static qint64 quit(std::unique_ptr<OrvaneApp>& app)
    {
        QElapsedTimer timer;
        timer.start();
        app.reset();
        return timer.elapsed();
    }

    // Late results and the posted events of the work reach nothing that is gone.
    static void settle() { waitUntil([] { return false; }, 30ms); }

    TempDataRoot sharedRoot;
    TempDataRoot root;
    CapturedLog log;
    ManualMainTimers timers;
    ShellRecorder recorder;
};

constexpr int rounds = 20;

} // namespace

// A paste's reads run on the accessibility pool against the platform's accessibility
// service: the end waits for them before that service goes.
TEST_F(QuitOrder, AQuitDuringAPasteWaitsForItsAccessibilityReads)
{
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE(round);
        PlatformServices services = freshServices();
        auto* accessibility = static_cast<SimulatedAccessibilityService*>(services.accessibility.get());
        auto* applications = static_cast<SimulatedRunningApplications*>(services.runningApplications.get());
        applications->launch(42, QStringLiteral("org.example.editor"), QStringLiteral("Editor"), QStringLiteral("Editor"));
        applications->setFrontmost(42);
        const AccessibleElement editor = accessibility->addApplication(42);
        const AccessibleElement field = accessibility->addElement(editor, {{AX::role, QStringLiteral("AXTextArea")},
            {AX::value, QStringLiteral("ab")}, {AX::selectedTextRange, AccessibleTextRange {2, 0}}});
        accessibility->setSystemFocus(field);
        // Slow enough that the end comes while the reads run.
        accessibility->setDelay(field, 20ms);
        auto reads = std::make_shared<std::atomic<int>>(0);
        accessibility->setOnRead([reads](const QString&) { ++*reads; });
        static_cast<SimulatedPasteboard*>(services.pasteboard.get())->writeItem(Pasteboard::textItem(QStringLiteral("earlier")));

        auto app = launch(std::move(services));
        TargetAppInserter* inserter = app->voiceInput()->insertion->inserter.get();
        ASSERT_TRUE(inserter);
        inserter->insert(QStringLiteral("你好"), true, {}, {}, [](const TargetInsertionResult&) {});
        ASSERT_TRUE(waitUntil([&] { return *reads > 0; }, 10s));
        quit(app);
        EXPECT_EQ(AccessibilityCalls::pool().activeThreadCount(), 0);
        settle();
    }
    EXPECT_TRUE(log.linesWith(QStringLiteral("poolsBusy")).isEmpty());
}

// A screenshot is grabbed and encoded on the global pool by the voice input's capture
// service; the end waits for it, and past the deadline the job holds what it reads.
TEST_F(QuitOrder, AQuitDuringAScreenshotWaitsForItOrLeavesItWhatItReads)
{
    const struct {
        const char* name;
        std::chrono::milliseconds grab;
        std::chrono::milliseconds drainDeadline;
        bool waited;
    } cases[] = {
        {"within the deadline", 60ms, 3000ms, true},
        {"past the deadline", 300ms, 20ms, false},
    };
    for (const auto& row : cases) {
        for (int round = 0; round < rounds; ++round) {
            SCOPED_TRACE(std::string(row.name) + " round " + std::to_string(round));
            PlatformServices services = freshServices();
            auto grabbing = std::make_shared<std::atomic<bool>>(false);
            const std::chrono::milliseconds grab = row.grab;
            static_cast<SimulatedScreen*>(services.screenGrabber.get())->setGrabSource([grabbing, grab](int, QSize size) {
                grabbing->store(true);
                QThread::msleep(grab.count());
                QImage picture(size, QImage::Format_RGB32);
                picture.fill(Qt::darkCyan);
                return picture;
            });
            auto app = launch(std::move(services), row.drainDeadline);
            const std::weak_ptr<ScreenCaptureService> released = app->voiceInput()->chat->screenCapture;
            QCoro::Task<CapturedScreenshot> shot =
                released.lock()->captureVisibleContext(std::nullopt, root.filePath(QStringLiteral("shots")));
            ASSERT_TRUE(waitUntil([&] { return grabbing->load(); }, 10s));
            quit(app);
            EXPECT_TRUE(released.expired());
            EXPECT_EQ(QThreadPool::globalInstance()->activeThreadCount() == 0, row.waited);
            // What the late job reads stays until it ends.
            ASSERT_TRUE(QThreadPool::globalInstance()->waitForDone(10000));
            settle();
        }
        EXPECT_EQ(log.linesWith(QStringLiteral("app quit poolsBusy")).isEmpty(), row.waited);
    }
}

// A key-frame burst follows the screen until it settles or is cancelled; a quit cancels
// it, so the end is not held for the burst's whole duration.
TEST_F(QuitOrder, AQuitDuringABurstEndsItAtItsNextFrame)
{
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE(round);
        PlatformServices services = freshServices();
        auto* screen = static_cast<SimulatedScreen*>(services.screenGrabber.get());
        // Every frame differs: the burst never sees the screen settle.
        screen->setGrabSource([](int number, QSize size) {
            QImage picture(size, QImage::Format_RGB32);
            picture.fill(QColor::fromHsv(number * 37 % 360, 200, 200));
            return picture;
        });
        Clock* clock = services.clock.get();
        auto app = launch(std::move(services));
        ToolContext context {LLMCallContext {AppConfiguration(app->services()), {}, {}}};
        context.llm.runtime.clock = clock;
        context.screenCapture = app->voiceInput()->chat->screenCapture;
        context.frameSource = std::make_shared<ServiceFrameSource>(context.screenCapture);
        ScreenCaptureRequest request;
        request.maxFrames = ScreenCaptureRequest::frameLimit;
        request.maxDurationMs = 60000;
        request.stopOnInactivity = false;
        QCoro::Task<ScreenCaptureResponse> burst = ScreenCaptureTool::captureScreens(context, request);
        context.screenCapture.reset();
        context.frameSource.reset();
        // The seed and a few frames of the stream.
        ASSERT_TRUE(waitUntil([&] { return screen->grabs() > 3; }, 10s));
        EXPECT_LT(quit(app), 2000);
        settle();
    }
    EXPECT_TRUE(log.linesWith(QStringLiteral("poolsBusy")).isEmpty());
}

// The guide's window practises on the HUD and the recorder of the voice input: the window
// and the guide go before them.
TEST_F(QuitOrder, AQuitWhileTheGuideShowsEndsItBeforeTheHudAndTheRecorder)
{
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE(round);
        auto app = launch(freshServices(), 3000ms, false);
        ASSERT_TRUE(app->onboarding().isPresented());
        ASSERT_TRUE(waitUntil([&] { return app->mainWindow() && app->mainWindow()->isVisible(); }, 10s));
        app->voiceInput()->prepareHud();
        settle();
        quit(app);
        settle();
    }
}
