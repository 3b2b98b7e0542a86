#include "AssistantPipelineFixture.h"
#include "ScreenshotPortalPeer.h"

#include "assistant/tools/ScreenCaptureTool.h"
#include "assistant/tools/ToolRuntime.h"
#include "configuration/L10n.h"
#include "configuration/L10nFill.h"
#include "platform/wayland/PortalScreenGrabber.h"
#include "screen/ScreenCaptureError.h"
#include "screen/ScriptedFrameStream.h"

#include <gtest/gtest.h>

#include <QFileInfo>
#include <QRegularExpression>

using namespace std::chrono_literals;
using namespace pipeline;

namespace {

enum class Desktop { x11, wayland };

struct Failure {
    const char* name;
    Desktop desktop;
    // How the portal answers on Wayland; on X11 the grab fails with this detail instead.
    FakeDesktopPortal::Answer portalAnswer;
    const char* x11Detail;
    bool permissionMissing;
    // What the user reads, before translation.
    QString sentence;
};

// Words of a screen facility's or a portal's log line that no user should read.
bool showsLogDetail(const QString& text)
{
    static const QRegularExpression detail(QStringLiteral("screenshot portal|status=|within 10 s|could not be read|frame stream"),
                                           QRegularExpression::CaseInsensitiveOption);
    return text.contains(detail);
}

bool hasChinese(const QString& text)
{
    static const QRegularExpression han(QStringLiteral("\\p{Han}"));
    return text.contains(han);
}

// The capture service of one failure's desktop.
std::shared_ptr<ScreenCaptureService> serviceFor(PipelineFixture& f, const Failure& failure, ScreenshotPortal& portal)
{
    PlatformServices services = f.capture.root.services();
    services.screenshotTool.reset();
    f.capture.permission->setGranted(!failure.permissionMissing);
    if (failure.desktop == Desktop::wayland) {
        portal.answer(failure.portalAnswer);
        services.screenGrabber = std::make_shared<PortalScreenGrabber>(*portal.client, 5s);
    } else if (*failure.x11Detail) {
        f.capture.screen->setGrabFailure(QString::fromUtf8(failure.x11Detail));
    }
    return std::make_shared<ScreenCaptureService>(services);
}

// What the user sees of `shown` in the interface language.
QString displayed(const QString& shown, InterfaceLanguage language)
{
    static const QList<L10n::MessageTemplate> templates = L10n::makeMessageTemplates(L10n::catalog());
    return L10n::message(shown, language, L10n::catalog(), templates);
}

} // namespace

// Every capture failure on the typed reply's screenshot and on the model's capture tool,
// in a Wayland session (the Screenshot portal) and under X11, reads as a sentence of ours
// in the interface language, never as the facility's English log line.
TEST(CaptureFailureSentences, EachFailureOnEachPathIsASentenceInTheInterfaceLanguage)
{
    using Kind = ScreenCaptureError::Kind;
    const auto said = [](Kind kind) { return ScreenCaptureError(kind).errorDescription(); };
    const QString failed = QStringLiteral("没能截取屏幕，请稍后再试。");
    const QList<Failure> failures = {
        {"the portal's dialog dismissed", Desktop::wayland, FakeDesktopPortal::Answer::cancel, "", false,
         said(Kind::screenshotRefused)},
        {"the portal refuses", Desktop::wayland, FakeDesktopPortal::Answer::refuse, "", false, said(Kind::screenshotRefused)},
        {"the portal call fails", Desktop::wayland, FakeDesktopPortal::Answer::callError, "", false,
         said(Kind::screenshotServiceFailed)},
        {"the X screen cannot be read", Desktop::x11, {}, "The screen could not be read", false, failed},
        {"no X display to capture", Desktop::x11, {}, "", true, said(Kind::noDisplay)},
    };
    for (const Failure& failure : failures) {
        SCOPED_TRACE(failure.name);
        PipelineFixture f;
        ScreenshotPortal portal(f.capture.root.path());
        ASSERT_TRUE(portal.ready()) << "dbus-daemon is missing";
        f.screenService = serviceFor(f, failure, portal);
        f.routing = AssistRoutingDecision(false, false, true, 0.9, QStringLiteral("vek"), {});

        EXPECT_FALSE(f.submit({.prompt = QStringLiteral("帮我回复他"), .wakeSource = QStringLiteral("assistant_main_typed")}));
        const QString typed = f.store->lastCaptureMessage().value_or(QString());
        EXPECT_EQ(typed, L10n::fill(QStringLiteral("回复模式需要当前截图，但截图失败：{0}\n请重试，或手动添加当前截图。"),
                                    failure.sentence));

        ToolContext tools = f.context().tools;
        const ToolResult result =
            awaitValue(ToolRuntime::execute(tools, ToolCall {.name = ToolName::captureScreen, .arguments = ScreenCaptureRequest {}}));
        ASSERT_TRUE(result.failure);
        EXPECT_EQ(result.errorMessage.value_or(QString()), failure.sentence);

        const QString englishSentence = L10n::text(failure.sentence, InterfaceLanguage::English, L10n::catalog());
        EXPECT_NE(englishSentence, failure.sentence) << "the sentence has a catalogue row";
        for (const QString& shown : {typed, result.errorMessage.value_or(QString())}) {
            SCOPED_TRACE(shown.toStdString());
            EXPECT_FALSE(showsLogDetail(shown));
            EXPECT_EQ(displayed(shown, InterfaceLanguage::SimplifiedChinese), shown);
            const QString english = displayed(shown, InterfaceLanguage::English);
            EXPECT_TRUE(english.contains(englishSentence)) << english.toStdString();
            EXPECT_FALSE(hasChinese(english)) << english.toStdString();
            EXPECT_FALSE(showsLogDetail(english));
        }
    }
}

// Under X11 the key-frame stream may not start (the tool gives up after its wait): the tool
// answers with the screenshot it already took instead of failing.
TEST(CaptureFailureSentences, TheToolKeepsItsFirstScreenshotWhenTheFrameStreamDoesNotStart)
{
    PipelineFixture f;
    f.capture.screen->setGrabSource([](int, QSize) { return testPattern(320, 240); });
    auto frames = std::make_shared<ScriptedSource>();
    frames->startFailure = QStringLiteral("the screen frame stream did not start within 10 s");
    ToolContext tools = f.context().tools;
    tools.frameSource = frames;
    ScreenCaptureRequest request;
    request.maxFrames = 8;
    const ToolResult result =
        awaitValue(ToolRuntime::execute(tools, ToolCall {.name = ToolName::captureScreen, .arguments = request}));
    ASSERT_TRUE(result.payload) << result.errorMessage.value_or(QString()).toStdString();
    const auto& response = std::get<ScreenCaptureResponse>(*result.payload);
    ASSERT_EQ(response.screenshots.size(), 1);
    EXPECT_TRUE(QFileInfo::exists(response.screenshots[0].filePath));
    EXPECT_EQ(response.stopReason, ScreenCaptureResponse::captureError);
}
