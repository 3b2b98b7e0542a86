/*
 * Times the voice flow from the second hot key action to the moment the scripted inserter records
 * an insertion. The flow runs with a real store and HUD controller, while the recorder, the
 * inserter and the polishing model are scripted to answer without delay. Everything shares the
 * main thread's event loop, so the bench has to pump events for the flow to advance. Each
 * iteration scripts its transcript and insertion result, starts, waits for the preparation, stops,
 * and lets the completion end before the next one begins.
 */
#include "../tests/app/VoiceFlowFakes.h"

#include "voice/AppHotKeyActionRouter.h"
#include "voice/VoiceInputFlow.h"
#include "configuration/FeatureSwitchOverride.h"
#include "configuration/ZenuCloudSnapshotStore.h"
#include "diagnostics/AppLogger.h"
#include "hud/VoiceHUDController.h"
#include "hud/VoiceHUDPanel.h"
#include "llm/polishing/TranslationPreferences.h"
#include "llm/polishing/VoiceTranscriptPolishing.h"
#include "platform/Clock.h"
#include "platform/PrivateFiles.h"
#include "platform/simulated/SimulatedAudioCueSink.h"
#include "platform/simulated/input/SimulatedPointerScreens.h"
#include "store/AssistantStore.h"
#include "support/LoopbackHttpServer.h"
#include "support/TempDataRoot.h"

#include "BenchMain.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>

#include <chrono>

namespace {

// Builds the payload of one streamed reply event: "a" becomes
// {"choices":[{"delta":{"content":"a"}}]}. The compact form keeps it on one line, as a line break
// would split the event's data.
QByteArray chunk(const QString& content)
{
    const QJsonObject choice {{"delta", QJsonObject {{"content", content}}}};
    return QJsonDocument(QJsonObject {{"choices", QJsonArray {choice}}}).toJson(QJsonDocument::Compact);
}

// Pumps the event loop until the condition holds, or returns false once the limit has passed. The
// condition is tested before the clock, so one that already holds succeeds without any event being
// processed.
bool spinUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > limit.count())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    }
    return true;
}

} // namespace

// From the stop tap's action to the paste being dispatched: the completion with a
// transcript at once, the polish from a loopback model that answers at once, and an
// inserter that dispatches at once, so only the flow's own work is measured. Budget:
// 30 ms at the 95th percentile.
static void BM_StopTapToPasteDispatched(benchmark::State& state)
{
    // Built anew on each call of the benchmark function, so no repetition inherits the store,
    // settings or preparation cache of another.
    TempDataRoot root;
    LoopbackHttpServer model;
    PrivateFiles::ensureFolder(root.orvaneFolder());
    PrivateFiles::writeAtomically(root.orvaneFolder() + QStringLiteral("/openai-api-key.txt"), "sk-local");
    PrivateFiles::writeAtomically(root.orvaneFolder() + QStringLiteral("/openai-base-url.txt"), model.baseUrl().toUtf8());
    // Argument 1: polished by the loopback model; 0: polishing off.
    VoiceTranscriptPolishingOverride.set(*root.services().userDefaults, state.range(0) == 1);
    VoiceTranscriptPolishingAutoDecisionOverride.set(*root.services().userDefaults, false);
    // One default reply serves every request, so the iterations need not queue their own.
    model.setDefaultReply(LoopbackHttpReply::sse({chunk(QStringLiteral("请把文件发给我。")), "[DONE]"}));

    ZenuCloudSnapshotStore cloud;
    AssistantStore::Collaborators collaborators;
    collaborators.platform = root.services();
    AssistantStore store(std::move(collaborators), root.orvaneFolder() + QStringLiteral("/store.json"));
    VoiceHUDController hud({.clock = &Clock::system(),
                            .audioCues = std::make_shared<SimulatedAudioCueSink>(),
                            .screens = std::make_shared<SimulatedPointerScreens>()});
    hud.prepare();
    ScriptedFlowCollaborators parts(root.services(), Clock::system());
    ScriptedRecorder& recorder = parts.recorder;
    ScriptedInserter& inserter = parts.inserter;
    TranslationPreferences translation(root.services().userDefaults);
    QNetworkAccessManager network;
    PolishingPreparationCache cache;

    VoiceInputFlowServices services;
    // Filled first, so that the assignments below stand over whatever this call put in the same
    // fields.
    parts.fill(services);
    services.store = &store;
    services.hud = &hud;
    services.translation = &translation;
    services.isSignedIn = [] { return true; };
    services.showMainWindow = [](const QString&) {};
    services.configuration = AppConfiguration(root.services(), ZenuConfigurationContext(cloud));
    services.clock = &Clock::system();
    services.network = &network;
    services.preparationCache = &cache;
    // The flow is given plain pointers to the store, HUD, network and cache. They are declared
    // above it and so are destroyed after it; keep that order.
    VoiceInputFlow flow(std::move(services));
    AppHotKeyActionRouter router(Clock::system(), AppLogger::shared());
    flow.attach(router);

    for (auto _ : state) {
        recorder.said(QStringLiteral("请把文件发给我"));
        inserter.firstResults.push_back(TargetInsertionResult::dispatchedTo(QStringLiteral("A")));
        // The list grows over the iterations, so a new insertion is seen by comparing with this
        // count, not with a fixed number.
        const qsizetype before = inserter.inserted.size();
        flow.handleHotKey(HotKeyAction::voiceInput, QDateTime::currentDateTimeUtc(), std::nullopt);
        // While the user speaks, the start's warm-up finishes.
        spinUntil([&] { return cache.snapshot().has_value(); }, std::chrono::seconds(2));
        // Started after the warm-up wait, whose result is ignored: if the cache is still empty
        // after 2 s, the stop tap follows anyway and the wait stays out of the figure.
        QElapsedTimer timer;
        timer.start();
        flow.handleHotKey(HotKeyAction::voiceInput, QDateTime::currentDateTimeUtc(), std::nullopt);
        if (!spinUntil([&] { return inserter.inserted.size() > before; }, std::chrono::seconds(10))) {
            state.SkipWithError("the paste was never dispatched");
            break;
        }
        // Manual time is given in seconds: 12,000,000 ns become 0.012, shown as 12 ms. It is taken
        // before the wait below, which keeps the rest of this completion out of the next
        // iteration.
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
        spinUntil([&] { return flow.runningCompletions() == 0; }, std::chrono::seconds(10));
    }
}
// The statistic gets one value per repetition, the mean of its iterations. With 20 repetitions the
// index is 0.95 * 20 = 19, the last of the sorted values, so p95 here is the slowest repetition.
BENCHMARK(BM_StopTapToPasteDispatched)
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(20)
    ->ComputeStatistics("p95", [](const std::vector<double>& values) {
        std::vector<double> sorted = values;
        std::sort(sorted.begin(), sorted.end());
        return sorted[std::min(sorted.size() - 1, size_t(0.95 * double(sorted.size())))];
    });

int main(int argc, char** argv)
{
    return runWidgetBenchmarks(argc, argv);
}
