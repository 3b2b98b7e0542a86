// From a hot-key press to `onAction` on the main thread (and from an Fn press to the early
// microphone start), reporting p50 and p99. Target: p99 at most 5 ms.
#include "diagnostics/AppLogger.h"
#include "diagnostics/DebugLog.h"
#include "hotkeys/HotKeyAudioPreparationRelay.h"
#include "hotkeys/HotKeyDiagnosticLog.h"
#include "hotkeys/HotKeyManager.h"
#include "platform/simulated/SimulatedClock.h"
#include "platform/simulated/input/SimulatedHotKeyRegistrar.h"
#include "platform/simulated/input/SimulatedKeyboardEventTaps.h"
#include "platform/simulated/input/SimulatedKeyStateReader.h"
#include "platform/simulated/SimulatedUserDefaults.h"
#include "platform/linux/x11/X11HotKeyRegistrar.h"
#include "platform/linux/x11/X11KeyStateReader.h"
#include "platform/linux/x11/X11KeyboardEventTaps.h"
#include "platform/linux/x11/XcbConnection.h"
#include "support/X11TestSession.h"
#include "hotkeys/FarApartClock.h"
#include "hotkeys/XvfbKeyboard.h"
#include "BenchWaiting.h"

#include <xcb/xtest.h>

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <QTimer>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <cstdio>
#include <vector>

namespace {

void reportLatencies(benchmark::State& state, const std::vector<double>& latencies)
{
    state.counters["p50_ms"] = percentile(latencies, 0.5);
    state.counters["p99_ms"] = percentile(latencies, 0.99);
}

// A manager counting its actions; diagnostic logging is off.
struct ManagerUnderTest {
    SimulatedUserDefaults defaults;
    std::FILE* sink = std::fopen("/dev/null", "w");
    QTemporaryDir folder;
    DebugLog debugLog {folder.path()};
    AppLogger logger {debugLog, sink};
    HotKeyDiagnosticLog log {logger};
    HotKeyAudioPreparationRelay relay;
    std::unique_ptr<HotKeyManager> manager;
    int fired = 0;
    std::vector<double> latencies;
    // The relay's start callback, on whichever thread calls it.
    std::mutex startLock;
    std::condition_variable started;
    int starts = 0;
    QElapsedTimer sincePress;
    double startedAfterMs = 0;

