/*
 * Turns command-line arguments into the harness callbacks of the program's options: voice
 * regression, screen capture regression, audio start-up benchmark and conversation evaluation.
 * Each filler checks whether its run was asked for and otherwise returns with the options
 * unchanged, so an ordinary start gets none of these callbacks. No run is started here; the
 * fillers wire platform services into closures to be called later. The regression and benchmark
 * closures hold their harness through shared pointers, which keeps it alive as long as the options
 * do.
 */
#include "app/HarnessLaunch.h"

#include "harness/VoiceRegressionHarness.h"
#include "assistant/tools/ScreenCaptureTool.h"
#include "configuration/AppConfiguration.h"
#include "harness/AudioStartupBenchmark.h"
#include "harness/ConversationEvaluation.h"
#include "harness/ScreenCaptureRegressionHarness.h"
#include "platform/AccessibilityService.h"
#include "platform/linux/audio/PulseAudioMicrophonePermission.h"
#include "platform/linux/audio/PulseAudioRecorder.h"
#include "platform/linux/x11/X11RunningApplications.h"
#include "platform/OrvaneBuildInfo.h"
#include "screen/ocr/VoiceConversationHeaderRecognizer.h"
#include "screen/WindowVoiceInputAdapter.h"
#include "screen/KeyFrameScreenshotBurst.h"
#include "screen/ScreenCaptureService.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QStandardPaths>
#include <QTimer>

#include <cstdio>
#include <unistd.h>

