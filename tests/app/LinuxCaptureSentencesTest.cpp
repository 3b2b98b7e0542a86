#include "../assistant/ScreenshotPortalPeer.h"
#include "../onboarding/OnboardingFixture.h"

#include "assistant/tools/ScreenCaptureTool.h"
#include "assistant/tools/ToolRuntime.h"
#include "configuration/L10n.h"
#include "platform/simulated/screen/SimulatedScreen.h"
#include "platform/wayland/PortalScreenCapturePermission.h"
#include "platform/wayland/PortalScreenGrabber.h"
#include "platform/wayland/WaylandPermissionProbe.h"
#include "screen/ScreenCaptureError.h"
#include "screen/ScreenCaptureService.h"
#include "settings/PermissionRow.h"
#include "support/AwaitTask.h"
#include "support/MainThreadPing.h"
#include "support/WaitUntil.h"

#include <gtest/gtest.h>

#include <QDBusMessage>
#include <QDBusVariant>
#include <QLabel>

#include <atomic>
#include <functional>

using namespace std::chrono_literals;

namespace {

using Kind = ScreenCaptureError::Kind;

const QString screenshotInterface = QStringLiteral("org.freedesktop.portal.Screenshot");

// The front end's answer to a read of the Screenshot interface's version: the presence
// check every capture path makes first.
class ScreenshotVersion final : public FakeDesktopPortal::Extension {
public:
    enum class Answer { version, unknownInterface, never };
    std::atomic<Answer> answer = Answer::version;

    bool handle(const QDBusMessage& message, const QDBusConnection& connection) override
    {
        if (message.interface() != QLatin1String("org.freedesktop.DBus.Properties")
            || message.member() != QLatin1String("Get"))
            return false;
        const bool screenshot = message.arguments().value(0).toString() == screenshotInterface;
        switch (answer.load()) {
        case Answer::version:
            if (screenshot) {
                connection.send(message.createReply(QVariant::fromValue(QDBusVariant(uint(1)))));
                return true;
            }
            break;
        case Answer::unknownInterface:
            break;
        case Answer::never:
            message.setDelayedReply(true);
            return true;
        }
        connection.send(message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs"),
                                                 QStringLiteral("No such interface")));
        return true;
    }
    void started(const QString&, const QString&, QVariantMap&) override {}
    void key(const QString&, int, uint) override {}
};

// A Wayland desktop's portal front end that also answers the presence read, and the
// program's Wayland capture faces over it; the rest of the platform stays simulated.
struct WaylandScreenshotDesktop {
    // Outlives the portal that asks it.
    ScreenshotVersion version;
    ScreenshotPortal screenshots;

    explicit WaylandScreenshotDesktop(const QString& folder) : screenshots(folder)
    {
        onPortalThread([this] { screenshots.portal->setExtension(&version); });
    }
    bool ready() const { return screenshots.ready(); }

    // No Screenshot interface at all, for the presence read and for the call.
    void withoutScreenshots()
    {
        version.answer = ScreenshotVersion::Answer::unknownInterface;
        onPortalThread([this] { screenshots.portal->removeInterface(screenshotInterface); });
    }

    PlatformServices faces(PlatformServices services)
    {
        const QDBusConnection& bus = *screenshots.client;
        auto probe = std::make_shared<WaylandPermissionProbe>(services.permissionProbe, nullptr, nullptr, bus,
                                                              silentApplicationDeadline);
        services.permissionProbe = probe;
        services.screenCapturePermission = std::make_shared<PortalScreenCapturePermission>(probe);
        services.screenGrabber = std::make_shared<PortalScreenGrabber>(bus, 5s);
        services.screenshotTool.reset();
        return services;
    }

private:
    void onPortalThread(const std::function<void()>& work)
    {
        QMetaObject::invokeMethod(screenshots.portal.get(), work, Qt::BlockingQueuedConnection);
    }
};

// The guide's screen page over the Wayland faces, with the guide window on the simulated
// window list (window 77 of process 4242).
class LinuxCaptureSentences : public ::testing::Test, public OnboardingFixture {
protected:
    LinuxCaptureSentences()
    {
        auto screen = std::dynamic_pointer_cast<SimulatedScreen>(root.services().shareableContent);
        ShareableContentSnapshot content = screen->current();
        content.windows = {{77, 4242, 0, true, QRectF(100, 100, 640, 400)}};
        screen->setContent(content);
    }

