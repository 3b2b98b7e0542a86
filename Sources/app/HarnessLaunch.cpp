#include "app/HarnessLaunch.h"

#include "app/VoiceRegressionHarness.h"
#include "assistant/ScreenCaptureTool.h"
#include "configuration/AppConfiguration.h"
#include "harness/ScreenCaptureRegressionHarness.h"
#include "screen/KeyFrameScreenshotBurst.h"
#include "screen/ScreenCaptureService.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QStandardPaths>

namespace {

void fillVoiceRegression(OrvaneApp::Options& options, const PlatformServices& services)
{
    VoiceRegressionHarness::Environment environment;
    environment.arguments = options.arguments;
    environment.dataFolder = services.dataFolders->orvaneFolder();
    environment.clock = services.clock.get();
    environment.processID = QCoreApplication::applicationPid();
    environment.polishingModel = [services] { return AppConfiguration(services).voiceTranscriptPolishingModel(); };
    auto voice = std::make_shared<VoiceRegressionHarness>(std::move(environment));
    if (!voice->isEnabled())
        return;
    options.harness.voiceRegression = voice;
    options.harness.voiceInputRegressionEnabled = [] { return true; };
    options.harness.installVoiceRegressionObserver = [voice] { return voice->installObserver(QDBusConnection::sessionBus()); };
}

// Private to the user, never a predictable name in the shared /tmp.
QString runtimeFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation) + QStringLiteral("/orvane");
}

void fillScreenCaptureRegression(OrvaneApp::Options& options, const PlatformServices& services)
{
    const auto regression = ScreenCaptureRegressionHarness::Options::fromArguments(
        options.arguments, runtimeFolder() + QStringLiteral("/ScreenCaptureRegression"));
    if (!regression.isEnabled)
        return;
    auto screenCapture = std::make_shared<ScreenCaptureService>(services);
    ScreenCaptureRegressionHarness::Services harnessServices;
    harnessServices.capture = [services, screenCapture](ScreenCaptureRequest request) {
        ToolContext context {LLMCallContext {AppConfiguration(services), {}, {}}};
        context.llm.runtime.clock = services.clock.get();
        context.screenCapture = screenCapture;
        context.frameSource = std::make_shared<ServiceFrameSource>(screenCapture);
        return ScreenCaptureTool::captureScreens(std::move(context), request);
    };
    harnessServices.recognizer = services.textRecognizer;
    harnessServices.clock = services.clock.get();
    harnessServices.processID = QCoreApplication::applicationPid();
    harnessServices.terminate = [] { QCoreApplication::exit(0); };
    auto harness = std::make_shared<ScreenCaptureRegressionHarness>(regression, std::move(harnessServices));
    options.harness.startScreenCaptureRegression = [harness] { return harness->start(); };
}

} // namespace

void HarnessLaunch::fill(OrvaneApp::Options& options, const PlatformServices& services)
{
    fillVoiceRegression(options, services);
    fillScreenCaptureRegression(options, services);
}