namespace {

void fillVoiceRegression(OrvaneApp::Options& options, const PlatformServices& services)
{
    VoiceRegressionHarness::Environment environment;
    environment.arguments = options.arguments;
    environment.dataFolder = services.dataFolders->orvaneFolder();
    // A raw pointer that owns nothing: the services' clock has to live as long as the harness.
    environment.clock = services.clock.get();
    environment.processID = QCoreApplication::applicationPid();
    environment.polishingModel = [services] { return AppConfiguration(services).voiceTranscriptPolishingModel(); };
    auto voice = std::make_shared<VoiceRegressionHarness>(std::move(environment));
    // The harness itself is given the arguments, so it has to be built before this can be asked;
    // when disabled, it is dropped with the local pointer.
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
    // With a runtime location of /run/user/1000, the folder passed here is
    // /run/user/1000/orvane/ScreenCaptureRegression.
    const auto regression = ScreenCaptureRegressionHarness::Options::fromArguments(
        options.arguments, runtimeFolder() + QStringLiteral("/ScreenCaptureRegression"));
    if (!regression.isEnabled)
        return;
    auto screenCapture = std::make_shared<ScreenCaptureService>(services);
    ScreenCaptureRegressionHarness::Services harnessServices;
    harnessServices.capture = [services, screenCapture](ScreenCaptureRequest request) {
        // Each request gets its own context with a newly built configuration, while the capture
        // service is shared by all of them. The frame source wraps that same service, so both
        // routes use one instance.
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

void fillAudioStartupBenchmark(OrvaneApp::Options& options, const PlatformServices& services)
{
    if (!AudioStartupBenchmark::isRequested(options.arguments))
        return;
    AudioStartupBenchmark::Services benchmarkServices;
    benchmarkServices.recorders = services.audioRecorders;
    benchmarkServices.permission = services.microphonePermission;
    // The sound server's default source; the simulated backend names none.
    if (std::dynamic_pointer_cast<PulseAudioRecorderFactory>(services.audioRecorders)) {
        // The cast succeeds only for the PulseAudio factory; with another one, defaultInput and
        // openInputOnce stay unset. A probe that finds no source gives nullopt, not a device with
        // empty names.
        benchmarkServices.defaultInput = []() -> std::optional<AudioStartupBenchmark::InputDevice> {
            const PulseAudioMicrophonePermission::Probe probe = PulseAudioMicrophonePermission::probe();
            if (!probe.found)
                return std::nullopt;
            return AudioStartupBenchmark::InputDevice {probe.sourceDescription, probe.sourceName};
        };
        benchmarkServices.openInputOnce = [] { PulseAudioRecorderFactory::openInputOnce(); };
    }
    benchmarkServices.folder = runtimeFolder();
    benchmarkServices.processID = QCoreApplication::applicationPid();
    benchmarkServices.writeOutput = [](const QByteArray& line) {
        // Written by length, so the bytes go out as they are. The flush lets a reader on a pipe
        // see each line at once, where stdout is otherwise buffered in blocks.
        std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
        std::fflush(stdout);
    };
    // The program's ordinary end, on its main thread.
    benchmarkServices.terminate = [] { QMetaObject::invokeMethod(qApp, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection); };
    auto benchmark = std::make_shared<AudioStartupBenchmark>(options.arguments, std::move(benchmarkServices));
    options.harness.measuresAudioStartup = [] { return true; };
    options.harness.runAudioStartupBenchmark = [benchmark] { AudioStartupBenchmark::start(benchmark); };
}

// The window locator of one application, as the evaluation asks it.
class WindowLocator final : public ConversationEvaluation::Locator {
public:
    explicit WindowLocator(std::shared_ptr<WindowVoiceInputAdapter> adapter) : m_adapter(std::move(adapter)) {}
    QCoro::Task<VoiceConversationLocation> currentAXLocation() override { return m_adapter->currentAXLocation(); }
    QCoro::Task<VoiceConversationLocation> currentLocation() override { return m_adapter->currentLocation(); }
    VoiceConversationLocation currentLocationImmediately() override { return m_adapter->currentLocationImmediately(); }
    QList<EvaluationNavigationChoice> evaluationNavigationChoices() override { return m_adapter->evaluationNavigationChoices(); }
    bool selectForEvaluation(const EvaluationNavigationChoice& choice) override { return m_adapter->selectForEvaluation(choice); }

private:
    // Shared and not null: makeLocator throws before it would wrap a null adapter.
    std::shared_ptr<WindowVoiceInputAdapter> m_adapter;
};

ConversationEvaluation::Workspace evaluationWorkspace(const PlatformServices& services)
{
    // Null when the applications do not come from X11; the list is then empty and activation does
    // nothing.
    auto x11 = std::dynamic_pointer_cast<X11RunningApplications>(services.runningApplications);
    const std::shared_ptr<VoiceConversationHeaderRecognizer> headers = VoiceConversationHeaderRecognizer::fromPlatform(services);
    ConversationEvaluation::Workspace workspace;
    workspace.applications = [x11] { return x11 ? x11->applications() : QList<RunningApplication>(); };
    workspace.frontmost = [services] {
        return services.runningApplications ? services.runningApplications->frontmost() : std::nullopt;
    };
    // Asks the window manager through a _NET_ACTIVE_WINDOW message.
    workspace.activate = [x11](const RunningApplication& application) {
        if (x11)
            x11->activate(application);
    };
    workspace.accessibilityTrusted = [services] { return services.accessibility && services.accessibility->isTrusted(); };
    // Window capture stands for the window-capture system version of the original checks.
    workspace.screenCaptureAvailable = [headers] { return bool(headers); };
    workspace.makeLocator = [services](const RunningApplication&) -> std::shared_ptr<ConversationEvaluation::Locator> {
        // The application argument is unused: the adapter is made from the platform services
        // alone. Throwing, rather than returning null, means that a locator handed to the
        // evaluation can be used without a null check.
        std::shared_ptr<WindowVoiceInputAdapter> adapter = WindowVoiceInputAdapter::fromPlatform(services);
        if (!adapter)
            throw ConversationEvaluation::Failure(QStringLiteral("no accessibility or window list on this desktop"));
        return std::make_shared<WindowLocator>(std::move(adapter));
    };
    workspace.captureStrip = [headers](quint32 window, qint64 processID, bool sidebar) -> QCoro::Task<ConversationEvaluation::Strip> {
        // The captured headers live in the closure and not in the coroutine's frame, so the
        // workspace must outlive this task. They must not be null either, which is what
        // screenCaptureAvailable tells beforehand.
        const VoiceConversationHeaderRecognizer::Frame frame = co_await headers->captureHeader(window, processID, sidebar);
        co_return ConversationEvaluation::Strip {frame.image, frame.width};
    };
    workspace.recognizeHeader = [headers](const QImage& image, double width) { return headers->recognizeHeader(image, width); };
    workspace.clock = services.clock.get();
    workspace.printLine = [](const QString& line) {
        std::fputs((line + QLatin1Char('\n')).toUtf8().constData(), stdout);
        std::fflush(stdout);
    };
    return workspace;
}

// Ends the event loop with 0 when the run returns, 1 when it throws.
QCoro::Task<> evaluate(ConversationEvaluation::RunSettings settings, ConversationEvaluation::Workspace workspace)
{
    // Set in the catch and handed to exit() at the end, so both outcomes leave the loop through
    // the same line. exec() returns this number to the callback below: a run that throws a
    // std::exception gives 1, and the process then ends with 1.
    int status = 0;
    try {
        QCoro::Task<QString> running = ConversationEvaluation::run(std::move(settings), std::move(workspace));
        co_await std::move(running);
    } catch (const std::exception& error) {
        std::fputs((QStringLiteral("对话目标评测失败：") + QString::fromUtf8(error.what()) + QLatin1Char('\n')).toUtf8().constData(),
                   stderr);
        status = 1;
    }
    QCoreApplication::exit(status);
}

void fillConversationEvaluation(OrvaneApp::Options& options, const PlatformServices& services)
{
    // Nullopt means no evaluation was asked for. An empty list is not the same: it counts as a
    // request and goes on into the settings.
    const std::optional<QStringList> bundles = ConversationEvaluation::requestedBundles(options.arguments);
    if (!bundles)
        return;
    ConversationEvaluation::RunSettings settings;
    settings.bundles = *bundles;
    settings.switchChecks = ConversationEvaluation::switchChecksRequested(options.arguments);
    settings.testsFolder = services.dataFolders->orvaneFolder() + QStringLiteral("/ConversationTargetTests");
    settings.revision = QString::fromLatin1(OrvaneBuildInfo::gitCommit);
    settings.executable = QCoreApplication::applicationFilePath();
    // Both captures are copies, since the call comes after this function has returned. The
    // callback does not return to its caller: it runs the event loop itself and then ends the
    // process, so its bool is never produced.
    options.harness.runConversationEvaluation = [settings, services]() -> bool {
        // Started inside the loop, so that its end can end the loop.
        QTimer::singleShot(0, qApp, [settings, services] { QCoro::connect(evaluate(settings, evaluationWorkspace(services)), qApp, [] {}); });
        const int status = QCoreApplication::exec();
        // _exit() does not flush the C streams, so lines still buffered would be lost without
        // these two calls.
        std::fflush(stdout);
        std::fflush(stderr);
        // The process ends here: none of the normal start-up or shut-down runs.
        ::_exit(status);
    };
}

} // namespace

void HarnessLaunch::fill(OrvaneApp::Options& options, const PlatformServices& services)
{
    // The order carries no dependency, as each filler sets its own callbacks. Arguments that ask
    // for several runs get several filled in, and whoever calls them settles which goes first.
    fillConversationEvaluation(options, services);
    fillVoiceRegression(options, services);
    fillScreenCaptureRegression(options, services);
    fillAudioStartupBenchmark(options, services);
}
