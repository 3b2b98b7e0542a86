// The longest gap of the main thread's event loop while the program looks at the
// application in front, on a private accessibility bus where one application never answers
// (each of its calls waits for its deadline, as on a Wayland desktop with a frozen program):
// - WaylandDictationDelivery: a dictation's start (its target captured), the read ahead at
//   its stop, the paste through a clipboard that cannot tell reads (Wayland's) and its check;
// - ChatComposerClick: a click on the chat panel's composer, which remembers the
//   application that was in front, until that look has ended;
// - TypedReply: a typed reply bringing its target to the front, the desktop answering the
//   activation 300 ms late, until the target is seen there;
// - SlowPasteKeysAndTrustRead: a dictation's paste (simulated desktop) whose keys and trust
//   reads take 300 ms each; with accessibility on (0) the text lands, with it off (1) the
//   paste is refused and the prompt asked for, until that has been;
// - WaylandPasteAfterPortalRestart: a dictation's paste through the RemoteDesktop portal (a
//   fake one on a private bus) right after the portal restarted: the paste waits for the new
//   session, started 300 ms late, and each key call is answered 75 ms late.
// Counters: "longest_gap_ms" (the longest of all iterations), "p50_gap_ms" and "silent_calls"
// (the first look asks every application; later ones ask the one in front last first).
// Target: longest gap at most 16 ms (one frame).
#include "assistant/reply/ReplyTargetServices.h"
#include "chat/panel/ChatPanelController.h"
#include "chat/panel/ChatPanelWindow.h"
#include "platform/wayland/WaylandRunningApplications.h"
#include "platform/AccessibilityCalls.h"
#include "platform/wayland/PortalSyntheticKeys.h"
#include "support/AccessibilityBusPeers.h"
#include "support/AwaitTask.h"
#include "support/FakeDesktopPortal.h"
#include "support/MainThreadPing.h"
#include "support/ManualMainTimers.h"
#include "support/PrivateBus.h"
#include "support/TempDataRoot.h"

#include "BenchMain.h"
#include "BenchWaiting.h"
#include "ChatPanelParts.h"
#include "InserterDesktop.h"

#include <benchmark/benchmark.h>

#include <QCoro/QCoroTask>
#include <QDBusConnection>
#include <QThread>
#include <QUuid>

#include <atomic>
#include <memory>
#include <vector>

