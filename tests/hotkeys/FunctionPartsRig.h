/*
 * Builds hotkey parts on simulated taps so that tests can send keyboard events through them and
 * read back what they ask for. A tap event enters through the supervisor's handler and goes to
 * onEvent if one is set, otherwise to report(), which hands tap and keymap notices back to the
 * supervisor. The fuller rig points onEvent at the feed, which works on the same lock and
 * supervisor. Two recording hosts keep requests as short strings in call order. The parts hold
 * references to one another, so declaration order and teardown order matter.
 */
#pragma once

#include "HotKeyTestSupport.h"

#include "hotkeys/EventTapSupervisor.h"
#include "hotkeys/FunctionEventFeed.h"
#include "hotkeys/FunctionGestureEngine.h"
#include "hotkeys/HotKeyDiagnostics.h"
#include "hotkeys/HotKeyEarlyMicrophone.h"
#include "hotkeys/HotKeyResumeGate.h"

#include <memory>
#include <mutex>

// Key codes the parts' tests press.
inline constexpr std::uint32_t fnKey = 63, space = 49;

// Writes down what the engine asks of its owner.
struct RecordingHost final : FunctionGestureHost {
    // Entries stand in call order: a voice action fired from source "x" appears as "fire voice x".
    // The context and the press time are not recorded.
    QStringList calls;

    static QString name(HotKeyAction action)
    {
        switch (action) {
        case HotKeyAction::voiceInput: return QStringLiteral("voice");
        case HotKeyAction::assistantVoiceInput: return QStringLiteral("assistant");
        case HotKeyAction::translation: return QStringLiteral("translation");
        case HotKeyAction::partialScreenshot: return QStringLiteral("screenshot");
        }
        return {};
    }
    void triggerFunctionAction(HotKeyAction action, const QString& source, std::optional<FunctionHotKeyContext>) override
    {
        calls.append(QStringLiteral("fire %1 %2").arg(name(action), source));
    }
    void standaloneFunctionDown(HotKeyAction action, const QDateTime&) override { calls.append("down " + name(action)); }
    void standaloneFunctionCancelled(HotKeyAction action, const QString& reason) override
    {
        calls.append(QStringLiteral("cancel %1 %2").arg(name(action), reason));
    }
    void functionKeyNoticed(const QString& keyName) override { calls.append("noticed " + keyName); }
    // Left out of calls, so expected sequences need not list environment reports.
    void logFunctionEnvironment(const QString&, bool) override {}
    std::vector<QString> loggableKeys(const std::set<std::uint32_t>& keys) const override
    {
        // The set is sorted, so the codes come out as decimal text in ascending order: keys 63 and
        // 49 give "49", "63".
        std::vector<QString> texts;
        for (const std::uint32_t key : keys)
            texts.push_back(QString::number(key));
        return texts;
    }
};

// Stands in for the manager where the tap supervisor asks it: writes the calls down and
// answers from its fields.
struct RecordingSupervisorHost final : EventTapSupervisorHost {
    // Not owned. SupervisorRig sets it once the supervisor exists, and removeAllTaps()
    // dereferences it, so a host used without that rig needs it set first.
    EventTapSupervisor* supervisor = nullptr;
    bool needTaps = true;
    bool wanted = true;
    bool paused = false;
    bool held = false;
    QStringList calls;

    bool bindingsNeedTaps() const override { return needTaps; }
    bool tapsWanted() const override { return wanted; }
    bool tapsPaused() const override { return paused; }
    bool keysHeld() const override { return held; }
    void abandonGestureForRebuild() override { calls.append(QStringLiteral("abandon")); }
    void holdUntilReleased() override { calls.append(QStringLiteral("hold")); }
    void layerLost(const QString& reason) override { calls.append("lost " + reason); }
    void removeAllTaps() override
    {
        // Written before the supervisor is touched, so whatever it reports back during the removal
        // lands after this entry.
        calls.append(QStringLiteral("removeAll"));
        supervisor->invalidate();
        supervisor->removeTaps();
    }
    void tapsChanged() override { calls.append(QStringLiteral("changed")); }
};

