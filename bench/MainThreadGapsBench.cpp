// The longest gap of the main thread's event loop while the program looks at the
// application in front, on a private accessibility bus where one application never answers
// (each of its calls waits for its deadline, as on a Wayland desktop with a frozen program):
// - WaylandDictationDelivery: a dictation's start (its target captured), the read ahead at
//   its stop, the paste through a clipboard that cannot tell reads (Wayland's) and its check;
// - ChatComposerClick: a click on the chat panel's composer, which remembers the
//   application that was in front, until that look has ended;
// - TypedReply: a typed reply bringing its target to the front, the desktop answering the
//   activation 300 ms late, until the target is seen there.
// Counters: "longest_gap_ms" (the longest of all iterations), "p50_gap_ms" and "silent_calls"
// (the first look asks every application; later ones ask the one in front last first).
// Target: longest gap at most 16 ms (one frame).
#include "assistant/reply/ReplyTargetServices.h"
#include "chat/panel/ChatPanelController.h"
#include "chat/panel/ChatPanelWindow.h"
#include "platform/wayland/WaylandRunningApplications.h"
#include "support/AccessibilityBusPeers.h"
#include "support/AwaitTask.h"
#include "support/MainThreadPing.h"
#include "support/ManualMainTimers.h"
#include "support/TempDataRoot.h"

#include "BenchMain.h"
#include "BenchWaiting.h"
#include "ChatPanelParts.h"
#include "InserterDesktop.h"

#include <benchmark/benchmark.h>

#include <QCoro/QCoroTask>

#include <atomic>
#include <memory>
#include <vector>

namespace {

constexpr int iterationDeadlineMs = 30'000;

void reportGaps(benchmark::State& state, const std::vector<double>& gaps, const StallingAccessibilityBus& bus)
{
    if (gaps.empty())
        return;
    state.counters["longest_gap_ms"] = *std::max_element(gaps.begin(), gaps.end());
    state.counters["p50_gap_ms"] = percentile(gaps, 0.5);
    // The calls that waited for their deadline: the looks did ask the silent application.
    state.counters["silent_calls"] = bus.silentCalls();
}

// Runs `task` to its end in the event loop; false when it did not end in time.
template <typename T>
bool finish(QCoro::Task<T> task)
{
    bool done = false;
    QObject context;
    QCoro::connect(std::move(task), &context, [&done](auto&&...) { done = true; });
    return spinUntil([&done] { return done; }, iterationDeadlineMs);
}

// The front-application looks of `inner`, the asynchronous ones counted as they end.
class CountedLooks final : public RunningApplications {
public:
    explicit CountedLooks(std::shared_ptr<RunningApplications> inner)
        : m_inner(std::move(inner))
    {
    }
    std::optional<RunningApplication> frontmost() override { return m_inner->frontmost(); }
    std::optional<qint64> frontmostProcessIdentifier() override { return m_inner->frontmostProcessIdentifier(); }
    bool isFrontmost(qint64 processIdentifier) override { return m_inner->isFrontmost(processIdentifier); }
    QCoro::Task<std::optional<RunningApplication>> frontmostAsync() override
    {
        return counted(m_inner->frontmostAsync(), m_ended);
    }
    QCoro::Task<std::optional<qint64>> frontmostProcessIdentifierAsync() override
    {
        return counted(m_inner->frontmostProcessIdentifierAsync(), m_ended);
    }
    QCoro::Task<bool> isFrontmostAsync(qint64 processIdentifier) override
    {
        return counted(m_inner->isFrontmostAsync(processIdentifier), m_ended);
    }
    QCoro::Task<std::optional<RunningApplication>> applicationAsync(qint64 processIdentifier) override
    {
        return counted(m_inner->applicationAsync(processIdentifier), m_ended);
    }
    bool asksOtherApplications() const override { return m_inner->asksOtherApplications(); }
    std::optional<RunningApplication> application(qint64 processIdentifier) override
    {
        return m_inner->application(processIdentifier);
    }
    bool isTerminated(const RunningApplication& application) override { return m_inner->isTerminated(application); }
    qint64 currentProcessIdentifier() const override { return m_inner->currentProcessIdentifier(); }

    int ended() const { return m_ended->load(); }

private:
    template <typename T>
    static QCoro::Task<T> counted(QCoro::Task<T> looking, std::shared_ptr<std::atomic<int>> ended)
    {
        T answer = co_await std::move(looking);
        ++*ended;
        co_return answer;
    }

    std::shared_ptr<RunningApplications> m_inner;
    std::shared_ptr<std::atomic<int>> m_ended = std::make_shared<std::atomic<int>>(0);
};

// A private accessibility bus whose registry lists one application that never answers,
// in a data folder of its own.
struct SilentDesktop {
    TempDataRoot root;
    StallingAccessibilityBus bus {root.path()};
};

// None, and the bench skipped, when the bus cannot start.
std::unique_ptr<SilentDesktop> silentDesktop(benchmark::State& state)
{
    auto desktop = std::make_unique<SilentDesktop>();
    if (desktop->bus.isUp())
        return desktop;
    state.SkipWithError("dbus-daemon is missing");
    return nullptr;
}

} // namespace