    // One voice binding, a system hot key.
    ManagerUnderTest(HotKeyRegistrar& registrar, KeyStateReader& keys, Clock& clock, const HotKeyBinding& binding)
    {
        manager = std::make_unique<HotKeyManager>(HotKeyManager::Collaborators {defaults, registrar, keys, clock, log, relay});
        manager->setBinding(binding, HotKeyAction::voiceInput, 0);
        install();
    }
    // The default Fn bindings through these key taps.
    ManagerUnderTest(HotKeyRegistrar& registrar, KeyStateReader& keys, Clock& clock, KeyboardEventTaps& taps,
                     int statePollIntervalMs)
    {
        HotKeyManager::Collaborators collaborators {defaults, registrar, keys, clock, log, relay};
        collaborators.eventTaps = &taps;
        collaborators.functionStatePollIntervalMs = statePollIntervalMs;
        manager = std::make_unique<HotKeyManager>(collaborators);
        install();
    }
    ~ManagerUnderTest()
    {
        manager.reset();
        log.flush();
        std::fclose(sink);
    }
    void install()
    {
        manager->install([this](HotKeyAction, const QDateTime&, std::optional<FunctionHotKeyContext>) { ++fired; });
        relay.attach(
            [this](const QDateTime&) {
                std::lock_guard lock(startLock);
                startedAfterMs = double(sincePress.nsecsElapsed()) / 1e6;
                ++starts;
                started.notify_all();
            },
            [] {}, [] {});
    }
    // Sleeps in the event loop, as the program's main thread does, until an action after
    // the first `before` arrives or the deadline passes.
    void waitForAction(int before)
    {
        QTimer deadline;
        deadline.setSingleShot(true);
        deadline.start(5000);
        while (fired == before && deadline.isActive())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    // Times `press` until the action arrives on this (the main) thread.
    template <typename Press>
    void measure(Press&& press)
    {
        const int before = fired;
        QElapsedTimer timer;
        timer.start();
        press();
        waitForAction(before);
        latencies.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    // Times `press` until the relay's start callback runs.
    template <typename Press>
    void measurePreparation(Press&& press)
    {
        std::unique_lock lock(startLock);
        const int before = starts;
        sincePress.start();
        lock.unlock();
        press();
        lock.lock();
        const bool arrived = started.wait_for(lock, std::chrono::seconds(5), [&] { return starts != before; });
        latencies.push_back(arrived ? startedAfterMs : 5000.0);
    }
};

// Events of a scripted keyboard, straight into the manager's tap callback.
struct ScriptedKeyboard {
    SimulatedKeyboardEventTaps& taps;
    SimulatedKeyStateReader& keys;
    SimulatedClock& clock;
    std::uint64_t timestamp = 0;

    void key(std::uint32_t keyCode, bool down)
    {
        keys.setKeyDown(keyCode, down);
        clock.advance(std::chrono::milliseconds(10));
        timestamp += 10'000'000;
        const bool modifier = KeyStateReader::flagForKey(keyCode) != 0;
        const std::uint32_t type =
            modifier ? KeyboardEvent::flagsChanged : (down ? KeyboardEvent::keyDown : KeyboardEvent::keyUp);
        taps.deliver(KeyboardEventLayer::hardware, KeyboardEvent {type, keyCode, keys.functionFlags(), timestamp, false, 0});
    }
};

constexpr std::uint32_t fnPosition = 63, spacePosition = 49;
// Right Ctrl, the default Fn key, and Space on Xvfb's keyboard.
constexpr xcb_keycode_t fnNative = 105, spaceNative = 65;

void SimulatedPressToAction(benchmark::State& state)
{
    SimulatedHotKeyRegistrar registrar;
    SimulatedKeyStateReader keys;
    FarApartClock clock;
    ManagerUnderTest rig(registrar, keys, clock, {40, 0x800, QStringLiteral("k")});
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
    FarApartClock clock;
    ManagerUnderTest rig(registrar, keys, clock, {40, 0x1800, QStringLiteral("k")});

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

// A scripted Fn press to the relay's start callback (the early microphone start), and
// Space with Fn held to `onAction`.
void SimulatedFnPressToPreparation(benchmark::State& state)
{
    SimulatedHotKeyRegistrar registrar;
    SimulatedKeyStateReader keys;
    SimulatedClock clock;
    SimulatedKeyboardEventTaps taps;
    ManagerUnderTest rig(registrar, keys, clock, taps, 0);
    ScriptedKeyboard keyboard {taps, keys, clock};
    for (auto _ : state) {
        rig.measurePreparation([&] { keyboard.key(fnPosition, true); });
        const int before = rig.fired;
        keyboard.key(fnPosition, false);
        rig.waitForAction(before);
        clock.advance(std::chrono::seconds(1));
    }
    reportLatencies(state, rig.latencies);
}
BENCHMARK(SimulatedFnPressToPreparation)->Iterations(2000);

void SimulatedFnSpaceToAction(benchmark::State& state)
{
    SimulatedHotKeyRegistrar registrar;
    SimulatedKeyStateReader keys;
    SimulatedClock clock;
    SimulatedKeyboardEventTaps taps;
    ManagerUnderTest rig(registrar, keys, clock, taps, 0);
    ScriptedKeyboard keyboard {taps, keys, clock};
    for (auto _ : state) {
        keyboard.key(fnPosition, true);
        rig.measure([&] { keyboard.key(spacePosition, true); });
        keyboard.key(spacePosition, false);
        keyboard.key(fnPosition, false);
        QCoreApplication::processEvents();
        clock.advance(std::chrono::seconds(1));
    }
    reportLatencies(state, rig.latencies);
}
BENCHMARK(SimulatedFnSpaceToAction)->Iterations(2000);

// The same from key events of Xvfb's keyboard device, through the X11 key taps (the grab
// of the Fn key and XInput raw events) on their own thread.
struct X11FnRig {
    X11TestSession session {X11TestSession::Options {.sessionBus = false}};
    QString error;
    QByteArray display;
    std::unique_ptr<X11KeyboardEventTaps> taps;
    std::unique_ptr<X11KeyStateReader> keys;
    SimulatedHotKeyRegistrar registrar;
    std::unique_ptr<ManagerUnderTest> rig;
    std::unique_ptr<XvfbKeyboard> keyboard;

    // False with `error` set when the taps do not start.
    bool start()
    {
        if (!session.start(&error))
            return false;
        display = session.display().toLocal8Bit();
        taps = std::make_unique<X11KeyboardEventTaps>(QString(), display);
        keys = std::make_unique<X11KeyStateReader>(QString(), display);
        keyboard = std::make_unique<XvfbKeyboard>(display);
        if (!taps->isTrusted() || !keyboard->hasDevice()) {
            error = QStringLiteral("no key taps: ") + taps->unavailableReason();
            return false;
        }
        rig = std::make_unique<ManagerUnderTest>(registrar, *keys, Clock::system(), *taps, 20);
        QTimer deadline;
        deadline.setSingleShot(true);
        deadline.start(10000);
        while (!rig->manager->diagnosticsSnapshot().hardwareTapEnabled && deadline.isActive())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        if (!rig->manager->diagnosticsSnapshot().hardwareTapEnabled) {
            error = QStringLiteral("the Fn key could not be grabbed");
            return false;
        }
        return true;
    }
    // Lets the taps see the last release apart from the next press.
    void pause() { QThread::msleep(3); }
};

void X11FnPressToPreparation(benchmark::State& state)
{
    X11FnRig x;
    if (!x.start()) {
        state.SkipWithError(qPrintable(x.error));
        return;
    }
    for (auto _ : state) {
        x.rig->measurePreparation([&] { x.keyboard->send(fnNative, true); });
        const int before = x.rig->fired;
        x.keyboard->key(fnNative, false);
        x.rig->waitForAction(before);
        x.pause();
    }
    reportLatencies(state, x.rig->latencies);
}
BENCHMARK(X11FnPressToPreparation)->Iterations(300);

void X11FnSpaceToAction(benchmark::State& state)
{
    X11FnRig x;
    if (!x.start()) {
        state.SkipWithError(qPrintable(x.error));
        return;
    }
    for (auto _ : state) {
        x.keyboard->key(fnNative, true);
        x.rig->measure([&] { x.keyboard->send(spaceNative, true); });
        x.keyboard->key(spaceNative, false);
        x.keyboard->key(fnNative, false);
        x.pause();
    }
    reportLatencies(state, x.rig->latencies);
}
BENCHMARK(X11FnSpaceToAction)->Iterations(300);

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
