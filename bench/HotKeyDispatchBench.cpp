// From a system hot-key press to `onAction` on the main thread, reporting p99.
#include "diagnostics/AppLogger.h"
#include "diagnostics/DebugLog.h"
#include "hotkeys/HotKeyAudioPreparationRelay.h"
#include "hotkeys/HotKeyDiagnosticLog.h"
#include "hotkeys/HotKeyManager.h"
#include "platform/simulated/SimulatedHotKeyRegistrar.h"
#include "platform/simulated/SimulatedKeyStateReader.h"
#include "platform/simulated/SimulatedUserDefaults.h"
#include "platform/linux/X11HotKeyRegistrar.h"
#include "platform/linux/X11KeyStateReader.h"
#include "platform/linux/XcbConnection.h"
#include "support/X11TestSession.h"
#include "hotkeys/FarApartClock.h"

#include <xcb/xtest.h>

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <QTimer>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

namespace {

double percentile(std::vector<double> samples, double fraction)
{
    if (samples.empty())
        return 0;
    std::sort(samples.begin(), samples.end());
    return samples[std::min(samples.size() - 1, static_cast<std::size_t>(double(samples.size()) * fraction))];
}

void reportLatencies(benchmark::State& state, const std::vector<double>& latencies)
{
    state.counters["p50_ms"] = percentile(latencies, 0.5);
    state.counters["p99_ms"] = percentile(latencies, 0.99);
}

// A manager with one voice binding, counting its actions; diagnostic logging is off.
struct ManagerUnderTest {
    SimulatedUserDefaults defaults;
    FarApartClock clock;
    std::FILE* sink = std::fopen("/dev/null", "w");
    QTemporaryDir folder;
    DebugLog debugLog {folder.path()};
    AppLogger logger {debugLog, sink};
    HotKeyDiagnosticLog log {logger};
    HotKeyAudioPreparationRelay relay;
    std::unique_ptr<HotKeyManager> manager;
    int fired = 0;
    std::vector<double> latencies;

    ManagerUnderTest(HotKeyRegistrar& registrar, KeyStateReader& keys, const HotKeyBinding& binding)
    {
        manager = std::make_unique<HotKeyManager>(HotKeyManager::Collaborators {defaults, registrar, keys, clock, log, relay});
        manager->setBinding(binding, HotKeyAction::voiceInput, 0);
        manager->install([this](HotKeyAction, const QDateTime&, std::optional<FunctionHotKeyContext>) { ++fired; });
    }
    ~ManagerUnderTest()
    {
        manager.reset();
        log.flush();
        std::fclose(sink);
    }
    // Times `press` until the action arrives on this (the main) thread.
    template <typename Press>
    void measure(Press&& press)
    {
        const int before = fired;
        QElapsedTimer timer;
        timer.start();
        press();
        // Sleeps in the event loop, as the program's main thread does, until the action or the deadline.
        QTimer deadline;
        deadline.setSingleShot(true);
        deadline.start(5000);
        while (fired == before && deadline.isActive())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        latencies.push_back(timer.nsecsElapsed() / 1e6);
    }
};

void SimulatedPressToAction(benchmark::State& state)
{
    SimulatedHotKeyRegistrar registrar;
    SimulatedKeyStateReader keys;
    ManagerUnderTest rig(registrar, keys, {40, 0x800, QStringLiteral("k")});
    for (auto _ : state)
        rig.measure([&] { registrar.press(40, 0x800); });
    reportLatencies(state, rig.latencies);
}
BENCHMARK(SimulatedPressToAction)->Iterations(2000);

// An XTest key-down of a grabbed combination under Xvfb.
void XTestKeyDownToAction(benchmark::State& state)
{
    X11TestSession session(X11TestSession::Options {.sessionBus = false});
    QString error;
    if (!session.start(&error)) {
        state.SkipWithError(qPrintable(error));
        return;
    }
    const QByteArray display = session.display().toLocal8Bit();
    X11HotKeyRegistrar registrar(QString(), display);
    X11KeyStateReader keys(QString(), display);
    ManagerUnderTest rig(registrar, keys, {40, 0x1800, QStringLiteral("k")});

    const KeyPositions positions = registrar.keyPositions();
    const auto key = [&](std::uint32_t keyCode) { return static_cast<xcb_keycode_t>(positions.nativeKey(keyCode).value_or(0)); };
    XcbConnection x(display);
    const auto fake = [&](std::uint8_t type, xcb_keycode_t code) {
        xcb_test_fake_input(x.get(), type, code, XCB_CURRENT_TIME, x.root(), 0, 0, 0);
        xcb_flush(x.get());
    };
    fake(XCB_KEY_PRESS, key(59));
    fake(XCB_KEY_PRESS, key(58));
    for (auto _ : state) {
        rig.measure([&] { fake(XCB_KEY_PRESS, key(40)); });
        fake(XCB_KEY_RELEASE, key(40));
        x.sync();
        // A press in the same server millisecond as the last release counts as auto-repeat.
        QThread::msleep(3);
    }
    fake(XCB_KEY_RELEASE, key(58));
    fake(XCB_KEY_RELEASE, key(59));
    reportLatencies(state, rig.latencies);
}
BENCHMARK(XTestKeyDownToAction)->Iterations(500);

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