// A tap supervisor on simulated taps. Its taps deliver to `onEvent`; without one they
// answer `pass` and hand their reports back the way the Fn feed does. The test runs the
// state poll itself.
struct SupervisorRig : HotKeyFakes {
    using Handler = FunctionEventTapSet::Handler;
    SimulatedKeyboardEventTaps taps;
    // One lock shared by the supervisor and the feed. It is recursive, so a thread that already
    // holds it can take it again.
    std::recursive_mutex stateLock;
    RecordingSupervisorHost host;
    Handler onEvent;
    // Declared last so that it is destroyed first, while the taps, lock and host it was given
    // still exist.
    std::unique_ptr<EventTapSupervisor> supervisor;

    explicit SupervisorRig(bool installsSystemEventTaps = true)
    {
        supervisor = std::make_unique<EventTapSupervisor>(EventTapSupervisor::Setup {
            .stateLock = stateLock,
            .clock = clock,
            .log = log,
            .host = host,
            .installsSystemEventTaps = installsSystemEventTaps,
            .eventTaps = &taps,
            .handler = [this](KeyboardEventLayer layer, std::uint64_t context,
                              const KeyboardEvent& event) {
                // onEvent is looked up on each event, so it can be set or replaced after the
                // supervisor was built.
                return onEvent ? onEvent(layer, context, event) : report(layer, context, event);
            },
            .statePollIntervalMs = 0,
            .statePollTick = [] {}});
        host.supervisor = supervisor.get();
    }
    // The handler captures this rig, so recovery and taps are ended before its members go.
    ~SupervisorRig()
    {
        supervisor->stopRecovery();
        supervisor->removeTaps();
    }

    // The layer and context go back to the supervisor as they came, and other event types pass
    // without a call.
    KeyboardEventVerdict report(KeyboardEventLayer layer, std::uint64_t context, const KeyboardEvent& event)
    {
        if (event.type == KeyboardEvent::tapDisabledByTimeout || event.type == KeyboardEvent::tapDisabledByUserInput)
            supervisor->tapDisabled(layer, event.type, context);
        else if (event.type == KeyboardEvent::keymapChanged)
            supervisor->keymapChanged(layer, context);
        return KeyboardEventVerdict::pass;
    }
};

// The parts the manager wires around the Fn engine, on the default bindings: the engine,
// the resume gate, the tap supervisor, the early microphone, the diagnostics and the feed
// between them, into which the taps deliver.
struct FunctionPartsRig : SupervisorRig {
    HotKeyAudioPreparationRelay relay;
    HotKeyBindingStore bindings {defaults, log, false};
    HotKeyTriggerNames names {bindings, registrar, &taps};
    RecordingHost gestureHost;
    FunctionGestureEngine gesture {bindings, names, keys, clock, log, gestureHost};
    HotKeyResumeGate resumeGate {log};
    HotKeyEarlyMicrophone microphone {relay, clock};
    HotKeyDiagnostics diagnostics {nullptr, nullptr, clock, log};
    // Read through a lambda whenever the feed asks, so a test can flip it without rebuilding the
    // feed.
    bool suspended = false;
    std::unique_ptr<FunctionEventFeed> feed;

    FunctionPartsRig()
    {
        feed = std::make_unique<FunctionEventFeed>(FunctionEventFeed::Parts {
            .stateLock = stateLock,
            .keyState = keys,
            .clock = clock,
            .log = log,
            .gesture = gesture,
            .resumeGate = resumeGate,
            .taps = *supervisor,
            .microphone = microphone,
            .diagnostics = diagnostics,
            .suspended = [this] { return suspended; }});
        // Set after the feed is built because the lambda dereferences it.
        onEvent = [this](KeyboardEventLayer layer, std::uint64_t context, const KeyboardEvent& event) {
            return feed->handle(layer, context, event);
        };
        diagnostics.setBoundKeys(bindings.keyCodes());
    }
    // The base destructor makes the same two calls, but it runs after the feed and the other
    // members here are gone. Without this earlier teardown, a tap event arriving in between would
    // reach a destroyed feed through onEvent.
    ~FunctionPartsRig()
    {
        supervisor->stopRecovery();
        supervisor->removeTaps();
    }
};