static void BM_WaylandDictationDelivery(benchmark::State& state)
{
    namespace AX = AccessibilityAttribute;
    const std::unique_ptr<SilentDesktop> silent = silentDesktop(state);
    if (!silent)
        return;
    StallingAccessibilityBus& bus = silent->bus;
    bus.setFrontActive(true);
    const std::shared_ptr<WaylandRunningApplications> applications = bus.reader(silentApplicationDeadline);
    InserterDesktop::Desktop desktop(StallingAccessibilityBus::applicationsProcess());
    InserterDesktop::UncountedPasteboard waylandClipboard(desktop.pasteboard);
    desktop.useClipboardFace(&waylandClipboard);
    desktop.answerFrontQuestionsWith(applications.get());
    desktop.inserter->startTrackingUserFocus();
    std::vector<double> gaps;
    for (auto _ : state) {
        desktop.completions.clear();
        desktop.accessibility.set(desktop.field, AX::value, QStringLiteral("ab"));
        desktop.accessibility.set(desktop.field, AX::selectedTextRange, AccessibleTextRange {2, 0});
        MainThreadPing ping;
        if (!finish(desktop.inserter->captureTargetApp(std::nullopt, false))) {
            state.SkipWithError("the target was never captured");
            break;
        }
        desktop.inserter->prepareInsertion();
        desktop.insert(QStringLiteral("go"));
        if (!spinUntil([&] { return desktop.finished(); }, iterationDeadlineMs)) {
            state.SkipWithError("the paste never ended");
            break;
        }
        gaps.push_back(double(ping.longestGapMs()));
        if (desktop.fieldValue() != QStringLiteral("abgo")) {
            state.SkipWithError("the text did not land");
            break;
        }
    }
    reportGaps(state, gaps, bus);
    desktop.inserter.reset();
}
BENCHMARK(BM_WaylandDictationDelivery)->Unit(benchmark::kMillisecond)->Iterations(5);

static void BM_ChatComposerClick(benchmark::State& state)
{
    const std::unique_ptr<SilentDesktop> silent = silentDesktop(state);
    if (!silent)
        return;
    StallingAccessibilityBus& bus = silent->bus;
    bus.setFrontActive(true);
    auto armed = std::make_shared<std::atomic<bool>>(false);
    const auto applications = std::make_shared<CountedLooks>(bus.reader(silentApplicationDeadline, armed));
    const std::unique_ptr<AssistantStore> store = benchStore(silent->root);
    ManualMainTimers timers;
    ChatPanelController panel({.screens = oneScreen(), .timers = &timers, .applications = applications});
    panel.show(*store);
    // The panel's first activation is not what is measured.
    panel.focusPanelInput(QStringLiteral("composerClick"));
    if (!spinUntil([&] { return panel.panel()->isActiveWindow() && applications->ended() >= 1; }, iterationDeadlineMs)) {
        state.SkipWithError("the panel never became active");
        return;
    }
    timers.advance(std::chrono::milliseconds(0));
    *armed = true;
    std::vector<double> gaps;
    for (auto _ : state) {
        const int before = applications->ended();
        MainThreadPing ping;
        // The text view's press and the panel's: a click asks twice.
        panel.focusPanelInput(QStringLiteral("composerTextViewMouseDown"));
        panel.focusPanelInput(QStringLiteral("composerClick"));
        timers.advance(std::chrono::milliseconds(0));
        if (!spinUntil([&] { return applications->ended() > before; }, iterationDeadlineMs)) {
            state.SkipWithError("the click's look never ended");
            break;
        }
        gaps.push_back(double(ping.longestGapMs()));
    }
    if (!panel.lastExternalApplicationBeforePanelFocus())
        state.SkipWithError("the application in front was not remembered");
    reportGaps(state, gaps, bus);
}
BENCHMARK(BM_ChatComposerClick)->Unit(benchmark::kMillisecond)->Iterations(5);

static void BM_TypedReply(benchmark::State& state)
{
    const std::unique_ptr<SilentDesktop> silent = silentDesktop(state);
    if (!silent)
        return;
    StallingAccessibilityBus& bus = silent->bus;
    const std::shared_ptr<WaylandRunningApplications> applications = bus.reader(silentApplicationDeadline);
    const std::optional<RunningApplication> target = applications->application(StallingAccessibilityBus::applicationsProcess());
    if (!target) {
        state.SkipWithError("the target application is not described");
        return;
    }
    QObject context;
    const std::function<QCoro::Task<bool>(RunningApplication)> activate = [&](RunningApplication) {
        QTimer::singleShot(300, &context, [&bus] { bus.setFrontActive(true); });
        return readyTask(true);
    };
    std::vector<double> gaps;
    for (auto _ : state) {
        bus.setFrontActive(false);
        MainThreadPing ping;
        bool front = false;
        QCoro::connect(ReplyTargetServices::bringToFront(applications, activate, {}, *target), &context,
                       [&front](bool inFront) { front = inFront; });
        if (!spinUntil([&] { return front; }, iterationDeadlineMs)) {
            state.SkipWithError("the target never came to the front");
            break;
        }
        gaps.push_back(double(ping.longestGapMs()));
    }
    reportGaps(state, gaps, bus);
}
BENCHMARK(BM_TypedReply)->Unit(benchmark::kMillisecond)->Iterations(5);

int main(int argc, char** argv)
{
    return runWidgetBenchmarks(argc, argv);
}