    // The voice practice of the screen page: one press to start, one to finish; the guide's
    // error once it is done.
    std::optional<QString> practise()
    {
        OnboardingCoordinatorServices given = services();
        given.capture = capture.get();
        given.permissions = wayland.permissionProbe.get();
        given.guideWindow = [] { return OnboardingWindow {77, 4242}; };
        guide.reset();
        root.services().userDefaults->remove(OnboardingProgress::key);
        make(std::move(given));
        at(OnboardingStep::screen);
        recorder.transcripts.push_back(QStringLiteral("他说啥"));
        press(HotKeyAction::assistantVoiceInput);
        press(HotKeyAction::assistantVoiceInput);
        EXPECT_TRUE(waitUntil([&] { return !guide->isProcessing(); }, 10s));
        return guide->errorMessage();
    }

    // What the assistant's screen tool answers the conversation.
    QString askTheTool()
    {
        ToolContext tools {.llm = LLMCallContext {AppConfiguration(wayland, ZenuConfigurationContext(cloud)), {}, {}}};
        tools.screenCapture = capture;
        ScreenCaptureRequest request;
        request.mode = ScreenCaptureMode::single;
        const ToolResult result =
            awaitValue(ToolRuntime::execute(tools, ToolCall {.name = ToolName::captureScreen, .arguments = request}));
        EXPECT_TRUE(result.failure);
        return result.errorMessage.value_or(QString());
    }

    ~LinuxCaptureSentences() override { guide.reset(); }

    WaylandScreenshotDesktop desktop {root.path()};
    PlatformServices wayland = desktop.faces(root.services());
    std::shared_ptr<ScreenCaptureService> capture = std::make_shared<ScreenCaptureService>(wayland);
};

} // namespace

// The Screenshot portal missing, a refusal in the desktop's dialog, a grab that failed:
// each is its own sentence on every capture path, and none sends the user to a settings
// switch no Linux desktop has. The settings row follows the portal's presence alone: the
// desktop asks again at the next screenshot.
TEST_F(LinuxCaptureSentences, EachScreenshotPortalAnswerHasItsSentenceOnEachCapturePath)
{
    ASSERT_TRUE(desktop.ready()) << "dbus-daemon is missing";
    using Answer = FakeDesktopPortal::Answer;
    const struct {
        const char* name;
        bool offered;
        Answer screenshot;
        Kind said;
        bool rowAllowed;
    } cases[] = {
        {"the user refuses in the desktop's dialog", true, Answer::refuse, Kind::screenshotRefused, true},
        {"the dialog ends another way (a remembered refusal)", true, Answer::cancel, Kind::screenshotRefused, true},
        {"the desktop's screenshot fails", true, Answer::callError, Kind::screenshotServiceFailed, true},
        // Last: the portal does not come back.
        {"the desktop offers no Screenshot portal", false, Answer::callError, Kind::screenshotServiceMissing, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.offered)
            desktop.withoutScreenshots();
        desktop.screenshots.answer(c.screenshot);
        const QString sentence = ScreenCaptureError(c.said).errorDescription();
        EXPECT_NE(L10n::text(sentence, InterfaceLanguage::English, L10n::catalog()), sentence)
            << "the sentence has a catalogue row";

        EXPECT_EQ(askTheTool(), sentence);
        EXPECT_EQ(practise(), sentence);

        AssistantStore::Collaborators collaborators;
        collaborators.platform = wayland;
        AssistantStore settingsStore(std::move(collaborators), root.orvaneFolder() + QStringLiteral("/settings-store.json"));
        PermissionRow row(settingsStore, QStringLiteral("屏幕录制"), SystemPermission::screenCapture,
                          QStringLiteral("camera.viewfinder"));
        bool read = false;
        QObject::connect(&settingsStore, &AssistantStore::permissionStatesChanged, &row, [&] { read = true; });
        settingsStore.refreshPermissionStates();
        ASSERT_TRUE(waitUntil([&] { return read; }));
        EXPECT_EQ(row.isEnabled(), c.rowAllowed);
        EXPECT_EQ(row.reasonLine()->isHidden(), c.rowAllowed);
        if (!c.rowAllowed) {
            EXPECT_EQ(row.statusText(), sentence);
            EXPECT_EQ(row.reasonLine()->text(), L10n::text(sentence));
        }
    }
}

// A front end that never answers the presence read: the guide's main thread keeps drawing
// while the read waits on the pool, and the practice ends with the sentence for a desktop
// without the portal once the read gives up.
TEST_F(LinuxCaptureSentences, ASilentFrontEndNeverHoldsTheGuidesMainThread)
{
    ASSERT_TRUE(desktop.ready()) << "dbus-daemon is missing";
    desktop.version.answer = ScreenshotVersion::Answer::never;
    MainThreadPing ping;
    EXPECT_EQ(practise(), ScreenCaptureError(Kind::screenshotServiceMissing).errorDescription());
    EXPECT_LT(ping.longestGapMs(), longestUnblockedGapMs);
}