namespace {

constexpr int iterationDeadlineMs = 30'000;

void reportGaps(benchmark::State& state, const std::vector<double>& gaps)
{
    if (gaps.empty())
        return;
    state.counters["longest_gap_ms"] = *std::max_element(gaps.begin(), gaps.end());
    state.counters["p50_gap_ms"] = percentile(gaps, 0.5);
}

void reportGaps(benchmark::State& state, const std::vector<double>& gaps, const StallingAccessibilityBus& bus)
{
    if (gaps.empty())
        return;
    reportGaps(state, gaps);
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

// The field back to "ab" with the caret at its end, and no results yet.
void freshField(InserterDesktop::Desktop& desktop)
{
    namespace AX = AccessibilityAttribute;
    desktop.completions.clear();
    desktop.accessibility.set(desktop.field, AX::value, QStringLiteral("ab"));
    desktop.accessibility.set(desktop.field, AX::selectedTextRange, AccessibleTextRange {2, 0});
}

// Inserts "go" and waits for its end, then notes the longest gap since `ping` started; false
// (the bench skipped) when the paste never ended or its text did not land.
bool pasteGo(benchmark::State& state, InserterDesktop::Desktop& desktop, const MainThreadPing& ping, std::vector<double>& gaps)
{
    desktop.insert(QStringLiteral("go"));
    if (!spinUntil([&] { return desktop.finished(); }, iterationDeadlineMs)) {
        state.SkipWithError("the paste never ended");
        return false;
    }
    gaps.push_back(double(ping.longestGapMs()));
    if (desktop.fieldValue() != QStringLiteral("abgo")) {
        state.SkipWithError("the text did not land");
        return false;
    }
    return true;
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
    desktop.inserter->target().startTrackingUserFocus();
    std::vector<double> gaps;
    for (auto _ : state) {
        freshField(desktop);
        MainThreadPing ping;
        if (!finish(desktop.inserter->target().captureTargetApp(std::nullopt, false))) {
            state.SkipWithError("the target was never captured");
            break;
        }
        desktop.inserter->prepareInsertion();
        if (!pasteGo(state, desktop, ping, gaps))
            break;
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

static void BM_SlowPasteKeysAndTrustRead(benchmark::State& state)
{
    const bool trusted = state.range(0) == 0;
    InserterDesktop::Desktop desktop;
    desktop.keys.setDelay(std::chrono::milliseconds(300));
    desktop.accessibility.setTrustDelay(std::chrono::milliseconds(300));
    desktop.accessibility.setTrusted(trusted);
    std::vector<double> gaps;
    for (auto _ : state) {
        // A new inserter each time: the prompt is asked for once per run.
        desktop.rebuild();
        freshField(desktop);
        const int prompts = desktop.accessibility.trustRequests();
        MainThreadPing ping;
        desktop.insert(QStringLiteral("go"));
        const bool ended = spinUntil([&] {
            return desktop.finished() && (trusted || desktop.accessibility.trustRequests() > prompts)
                && AccessibilityCalls::pool().activeThreadCount() == 0;
        }, iterationDeadlineMs);
        if (!ended) {
            state.SkipWithError("the paste never ended");
            break;
        }
        gaps.push_back(double(ping.longestGapMs()));
        if (trusted ? desktop.fieldValue() != QStringLiteral("abgo")
                    : desktop.completions.last().kind != TargetInsertionResult::Kind::missingAccessibility) {
            state.SkipWithError("the paste did not end as it should");
            break;
        }
    }
    reportGaps(state, gaps);
    desktop.inserter.reset();
}
BENCHMARK(BM_SlowPasteKeysAndTrustRead)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(5);

namespace {

// Types the clipboard into the desktop's field as the portal takes the paste's V, on the
// main thread.
class FieldTypist final : public FakeDesktopPortal::Extension {
public:
    FieldTypist(QObject& mainThread, InserterDesktop::Desktop& desktop)
        : m_mainThread(mainThread)
        , m_desktop(desktop)
    {
    }
    bool handle(const QDBusMessage&, const QDBusConnection&) override { return false; }
    void started(const QString&, const QString&, QVariantMap&) override { }
    void key(const QString&, int code, uint pressed) override
    {
        constexpr int keyV = 47;
        if (code == keyV && pressed == 1)
            QMetaObject::invokeMethod(&m_mainThread, [desktop = &m_desktop] { desktop->pasteIntoField(); }, Qt::QueuedConnection);
    }

private:
    QObject& m_mainThread;
    InserterDesktop::Desktop& m_desktop;
};

} // namespace

static void BM_WaylandPasteAfterPortalRestart(benchmark::State& state)
{
    TempDataRoot root;
    PrivateBus bus(root.path());
    if (bus.address().isEmpty()) {
        state.SkipWithError("dbus-daemon is missing");
        return;
    }
    InserterDesktop::Desktop desktop;
    QObject mainThread;
    FieldTypist typist(mainThread, desktop);
    QThread portalThread;
    auto portal = std::make_unique<FakeDesktopPortal>(bus.address());
    portal->setExtension(&typist);
    portal->delayResponse(QStringLiteral("Start"), std::chrono::milliseconds(300));
    portal->delayKeyAnswers(std::chrono::milliseconds(75));
    portal->moveToThread(&portalThread);
    portalThread.start();
    const QString clientName = QStringLiteral("bench-") + QUuid::createUuid().toString(QUuid::Id128);
    {
        QDBusConnection client = QDBusConnection::connectToBus(bus.address(), clientName);
        PortalSyntheticKeys::Options options;
        options.startDeadline = std::chrono::seconds(5);
        PortalSyntheticKeys keys(client, root.filePath(QStringLiteral("Portal/remote-desktop-token")), nullptr, options);
        desktop.usePasteKeys(&keys);
        std::vector<double> gaps;
        if (!keys.ensureSession(std::chrono::seconds(5)))
            state.SkipWithError("the portal session did not start");
        for (auto _ : state) {
            if (!keys.ensureSession(std::chrono::seconds(0)))
                break;
            freshField(desktop);
            MainThreadPing ping;
            // The portal came back: the session is started anew behind the paste.
            keys.sessionLost();
            if (!pasteGo(state, desktop, ping, gaps))
                break;
        }
        reportGaps(state, gaps);
        desktop.inserter.reset();
    }
    QDBusConnection::disconnectFromBus(clientName);
    QMetaObject::invokeMethod(portal.get(), [&portal] { portal.reset(); }, Qt::BlockingQueuedConnection);
    portalThread.quit();
    portalThread.wait();
}
BENCHMARK(BM_WaylandPasteAfterPortalRestart)->Unit(benchmark::kMillisecond)->Iterations(5);

int main(int argc, char** argv)
{
    return runWidgetBenchmarks(argc, argv);
}
