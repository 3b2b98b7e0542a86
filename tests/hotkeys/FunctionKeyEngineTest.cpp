/*
 * Runs the whole hotkey manager over simulated taps, keys and clock, and checks how events, polls
 * and tap failures turn into fired, cancelled or ignored actions. Anything the first installation
 * must meet, such as failing creations or stored bindings, is set on the rig before start(). After
 * that press() and release() change the key state and send the event, while setKeyDown() alone
 * models a change no tap reported. Repairs and environment lines are produced in the background,
 * so tests wait for their log lines. Callbacks and messages can be posted, so they are flushed
 * before being checked.
 */
#include "HotKeyTestSupport.h"

#include "configuration/L10n.h"
#include "support/WaitUntil.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QRegularExpression>
#include <QSignalSpy>

#include <thread>
#include <utility>

namespace {

using Verdict = KeyboardEventVerdict;
using Layer = KeyboardEventLayer;
constexpr Verdict pass = Verdict::pass;
constexpr Verdict consume = Verdict::consume;

constexpr std::uint32_t fnKey = 63, space = 49, leftShift = 56, command = 55, keyA = 0;
constexpr std::uint64_t fnFlag = EventFlag::secondaryFn;

// Decides by the flag a key carries, not by its code: keyA has code 0 and is still an ordinary
// key. press() and release() pick the event type from this.
bool isModifier(std::uint32_t key)
{
    return KeyStateReader::flagForKey(key) != 0;
}

// Runs the queued calls waiting for any receiver in this thread, without an event loop. Events of
// other types stay queued.
void deliverPosted()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
}

// A manager with simulated taps, installed with the default bindings, and a keyboard:
// press() and release() change the key state and send the event the taps would see.
struct FnRig : ManagerRig {
    QStringList fired; // "title source"
    // One entry for each fired action, in the order fired, so the first index belongs to the first
    // action of a test.
    QList<std::optional<FunctionHotKeyContext>> contexts;
    QStringList cancelled; // "title reason"
    QList<HotKeyAction> standaloneDowns;
    // Runs inside the cancelled callback, where the manager holds its state lock.
    std::function<void()> whileCancelling;
    std::uint64_t timestamp = 5'000'000'000;

    // Creates and installs the manager in one go. The rig keeps ownership; the reference is valid
    // as long as the rig keeps this manager.
    HotKeyManager& start()
    {
        HotKeyManager& m = createWithTaps();
        m.install(
            [this](HotKeyAction action, const QDateTime&, std::optional<FunctionHotKeyContext> context) {
                // Just the context is kept here. Which action fired, and from what source, is read
                // from the log through pressedLines().
                contexts.append(context);
                Q_UNUSED(action);
            },
            {}, [this](HotKeyAction action, const QDateTime&) { standaloneDowns.append(action); },
            [this](HotKeyAction action, const QString& reason) {
                cancelled.append(hotKeyActionTitle(action) + QLatin1Char(' ') + reason);
                // The hook is emptied before it is called, so it runs once even if it leads to
                // another cancellation.
                if (whileCancelling)
                    std::exchange(whileCancelling, {})();
            });
        return m;
    }
    // The flags are those of the simulated keyboard at this moment, so a caller changes the key
    // state first. A test that needs flags the keyboard contradicts sets them on the returned
    // event.
    KeyboardEvent event(std::uint32_t type, std::uint32_t key, bool repeat = false, qint64 pid = 0)
    {
        timestamp += 1'000'000;
        return KeyboardEvent {type, key, keys.functionFlags(), timestamp, repeat, pid};
    }
    // A pid of 0 is an event from the keyboard itself; another value names the process that posted
    // it, which decides which layer handles it.
    Verdict send(std::uint32_t type, std::uint32_t key, Layer layer = Layer::hardware, qint64 pid = 0)
    {
        return taps.deliver(layer, event(type, key, false, pid));
    }
    Verdict press(std::uint32_t key, Layer layer = Layer::hardware)
    {
        keys.setKeyDown(key, true);
        // Modifiers report flagsChanged both ways, and the flags tell down from up; other keys
        // have separate down and up events.
        return send(isModifier(key) ? KeyboardEvent::flagsChanged : KeyboardEvent::keyDown, key, layer);
    }
    Verdict release(std::uint32_t key, Layer layer = Layer::hardware)
    {
        keys.setKeyDown(key, false);
        return send(isModifier(key) ? KeyboardEvent::flagsChanged : KeyboardEvent::keyUp, key, layer);
    }
    Verdict repeat(std::uint32_t key) { return taps.deliver(Layer::hardware, event(KeyboardEvent::keyDown, key, true)); }
    // Ticks of the 20 ms poll, for `ms` of clock time.
    void poll(int ms)
    {
        // The clock moves before each tick, so the first tick comes 20 ms into the call. poll(100)
        // makes five ticks, at 20, 40, 60, 80 and 100 ms; a length that is no multiple of 20 is
        // rounded up.
        for (int elapsed = 0; elapsed < ms; elapsed += 20) {
            clock.advance(std::chrono::milliseconds(20));
            manager->pollFunctionState();
        }
    }
    // Turns each "hotkey pressed" line into "title source". Queued calls are flushed first, so the
    // contexts list is filled too once this returns; some tests call it for that alone.
    QStringList pressedLines()
    {
        deliverPosted();
        QStringList result;
        // The title may hold spaces, as in "AI Assistant", so it is matched up to " source="; the
        // source itself holds none.
        static const QRegularExpression pressed(QStringLiteral("^hotkey pressed action=(.+) source=(\\S+) "));
        for (const QString& line : lines()) {
            if (const auto m = pressed.match(line); m.hasMatch())
                result.append(m.captured(1) + QLatin1Char(' ') + m.captured(2));
        }
        return result;
    }
};

// silentRelease lets a key go in the key state without an event, as if the taps had missed it.
enum class Op { press, release, repeat, silentRelease };
struct Step {
    Op op;
    std::uint32_t key;
    Verdict expected = pass;
};

// Plays the steps in order and compares each verdict. A silent release sends nothing, so its
// expected value is not looked at.
void run(FnRig& rig, const std::vector<Step>& steps)
{
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const Step& step = steps[i];
        SCOPED_TRACE("step " + std::to_string(i));
        switch (step.op) {
        case Op::press: EXPECT_EQ(rig.press(step.key), step.expected); break;
        case Op::release: EXPECT_EQ(rig.release(step.key), step.expected); break;
        case Op::repeat: EXPECT_EQ(rig.repeat(step.key), step.expected); break;
        case Op::silentRelease: rig.keys.setKeyDown(step.key, false); break;
        }
    }
}

} // namespace

TEST(FunctionGesture, RecognisesTapsCombinationsAndWhatSpoilsThem)
{
    struct Case {
        const char* name;
        std::vector<Step> steps;
        QStringList fired;
        QStringList cancelled;
    };
    const QString voice = QStringLiteral("语音转文本");
    // A key pressed after Fn cancels the dictation that Fn had armed before its own action fires.
    // With Space or Shift down before Fn there is nothing to cancel, and that key's release passes
    // because its press did. Verdicts come in pairs: a key consumed on the way down is consumed on
    // the way up.
    const std::vector<Case> cases {
        {"tap", {{Op::press, fnKey, consume}, {Op::release, fnKey, consume}}, {voice + " functionTap.fnUp"}, {}},
        {"Fn + Space",
         {{Op::press, fnKey, consume}, {Op::press, space, consume}, {Op::release, space, consume}, {Op::release, fnKey, consume}},
         {"AI Assistant functionTap.keyDown"}, {voice + " functionCombo"}},
        {"Space held first",
         {{Op::press, space, pass}, {Op::press, fnKey, consume}, {Op::release, space, pass}, {Op::release, fnKey, consume}},
         {"AI Assistant functionTap.keyDown"}, {}},
        {"Fn then Shift, twice",
         {{Op::press, fnKey, consume}, {Op::press, leftShift, consume}, {Op::release, leftShift, consume},
          {Op::press, leftShift, consume}, {Op::release, leftShift, consume}, {Op::release, fnKey, consume}},
         {"翻译 functionTap.fnShift", "翻译 functionTap.fnShift"}, {voice + " functionCombo"}},
        {"Shift then Fn",
         {{Op::press, leftShift, pass}, {Op::press, fnKey, consume}, {Op::release, fnKey, consume}, {Op::release, leftShift, pass}},
         {"翻译 functionTap.fnShift"}, {}},
        {"Fn + Command",
         {{Op::press, fnKey, consume}, {Op::press, command, pass}, {Op::release, command, pass}, {Op::release, fnKey, consume}},
         {}, {voice + " extraModifier"}},
        {"Fn + an unbound letter",
         {{Op::press, fnKey, consume}, {Op::press, keyA, pass}, {Op::release, keyA, pass}, {Op::release, fnKey, consume}},
         {}, {voice + " otherFnCombo"}},
        {"a key without Fn while armed",
         {{Op::press, fnKey, consume}, {Op::silentRelease, fnKey}, {Op::press, keyA, pass}, {Op::release, keyA, pass}},
         {}, {voice + " nonFnKeyDown"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FnRig rig;
        rig.start();
        run(rig, c.steps);
        EXPECT_EQ(rig.pressedLines(), c.fired);
        EXPECT_EQ(rig.cancelled, c.cancelled);
    }
}

TEST(FunctionGesture, AnArmedTapPreparesTheMicrophoneAndAnUnboundFnPasses)
{
    FnRig rig;
    rig.start();
    EXPECT_EQ(rig.press(fnKey), consume);
    // Checked without flushing posted calls: the notice that a tap may follow comes during the
    // press itself, well before the action fires on the release.
    EXPECT_EQ(rig.standaloneDowns, QList<HotKeyAction> {HotKeyAction::voiceInput});
    rig.release(fnKey);
    // Called for its flush: the action callback has to run before the contexts can be counted.
    rig.pressedLines();
    ASSERT_EQ(rig.contexts.size(), 1);
    ASSERT_TRUE(rig.contexts[0].has_value());
    EXPECT_FALSE(rig.contexts[0]->promotesStandalone);

    FnRig unbound;
    HotKeyManager& manager = unbound.start();
    // Moves dictation from Fn to a combination, so Fn alone has nothing to play. Both its press
    // and its release then reach the application, and the log gives the missing binding as the
    // reason once.
    ASSERT_TRUE(manager.setBinding({40, CarbonModifier::option, QStringLiteral("k")}, HotKeyAction::voiceInput, 0));
    EXPECT_EQ(unbound.press(fnKey), pass);
    EXPECT_EQ(unbound.release(fnKey), pass);
    EXPECT_EQ(unbound.linesWith("cancelReason=").size(), 1);
    EXPECT_TRUE(unbound.linesWith("cancelReason=").value(0).endsWith("cancelReason=missingBinding"));
    EXPECT_TRUE(unbound.pressedLines().isEmpty());
}

TEST(FunctionStatePoll, ConfirmsMissedReleasesAfter80Milliseconds)
{
    struct Case {
        const char* name;
        int upMs; // how long the key state shows Fn up before it shows it down again (0: stays up)
        QStringList fired;
        QStringList pollLines;
    };
    // In the blip the release is first seen at 20 ms and is 40 ms old at the last tick before Fn
    // returns, short of the 80 ms, so the wait is cancelled and logged as such. The other case
    // leaves Fn up until the release is confirmed.
    const Case cases[] = {
        {"missed release", 0, {"语音转文本 functionTap.fnUp"}, {"hotkey functionStatePoll releasePending confirmationMs=80"}},
        {"60 ms blip", 60, {},
         {"hotkey functionStatePoll releasePending confirmationMs=80",
          "hotkey functionStatePoll releaseCancelled reason=fnStillDown"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FnRig rig;
        rig.start();
        rig.press(fnKey);
        rig.keys.setKeyDown(fnKey, false);
        if (c.upMs) {
            rig.poll(c.upMs);
            rig.keys.setKeyDown(fnKey, true);
            rig.poll(200);
        } else {
            // First sighting at the first tick; nothing until the tick 80 ms later.
            rig.poll(80);
            EXPECT_TRUE(rig.pressedLines().isEmpty());
            // poll(80) ended 60 ms after the first sighting at 20 ms. This tick, at 100 ms, is the
            // first one 80 ms after it, so the tap plays now.
            rig.poll(20);
        }
        EXPECT_EQ(rig.pressedLines(), c.fired);
        EXPECT_EQ(rig.linesWith("functionStatePoll release"), c.pollLines);
    }
}

TEST(FunctionStatePoll, SleepsOnceNothingIsLeftToRepairAndAnyKeyEventWakesIt)
{
    enum class Do { press, release, silentRelease, poll, suspend, resume, rebuild };
    struct Step {
        Do what;
        // The key is given as 0 in poll steps just to reach the third value; in a press step 0 is
        // the letter A.
        std::uint32_t key = 0;
        bool awake = true; // after the step
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    const std::vector<Case> cases {
        {"idle after install", {{Do::poll, 0, false}}},
        {"Fn tap", {{Do::poll, 0, false}, {Do::press, fnKey}, {Do::poll}, {Do::release, fnKey}, {Do::poll, 0, false}}},
        {"missed Fn release is still confirmed",
         {{Do::poll, 0, false}, {Do::press, fnKey}, {Do::silentRelease, fnKey}, {Do::poll, 0, false}}},
        {"a swallowed key waits for its release",
         {{Do::poll, 0, false}, {Do::press, fnKey}, {Do::press, space}, {Do::release, fnKey}, {Do::poll},
          {Do::release, space}, {Do::poll, 0, false}}},
        {"a plain letter", {{Do::poll, 0, false}, {Do::press, keyA}, {Do::release, keyA}, {Do::poll, 0, false}}},
        {"a held modifier keeps it awake",
         {{Do::poll, 0, false}, {Do::press, command}, {Do::poll}, {Do::silentRelease, command}, {Do::poll, 0, false}}},
        // Suspending lets the taps go, so a key pressed meanwhile is not seen until resume
        // makes them anew and the poll finds it held.
        {"resume closes the gate until the poll opens it",
         {{Do::poll, 0, false}, {Do::suspend, 0, false}, {Do::press, command, false}, {Do::resume}, {Do::poll},
          {Do::silentRelease, command}, {Do::poll, 0, false}}},
        {"a rebuild waits for the keys to be released",
         {{Do::poll, 0, false}, {Do::press, fnKey}, {Do::press, space}, {Do::rebuild}, {Do::poll},
          {Do::silentRelease, fnKey}, {Do::silentRelease, space}, {Do::poll, 0, false}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FnRig rig;
        HotKeyManager& m = rig.start();
        // Installing leaves the poll awake, so each row starts with a poll that sends it to sleep.
        // Only then does a later "awake" show that the step woke it.
        EXPECT_TRUE(m.functionStatePollIsAwake());
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            const Step& step = c.steps[i];
            SCOPED_TRACE("step " + std::to_string(i));
            switch (step.what) {
            case Do::press: rig.press(step.key); break;
            case Do::release: rig.release(step.key); break;
            case Do::silentRelease: rig.keys.setKeyDown(step.key, false); break;
            // Ten ticks, more than the 80 ms a missed release needs, so a poll with nothing left
            // to watch has time to settle and go to sleep.
            case Do::poll: rig.poll(200); break;
            // Judged after one more tick, so the row does not demand that the suspend call itself
            // put the poll to sleep.
            case Do::suspend: m.suspend(); rig.poll(20); break;
            case Do::resume: m.resume(); break;
            case Do::rebuild:
                rig.taps.deliver(Layer::hardware, KeyboardEvent {.type = KeyboardEvent::keymapChanged});
                // The keymap report is handled apart from its delivery. Checking before its line
                // is logged could still see the state from before the rebuild was asked for.
                ASSERT_TRUE(waitUntil([&] { return !rig.linesWith("functionTap keymapChanged").isEmpty(); }));
                break;
            }
            EXPECT_EQ(m.functionStatePollIsAwake(), step.awake);
        }
    }
}

TEST(FunctionStatePoll, ItsTimerReadsNoKeyStateWhileNothingIsHeld)
{
    FnRig rig;
    // Nothing in this test calls pollFunctionState(), so whatever reads the keys is the manager's
    // own timer, ticking in real time.
    HotKeyManager::Collaborators collaborators {rig.defaults, rig.registrar, rig.keys, rig.clock, rig.log, rig.relay};
    collaborators.eventTaps = &rig.taps;
    collaborators.systemFnSetting = &rig.fnSetting;
    collaborators.environment = &rig.environment;
    rig.manager = std::make_unique<HotKeyManager>(collaborators);
    rig.manager->install([](HotKeyAction, const QDateTime&, std::optional<FunctionHotKeyContext>) {}, {}, {}, {});
    HotKeyManager& m = *rig.manager;
    ASSERT_TRUE(waitUntil([&] { return !m.functionStatePollIsAwake(); }, std::chrono::seconds(5)));
    const int idleReads = rig.keys.reads();
    // A 20 ms poll would tick about ten times during this sleep, so an unchanged read count shows
    // that the timer is asleep and not just finding nothing.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(rig.keys.reads(), idleReads);

    rig.press(fnKey);
    EXPECT_TRUE(m.functionStatePollIsAwake());
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_GT(rig.keys.reads(), idleReads) << "the poll watches a held Fn key";
    rig.keys.setKeyDown(fnKey, false); // a release no tap reported
    ASSERT_TRUE(waitUntil(
        [&] {
            // The ticks come in real time but the 80 ms confirmation is measured on the fake
            // clock, so the wait has to move that clock itself. At 5 ms a pass, 16 passes make the
            // 80 ms.
            rig.clock.advance(std::chrono::milliseconds(5));
            return !m.functionStatePollIsAwake();
        },
        std::chrono::seconds(5)));
    EXPECT_EQ(rig.linesWith(QStringLiteral("functionStatePoll releasePending")).size(), 1);
}

TEST(FunctionStatePoll, ALateCombinationTakesOverAPolledDictationWithin300Milliseconds)
{
    struct Case {
        const char* name;
        int ageMs;
        bool realReleaseFirst;
        QStringList fired;
    };
    // The limit includes its end: at 300 ms the combination still takes over, at 310 ms it is
    // refused. A real release closes the gesture, so after it even 100 ms is too late.
    const Case cases[] = {
        {"at 0.3 s", 300, false, {"语音转文本 functionTap.fnUp", "AI Assistant functionTap.keyDown"}},
        {"at 0.31 s", 310, false, {"语音转文本 functionTap.fnUp"}},
        {"after the real release", 100, true, {"语音转文本 functionTap.fnUp"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FnRig rig;
        rig.start();
        rig.press(fnKey);
        rig.keys.setKeyDown(fnKey, false);
        // Five ticks: the release is seen at 20 ms and confirmed at 100 ms, so the dictation fires
        // on the last one. The clock then stands at its start, and moving it by ageMs sets its age
        // exactly.
        rig.poll(100);
        ASSERT_EQ(rig.pressedLines().size(), 1);
        if (c.realReleaseFirst)
            rig.send(KeyboardEvent::flagsChanged, fnKey);
        rig.clock.advance(std::chrono::milliseconds(c.ageMs));
        KeyboardEvent late = rig.event(KeyboardEvent::keyDown, space);
        // The key state shows Fn up, so the event would carry no Fn flag. It is set by hand to
        // make an event which says that Fn is still held, against what the poll concluded.
        late.flags = fnFlag;
        rig.keys.setKeyDown(space, true);
        // Space is consumed in each row, also where the takeover is refused and no action fires
        // for it.
        EXPECT_EQ(rig.taps.deliver(Layer::hardware, late), consume);
        EXPECT_EQ(rig.pressedLines(), c.fired);
        if (c.fired.size() == 2) {
            ASSERT_EQ(rig.contexts.size(), 2);
            EXPECT_TRUE(rig.contexts[1]->promotesStandalone);
            // The second action carries the ID of the first and the mark that it promotes it, so
            // its receiver can tell a takeover from a new gesture.
            EXPECT_EQ(rig.contexts[1]->gestureID, rig.contexts[0]->gestureID);
        } else {
            EXPECT_EQ(rig.linesWith("handoffRejected").size(), 1);
        }
    }
}

TEST(FunctionStatePoll, RepairsWhatTheTapsMissed)
{
    // During a tap recovery a missed release is discarded, not fired.
    {
        FnRig rig;
        rig.start();
        // Has to be set before the tap is switched off: otherwise the repair would succeed and the
        // layer would no longer be recovering when the release is missed.
        rig.taps.setEnableFails(Layer::hardware, true);
        HotKeyManager& manager = *rig.manager;
        rig.taps.disable(Layer::hardware);
        // The recovery job holds the state lock to its end; the policy is read under it.
        ASSERT_TRUE(waitUntil([&] { return manager.recoveryPolicy(Layer::hardware).consecutiveFailures == 1; }));
        // The session layer now handles keyboard events.
        EXPECT_EQ(rig.press(fnKey, Layer::session), consume);
        rig.keys.setKeyDown(fnKey, false);
        // On healthy taps these five ticks would confirm the release and fire the dictation.
        // During the recovery they end in a cancellation instead.
        rig.poll(100);
        EXPECT_TRUE(rig.pressedLines().isEmpty());
        EXPECT_EQ(rig.cancelled, QStringList {"语音转文本 tapRecovery"});
        EXPECT_EQ(rig.linesWith("releaseDiscarded").size(), 1);
    }
    // A consumed key whose release was lost stays swallowed until every modifier has
    // been up for 80 ms; then a new press of it reaches the application.
    for (const int settleMs : {60, 100}) {
        SCOPED_TRACE(settleMs);
        FnRig rig;
        rig.start();
        rig.press(fnKey);
        EXPECT_EQ(rig.press(space), consume);
        rig.keys.setKeyDown(space, false);
        rig.keys.setKeyDown(fnKey, false);
        // The keys are first seen up at 20 ms, so after poll(60) they have been up for 40 ms and
        // after poll(100) for 80 ms. Just the second settles the debt, and the next press of Space
        // passes.
        rig.poll(settleMs);
        EXPECT_EQ(rig.press(space), settleMs >= 80 ? pass : consume);
    }
    // A rebuild asked for while Fn is held waits until everything is released.
    {
        FnRig rig;
        HotKeyManager& manager = rig.start();
        ASSERT_EQ(rig.taps.creations(Layer::hardware), 1);
        rig.press(fnKey);
        // Asks for the rebuild while Fn is down: the armed tap is cancelled at once, but the count
        // of creations stays at 1 until the keys are up.
        manager.ensureEventTapsAreHealthy(QStringLiteral("didWake"));
        EXPECT_EQ(rig.cancelled, QStringList {"语音转文本 rebuild"});
        EXPECT_EQ(rig.taps.creations(Layer::hardware), 1);
        EXPECT_EQ(manager.takeoverStatusMessage(), QStringLiteral("请松开所有快捷键，随后重新接管。"));
        // Held back from the recogniser until the rebuild: nothing fires.
        EXPECT_EQ(rig.press(space), pass);
        EXPECT_TRUE(rig.pressedLines().isEmpty());
        rig.release(space);
        // No event reports this release. The poll has to find every key up and then carry out the
        // waiting rebuild, which is the second creation.
        rig.keys.setKeyDown(fnKey, false);
        rig.poll(200);
        EXPECT_EQ(rig.taps.creations(Layer::hardware), 2);
        EXPECT_EQ(manager.takeoverStatusMessage(), QStringLiteral("监听已建立，请按 Right Ctrl 验证。"));
    }
}

TEST(FunctionEventTapCallback, EachEventIsHandledOnceByItsLayer)
{
    FnRig rig;
    rig.start();
    // Has to differ from 0, the pid of a keyboard event, and from this process's own, as each of
    // the three takes a different path.
    const qint64 other = 4242;
    const qint64 own = QCoreApplication::applicationPid();
    rig.keys.setKeyDown(fnKey, true);
    // A keyboard event the hardware layer handles reaches the session tap too: ignored there.
    EXPECT_EQ(rig.send(KeyboardEvent::flagsChanged, fnKey, Layer::session, 0), pass);
    EXPECT_EQ(rig.linesWith("gate reason=otherEventLayer").size(), 1);
    // An event another program posted belongs to the session layer.
    EXPECT_EQ(rig.send(KeyboardEvent::flagsChanged, fnKey, Layer::hardware, other), pass);
    EXPECT_EQ(rig.linesWith("gate reason=otherEventLayer").size(), 2);
    // This program's own events always pass, unseen by the recogniser.
    EXPECT_EQ(rig.send(KeyboardEvent::flagsChanged, fnKey, Layer::session, own), pass);
    EXPECT_TRUE(rig.linesWith("fnDown").isEmpty());
    EXPECT_EQ(rig.send(KeyboardEvent::flagsChanged, fnKey, Layer::session, other), consume);
    EXPECT_EQ(rig.linesWith("fnDown").size(), 1);
    rig.keys.setKeyDown(fnKey, false);
    EXPECT_EQ(rig.send(KeyboardEvent::flagsChanged, fnKey, Layer::session, other), consume);

    // With the hardware tap off, the session layer takes keyboard events.
    rig.taps.tap(Layer::hardware)->setEnabled(false);
    // The same kind of event passed at the top of this test, while the hardware tap was on. Which
    // layer handles the keyboard is therefore decided anew from the state of the taps.
    EXPECT_EQ(rig.press(fnKey, Layer::session), consume);
    EXPECT_EQ(rig.release(fnKey, Layer::session), consume);
    // One action came from the other program's Fn tap on the session layer, the other from the
    // keyboard's tap just now.
    EXPECT_EQ(rig.pressedLines().size(), 2);
}

TEST(FunctionEventTapCallback, APasteOfThisProgramWhileFnIsHeldLeavesTheGestureAlone)
{
    // The paste lets the held Fn key go, strokes Ctrl+V and presses Fn again, all on the
    // session layer; only another program's keys count there.
    struct Case {
        const char* name;
        qint64 pid;
        QStringList firedByPaste;
    };
    const QString voice = QStringLiteral("语音转文本");
    const Case cases[] = {
        {"this program", QCoreApplication::applicationPid(), {}},
        {"another program", 4242, {voice + " functionTap.fnUp"}},
    };
    constexpr std::uint32_t control = 59, keyV = 9;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FnRig rig;
        rig.start();
        EXPECT_EQ(rig.press(fnKey), consume);
        const auto posted = [&](std::uint32_t type, std::uint32_t key, bool down) {
            // The key state changes alike in both rows; the pid alone decides whether the
            // recogniser reacts. In the other program's row the first posted release of Fn already
            // plays the tap.
            rig.keys.setKeyDown(key, down);
            rig.send(type, key, Layer::session, c.pid);
        };
        posted(KeyboardEvent::flagsChanged, fnKey, false);
        posted(KeyboardEvent::flagsChanged, control, true);
        posted(KeyboardEvent::keyDown, keyV, true);
        posted(KeyboardEvent::keyUp, keyV, false);
        posted(KeyboardEvent::flagsChanged, control, false);
        posted(KeyboardEvent::flagsChanged, fnKey, true);
        EXPECT_EQ(rig.pressedLines(), c.firedByPaste);
        rig.release(fnKey);
        // This program's paste left the armed tap alive although Fn went up and down meanwhile, so
        // the real release plays it, once.
        if (c.firedByPaste.isEmpty()) {
            EXPECT_EQ(rig.pressedLines(), QStringList {voice + " functionTap.fnUp"});
        }
        EXPECT_TRUE(rig.cancelled.isEmpty());
    }
}

TEST(FunctionEventTapCallback, AConsumedKeyKeepsItsRepeatsAndReleaseAfterFnIsUp)
{
    FnRig rig;
    rig.start();
    // Once Fn is up, Space no longer carries its flag, so the memory of the consumed press is what
    // holds back the repeat and the release. Without it the application would see the end of a key
    // it never saw go down. The memory ends with that release, and the next press passes.
    run(rig, {{Op::press, fnKey, consume}, {Op::press, space, consume}, {Op::release, fnKey, consume},
              {Op::repeat, space, consume}, {Op::release, space, consume}, {Op::press, space, pass}});
}

TEST(FunctionEventTapCallback, AnEventThatFindsTheStateBusyResetsTheGesture)
{
    FnRig rig;
    HotKeyManager& manager = rig.start();
    EXPECT_EQ(rig.press(fnKey), consume);
    // A rebuild request holds the state lock while it cancels the armed tap: an event
    // from the tap thread meanwhile finds the state busy.
    Verdict busyVerdict = consume;
    // The join keeps the callback, and so the state lock, waiting for the delivery. A tap callback
    // that waited for the lock would never return here; it has to give up at once and let the
    // event pass.
    rig.whileCancelling = [&] {
        std::thread tapThread([&] { busyVerdict = rig.taps.deliver(Layer::hardware, rig.event(KeyboardEvent::keyDown, keyA)); });
        tapThread.join();
    };
    manager.ensureEventTapsAreHealthy(QStringLiteral("didWake"));
    // The variable started as consume, so pass can only have come from the delivery on the other
    // thread.
    EXPECT_EQ(busyVerdict, pass);
    EXPECT_EQ(rig.linesWith("gate reason=stateLockContention").size(), 1);
    // The next event settles the debt and is held back itself; the gate then waits until
    // every modifier is up.
    EXPECT_EQ(rig.press(space), pass);
    EXPECT_EQ(rig.linesWith("gestureReset reason=callbackContention").size(), 1);
    EXPECT_EQ(rig.linesWith("gate reason=contentionReset").size(), 1);
    EXPECT_EQ(rig.release(space), pass);
    // Fn has been down since the first press, so the modifiers are not all up and the gate stays
    // closed for Shift as well.
    EXPECT_EQ(rig.press(leftShift), pass);
    EXPECT_FALSE(rig.linesWith("gate reason=waitingForRelease").isEmpty());
    EXPECT_TRUE(rig.pressedLines().isEmpty());
    // The rebuild had already called off the tap, so the later contention reset has nothing left
    // to cancel and adds no second entry.
    EXPECT_EQ(rig.cancelled, QStringList {"语音转文本 rebuild"});
}

TEST(FunctionEventTapCallback, LogsNameNoKeyOutsideTheBindings)
{
    FnRig rig;
    rig.start();
    rig.press(fnKey);
    for (const std::uint32_t letter : {0u, 11u, 31u}) {
        rig.press(letter);
        rig.release(letter);
    }
    rig.release(fnKey);
    const QStringList keyLines = rig.linesWith("key=");
    ASSERT_FALSE(keyLines.isEmpty());
    for (const QString& line : rig.lines()) {
        SCOPED_TRACE(line.toStdString());
        // The word boundary keeps a longer code that merely starts with one of these digits from
        // matching. The next pattern looks for the same codes inside lists, as in "[63, 11]".
        EXPECT_FALSE(line.contains(QRegularExpression(QStringLiteral("key=(0|11|31)\\b"))));
        EXPECT_FALSE(line.contains(QRegularExpression(QStringLiteral("[\\[ ](0|11|31)[,\\]]"))));
    }
    // The press of a letter is still logged, but with "other" in place of its code.
    EXPECT_FALSE(rig.linesWith("hotkey raw location=hardware type=10 key=other").isEmpty());
}

TEST(EventTapRecovery, BacksOffAndRepairsInPlace)
{
    EventTapRecoveryPolicy policy;
    QList<double> delays;
    for (int i = 0; i < 6; ++i) {
        // Each failure is reported at time 100, so retryAfter minus 100 is the delay alone. The
        // sixth failure gets 60 s like the fifth: the back-off grows no further.
        policy.failed(100);
        delays.append(policy.retryAfter - 100);
    }
    EXPECT_EQ(delays, (QList<double> {0.5, 2, 5, 15, 60, 60}));
    EXPECT_FALSE(policy.canRetry(159.9));
    // After the last failure the retry is due at 100 + 60 = 160, which is why 159.9 is too early.
    // A later report that the tap was switched off leaves that time as it is and does not start
    // the back-off over.
    policy.disabled(10, true);
    EXPECT_EQ(policy.retryAfter, 160);

    FnRig rig;
    rig.taps.failCreations(Layer::hardware, 100);
    HotKeyManager& manager = rig.start();
    EXPECT_EQ(rig.linesWith("recovery retry location=hardware").value(0),
              QStringLiteral("hotkey recovery retry location=hardware delaySec=0.5 generation=1"));
    EXPECT_EQ(manager.recoveryPolicy(Layer::hardware).consecutiveFailures, 1);
    // The count is 1 again afterwards and not 2: the wake clears the policy before it tries once
    // more, and this new attempt fails as well.
    manager.ensureEventTapsAreHealthy(QStringLiteral("didWake"));
    EXPECT_EQ(manager.recoveryPolicy(Layer::hardware).consecutiveFailures, 1); // the rebuild failed again
    EXPECT_EQ(manager.takeoverStatusMessage(), QStringLiteral("已建立兼容监听，无法优先拦截；请检查辅助功能权限。"));

    // Switched off by a time-out: enabled again in place, not rebuilt.
    FnRig timedOut;
    timedOut.start();
    timedOut.taps.disable(Layer::hardware);
    ASSERT_TRUE(waitUntil([&] { return !timedOut.linesWith("recovery succeeded").isEmpty(); }));
    EXPECT_EQ(timedOut.linesWith("recovery succeeded"),
              QStringList {"hotkey recovery succeeded location=hardware reason=systemDisabled"});
    EXPECT_EQ(timedOut.linesWith("functionTap disabled"),
              QStringList {"hotkey functionTap disabled location=hardware type=4294967294 generation=1"});
    // Still the creation made by start(), so the repair switched the existing tap on again instead
    // of making another.
    EXPECT_EQ(timedOut.taps.creations(Layer::hardware), 1);
    EXPECT_TRUE(timedOut.taps.tap(Layer::hardware)->isEnabled());
}

TEST(EventTapRecovery, TwoDisabledReportsMakeOneJob)
{
    FnRig rig;
    rig.start();
    // The state lock is held while the relay starts: the queued job cannot run yet.
    rig.relay.attach(
        [&](const QDateTime&) {
            rig.taps.disable(Layer::hardware);
            rig.taps.disable(Layer::hardware);
        },
        [] {}, [] {});
    // The press arms the dictation and starts the relay, so both reports are sent from inside this
    // call, before the first can be handled.
    rig.press(fnKey);
    ASSERT_TRUE(waitUntil([&] { return !rig.linesWith("recovery succeeded").isEmpty(); }));
    // The second report finds one already waiting for the layer and is dropped, so there is one
    // line for two reports.
    EXPECT_EQ(rig.linesWith("functionTap disabled").size(), 1);
}

TEST(EventTapRecovery, ANewKeymapRebuildsTheTapsOnceEveryKeyIsUp)
{
    FnRig rig;
    rig.start();
    ASSERT_EQ(rig.taps.creations(Layer::hardware), 1);
    rig.press(fnKey);
    rig.taps.deliver(Layer::hardware, KeyboardEvent {.type = KeyboardEvent::keymapChanged});
    ASSERT_TRUE(waitUntil([&] { return !rig.linesWith("functionTap keymapChanged").isEmpty(); }));
    EXPECT_EQ(rig.linesWith("functionTap keymapChanged"),
              QStringList {"hotkey functionTap keymapChanged location=hardware generation=1"});
    // The armed tap is dropped, and the taps wait for Fn to come up.
    EXPECT_EQ(rig.cancelled, QStringList {"语音转文本 rebuild"});
    // Fn is still held, so however often the poll runs here the taps are left in place.
    rig.poll(100);
    EXPECT_EQ(rig.taps.creations(Layer::hardware), 1);
    rig.keys.setKeyDown(fnKey, false);
    rig.poll(200);
    EXPECT_EQ(rig.taps.creations(Layer::hardware), 2);
    // The tap was cancelled when the rebuild was asked for, so neither the missed release of Fn
    // nor the new taps bring it back.
    EXPECT_TRUE(rig.pressedLines().isEmpty());
}

TEST(EventTapRecovery, ARetryQueuedBeforeSuspensionOrWakeDoesNothing)
{
    struct Case {
        const char* name;
        std::function<void(HotKeyManager&)> after;
        // Counts attempts, failed ones included: the failing first one makes 1 and a second one,
        // by retry or by wake, makes 2.
        int creations;
    };
    const Case cases[] = {
        {"left alone", [](HotKeyManager&) {}, 2},
        {"suspended", [](HotKeyManager& m) { m.suspend(); }, 1},
        {"woken", [](HotKeyManager& m) { m.ensureEventTapsAreHealthy(QStringLiteral("didWake")); }, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FnRig rig;
        rig.taps.failCreations(Layer::hardware, 1);
        HotKeyManager& manager = rig.start();
        ASSERT_EQ(rig.taps.creations(Layer::hardware), 1);
        c.after(manager);
        // The retry is due 0.5 s after the failure, on both clocks.
        rig.clock.advance(std::chrono::milliseconds(1000));
        // Waits for one creation too many, so in a passing row it runs its full 1.5 s. That is
        // three times the real delay of the retry, long enough for an unwanted one to show up.
        waitUntil([&] { return rig.taps.creations(Layer::hardware) > c.creations; }, std::chrono::milliseconds(1500));
        EXPECT_EQ(rig.taps.creations(Layer::hardware), c.creations);
        // A wake makes its own attempt at once, so "left alone" and "woken" both end at 2. The
        // row's name tells the attempt of the retry from that of the wake.
        EXPECT_EQ(rig.linesWith("reason=retry").size(), c.creations == 2 && std::string(c.name) == "left alone" ? 1 : 0);
    }
}

TEST(EventTapRecovery, RepairAnswersWhatTheUserShouldDo)
{
    struct Case {
        const char* name;
        bool trusted;
        bool installed;
        bool tapsFail;
        bool keyHeld;
        QString text;
    };
    const Case cases[] = {
        {"untrusted", false, true, false, false, QStringLiteral("请在下方开启辅助功能权限，再试一次。")},
        {"not installed", true, false, false, false, QStringLiteral("快捷键尚未启动，请重新打开应用。")},
        {"no tap", true, true, true, false, QStringLiteral("快捷键监听未能恢复，请检查辅助功能权限后重试。")},
        {"key held", true, true, false, true, QStringLiteral("请松开所有快捷键，随后重新接管。")},
        {"working", true, true, false, false, QStringLiteral("监听已建立，请按 Right Ctrl 验证。")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FnRig rig;
        // Without start() the manager exists but was never installed, which the repair must report
        // instead of creating taps.
        HotKeyManager& manager = c.installed ? rig.start() : rig.createWithTaps();
        rig.taps.setTrusted(c.trusted);
        if (c.tapsFail) {
            // Set after the first installation went through, so it is the repair's own attempt to
            // make the taps that fails. The message therefore speaks of a recovery, unlike that of
            // a first installation without taps.
            rig.taps.failCreations(Layer::hardware, 100);
            rig.taps.failCreations(Layer::session, 100);
        }
        // Holds Shift in the one row that asks for it; in the others it releases an Fn key that
        // was never down and changes nothing.
        rig.keys.setKeyDown(c.keyHeld ? leftShift : fnKey, c.keyHeld);
        QSignalSpy published(&manager, &HotKeyManager::shortcutTakeoverMessageChanged);
        EXPECT_EQ(manager.repairShortcuts(), c.text);
        // The new message is published through a posted call, so the property is compared after
        // the flush, while the return value is ready at once.
        deliverPosted();
        EXPECT_EQ(manager.shortcutTakeoverMessage(), c.text);
    }
}

TEST(FunctionKeyTakeover, StatusTextsFollowTheTapsAndRegistrations)
{
    struct Case {
        const char* name;
        bool hardwareFails;
        bool sessionFails;
        bool onlyCombinations;
        bool refuseOne;
        QString text;
        // Dictation moved to Ctrl+Alt+K while the other actions keep Fn.
        bool dictationRebound = false;
    };
    // A refused combination takes precedence over the state of the taps: with the session tap
    // alone and one refusal, the text is about the refusal.
    const Case cases[] = {
        {"both taps", false, false, false, false, QStringLiteral("监听已建立，请按 Right Ctrl 验证。")},
        {"dictation rebound", false, false, false, false, QStringLiteral("监听已建立，请按 Ctrl + Alt + K 验证。"), true},
        {"session only", true, false, false, false, QStringLiteral("已建立兼容监听，无法优先拦截；请检查辅助功能权限。")},
        {"no tap", true, true, false, false, QStringLiteral("快捷键监听未能建立，请检查辅助功能权限。")},
        {"combinations", false, false, true, false, QStringLiteral("普通快捷键已注册，请按已设置的组合键验证。")},
        {"one refused", false, false, true, true, QStringLiteral("部分快捷键注册失败，请检查系统快捷键冲突后重试。")},
        // The Fn listener works, yet a new combination is held by another program.
        {"Fn and one refused", false, false, false, true, QStringLiteral("部分快捷键注册失败，请检查系统快捷键冲突后重试。")},
        {"session only, one refused", true, false, false, true, QStringLiteral("部分快捷键注册失败，请检查系统快捷键冲突后重试。")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FnRig rig;
        if (c.hardwareFails)
            rig.taps.failCreations(Layer::hardware, 100);
        if (c.sessionFails)
            rig.taps.failCreations(Layer::session, 100);
        if (c.onlyCombinations) {
            // Moves these four actions to combinations, so the status no longer asks for an Fn key
            // to be pressed but for the combinations themselves.
            const std::uint32_t opt = CarbonModifier::option;
            rig.storeList(HotKeyAction::voiceInput, {{40, opt, QStringLiteral("k")}});
            rig.storeList(HotKeyAction::assistantVoiceInput, {{38, opt, QStringLiteral("j")}});
            rig.storeList(HotKeyAction::translation, {{17, opt, QStringLiteral("t")}});
            rig.storeList(HotKeyAction::partialScreenshot, {{35, opt, QStringLiteral("p")}});
        }
        if (c.dictationRebound)
            rig.storeList(HotKeyAction::voiceInput, {{40, CarbonModifier::control | CarbonModifier::option, QStringLiteral("k")}});
        if (c.refuseOne) {
            const std::uint32_t opt = CarbonModifier::option;
            rig.storeList(HotKeyAction::translation, {{17, opt, QStringLiteral("t")}});
            // Prepared before start(), since the registration happens while the manager installs.
            // Result 10 for this combination makes it fail; the others still go through.
            rig.registrar.setResult(17, opt, 10);
        }
        HotKeyManager& manager = rig.start();
        EXPECT_EQ(manager.takeoverStatusMessage(), c.text);
        const HotKeyDiagnosticsSnapshot snapshot = manager.diagnosticsSnapshot();
        // Holds in the rows with combinations too: the taps are created even though no listed
        // action uses Fn there.
        EXPECT_EQ(snapshot.hardwareTapEnabled, !c.hardwareFails);
        // One working layer is enough to count as enabled, and one failed layer is enough to count
        // as degraded. With the session tap alone both are true; with neither tap it is degraded
        // and not enabled.
        EXPECT_EQ(snapshot.functionTapEnabled, !(c.hardwareFails && c.sessionFails));
        EXPECT_EQ(snapshot.functionTapDegraded, c.hardwareFails || c.sessionFails);
    }
}

TEST(FunctionKeyTakeover, WhereTheDesktopAssignsTheKeysTheStatusNamesItsTrigger)
{
    FnRig rig;
    rig.taps.setDictationKeyTitle(QStringLiteral("Ctrl+Alt+D"));
    HotKeyManager& manager = rig.start();
    const QString status = manager.takeoverStatusMessage();
    EXPECT_EQ(status, QStringLiteral("监听已建立，请按 Ctrl+Alt+D 验证。"));
    // The key title differs between desktops, so the translation has to recognise the sentence as
    // a template and carry "Ctrl+Alt+D" over into the English text.
    EXPECT_EQ(L10n::message(status, InterfaceLanguage::English, L10n::catalog(), L10n::makeMessageTemplates(L10n::catalog())),
              QStringLiteral("Listening is set up. Press Ctrl+Alt+D to check."));
    // The Fn tap is shown as that trigger (the guide and the settings name it), never as
    // the key that plays Fn on X11.
    const HotKeyBinding fnTap {functionKeyCode, 0, QStringLiteral("Fn")};
    // Both forms give the title as one piece. It is the desktop's own text, so it is not split at
    // the plus signs into separate keys.
    EXPECT_EQ(manager.displayName(fnTap), QStringLiteral("Ctrl+Alt+D"));
    EXPECT_EQ(manager.displayParts(fnTap), QStringList {QStringLiteral("Ctrl+Alt+D")});
}

// Where the desktop holds the keys and gives none (no portal, refused, unanswered, no key
// for dictation), the status says so and names the command a custom shortcut can run;
// it never asks for Fn, which no Wayland desktop hands over.
TEST(FunctionKeyTakeover, WithoutTheDesktopsKeysTheStatusOffersTheToggleCommand)
{
    struct Case {
        const char* problem;
        bool tapsCreated;
        // What the status names besides the command.
        QString names = {};
    };
    for (const Case& test : {Case {"shortcutsMissing", false}, Case {"refused", false}, Case {"timedOut", false},
                             Case {"failed", false}, Case {"unassigned", true},
                             Case {"appIdRequired", false, QStringLiteral("应用 ID")}}) {
        SCOPED_TRACE(test.problem);
        FnRig rig;
        rig.taps.setDesktopShortcutsProblem(QString::fromLatin1(test.problem));
        // Without trust no tap is created. The "unassigned" row alone has working taps, yet it
        // gets the same advice, since dictation has no key there.
        rig.taps.setTrusted(test.tapsCreated);
        HotKeyManager& manager = rig.start();
        const QString status = manager.takeoverStatusMessage();
        EXPECT_TRUE(status.contains(QLatin1String("orvane --toggle-dictation"))) << status.toStdString();
        EXPECT_FALSE(status.contains(QLatin1String("Fn"))) << status.toStdString();
        EXPECT_TRUE(status.contains(test.names)) << status.toStdString();
        const QString english = L10n::message(status, InterfaceLanguage::English, L10n::catalog(),
                                              L10n::makeMessageTemplates(L10n::catalog()));
        EXPECT_NE(english, status) << "a catalogue row for every language";
    }
}

// While the desktop's portal restarts, the keys it named before are dead: every text that
// names a trigger says the portal stopped (the toggle command would not paste either),
// and once the session is back the status names the keys again.
TEST(FunctionKeyTakeover, WhileThePortalRestartsEveryTriggerTextSaysItStopped)
{
    FnRig rig;
    // These titles stay set while the portal is gone. The checks that no text contains "Ctrl+Alt"
    // thus show that the titles are ignored, not merely absent.
    const QMap<QString, QString> stale {{QStringLiteral("dictation"), QStringLiteral("Ctrl+Alt+D")},
                                        {QStringLiteral("translation"), QStringLiteral("Ctrl+Alt+Shift+D")},
                                        {QStringLiteral("assistant"), QStringLiteral("Ctrl+Alt+Space")}};
    rig.taps.setDesktopKeyTitles(stale);
    rig.taps.setDictationKeyTitle(stale.value(QStringLiteral("dictation")));
    rig.taps.setDesktopShortcutsProblem(QStringLiteral("portalGone"));
    rig.taps.setTrusted(false);
    HotKeyManager& manager = rig.start();
    const auto english = [](const QString& text) {
        return L10n::message(text, InterfaceLanguage::English, L10n::catalog(), L10n::makeMessageTemplates(L10n::catalog()));
    };
    const QString status = manager.takeoverStatusMessage();
    EXPECT_TRUE(english(status).startsWith(QLatin1String("The desktop portal stopped"))) << english(status).toStdString();
    EXPECT_EQ(manager.idlePromptText(), HotKeyManager::portalGoneText());
    EXPECT_EQ(english(HotKeyManager::portalGoneText()), QStringLiteral("The desktop portal stopped"));
    for (const HotKeyAction action : {HotKeyAction::voiceInput, HotKeyAction::translation, HotKeyAction::assistantVoiceInput}) {
        SCOPED_TRACE(hotKeyActionTitle(action).toStdString());
        EXPECT_EQ(manager.sessionTrigger(action).kind, HotKeyManager::SessionTrigger::Kind::portalGone);
        EXPECT_FALSE(manager.sessionTrigger(action).pressable());
        // The trigger's text is already localised, so it is compared with the localised form,
        // while the idle prompt is compared with the untranslated one.
        EXPECT_EQ(manager.sessionTriggerText(action), L10n::text(HotKeyManager::portalGoneText()));
    }
    for (const QString& text : {status, manager.idlePromptText()}) {
        EXPECT_FALSE(text.contains(QLatin1String("Ctrl+Alt"))) << text.toStdString();
        EXPECT_FALSE(text.contains(HotKeyManager::toggleDictationCommand())) << text.toStdString();
    }

    rig.taps.setDesktopShortcutsProblem(QString());
    rig.taps.setTrusted(true);
    // Nothing was installed or repaired in between: the status is worked out when it is asked for,
    // and the titles set at the top are used again.
    EXPECT_EQ(manager.takeoverStatusMessage(), QStringLiteral("监听已建立，请按 Ctrl+Alt+D 验证。"));
}

TEST(FunctionKeyTakeover, PublishesEachChangeOnce)
{
    FnRig rig;
    HotKeyManager& manager = rig.start();
    QSignalSpy published(&manager, &HotKeyManager::shortcutTakeoverMessageChanged);
    deliverPosted();
    manager.ensureEventTapsAreHealthy(QStringLiteral("applicationDidBecomeActive"));
    manager.repairShortcuts();
    deliverPosted();
    // One signal for the whole run: the health check and the repair end in the text already
    // published, which is not announced again.
    EXPECT_EQ(published.count(), 1);
    EXPECT_EQ(manager.shortcutTakeoverMessage(), QStringLiteral("监听已建立，请按 Right Ctrl 验证。"));
}

TEST(FunctionKeySystemBehaviorTest, ReadsStoredValuesAndWritesKnownOnes)
{
    struct Case {
        std::optional<qint64> stored;
        FunctionKeySystemBehavior::Kind kind;
        QString title;
        bool conflicts;
    };
    using Kind = FunctionKeySystemBehavior::Kind;
    // An unset value and an unknown number are distinct kinds. The unknown 7 is kept as it is, so
    // the title can show it and rawDefaultsValue() gives 7 back. Neither is taken for a conflict.
    const Case cases[] = {
        {std::nullopt, Kind::unset, QStringLiteral("未显式设置"), false},
        {0, Kind::doNothing, QStringLiteral("不执行任何操作"), false},
        {1, Kind::changeInputSource, QStringLiteral("切换输入法"), true},
        {2, Kind::showEmojiAndSymbols, QStringLiteral("显示表情与符号"), true},
        {3, Kind::startDictation, QStringLiteral("启动听写"), true},
        {7, Kind::unknown, QStringLiteral("未知值 7"), false},
    };
    for (const Case& c : cases) {
        const auto behavior = FunctionKeySystemBehavior::fromDefaultsValue(c.stored);
        EXPECT_EQ(behavior.kind, c.kind);
        EXPECT_EQ(behavior.displayTitle(), c.title);
        EXPECT_EQ(behavior.likelyConflictsWithFnShortcut(), c.conflicts);
        EXPECT_EQ(behavior.rawDefaultsValue(), c.stored);
    }

    FnRig rig;
    HotKeyManager& manager = rig.createWithTaps();
    // Unset has no number to write, so the call is refused before it reaches the setting and
    // leaves a line of its own.
    EXPECT_FALSE(manager.setFunctionKeySystemBehavior({Kind::unset}));
    EXPECT_EQ(rig.linesWith("systemFnBehavior set skipped"), QStringList {"hotkey systemFnBehavior set skipped reason=unsetUnsupported"});
    EXPECT_TRUE(manager.setFunctionKeySystemBehavior({Kind::doNothing}));
    EXPECT_EQ(manager.functionKeySystemBehavior(), FunctionKeySystemBehavior {Kind::doNothing});
    // With writes failing the call returns false, but the attempt is still logged with its target,
    // value and success=false.
    rig.fnSetting.setWriteFails(true);
    EXPECT_FALSE(manager.setFunctionKeySystemBehavior({Kind::startDictation}));
    EXPECT_EQ(rig.linesWith("systemFnBehavior set target"),
              (QStringList {"hotkey systemFnBehavior set target=不执行任何操作 value=0 success=true",
                            "hotkey systemFnBehavior set target=启动听写 value=3 success=false"}));
}

TEST(FunctionKeyEnvironment, OneLineAtMostEveryFiveSecondsUnlessForced)
{
    for (const int apartMs : {4900, 5000}) {
        SCOPED_TRACE(apartMs);
        FnRig rig;
        rig.start(); // logs "install", forced
        // The limit is counted from the line logged at installation. At 4900 ms the press of Fn is
        // still too soon and writes nothing; at 5000 ms the limit is just reached and one line is
        // written.
        rig.clock.advance(std::chrono::milliseconds(apartMs));
        rig.press(fnKey);
        rig.release(fnKey); // fires the action: no forced line
        // A forced line queued after them: once it is written, so is any line before it.
        rig.manager->setFunctionKeySystemBehavior({FunctionKeySystemBehavior::Kind::doNothing});
        ASSERT_TRUE(waitUntil([&] { return !rig.linesWith("fnContext reason=setSystemFnBehavior").isEmpty(); }));
        EXPECT_EQ(rig.linesWith("fnContext reason=fnDown").size(), apartMs >= 5000 ? 1 : 0);
    }
}

TEST(FunctionKeyEnvironment, WithLoggingOffAnFnPressReadsNothing)
{
    FnRig rig;
    rig.start(); // logs "install", forced
    ASSERT_TRUE(waitUntil([&] { return !rig.linesWith("fnContext reason=install").isEmpty(); }));
    // What a single line costs in queries serves as the unit below, so the test does not depend on
    // how many things a line describes.
    const int oneLine = rig.environment.queries();
    ASSERT_GT(oneLine, 0);

    DiagnosticLogging::setEnabled(false);
    // Well past the five seconds between lines, so if nothing is read it is because logging is off
    // and not because of the limit.
    rig.clock.advance(std::chrono::seconds(10));
    rig.press(fnKey);
    rig.release(fnKey);
    rig.press(fnKey);
    rig.press(space);
    rig.release(space);
    rig.release(fnKey);
    rig.manager->setFunctionKeySystemBehavior({FunctionKeySystemBehavior::Kind::doNothing});
    // The switch applies to the whole process. It has to be on again before the next request, or
    // the line waited for below would never be written.
    DiagnosticLogging::setEnabled(true);
    // A line asked for now runs after anything queued before it on the same queue.
    rig.manager->setFunctionKeySystemBehavior({FunctionKeySystemBehavior::Kind::doNothing});
    ASSERT_TRUE(waitUntil([&] { return !rig.linesWith("fnContext reason=setSystemFnBehavior").isEmpty(); }));
    // The installation and the last request account for both units. The presses, and the request
    // made with logging off, must not have read anything at all.
    EXPECT_EQ(rig.environment.queries(), 2 * oneLine);
    EXPECT_EQ(rig.linesWith("fnContext").size(), 2);
}

TEST(FunctionKeyEnvironment, DescribesTheSurroundings)
{
    using Process = HotKeyEnvironment::Process;
    struct Case {
        const char* name;
        std::function<void(FnRig&)> setUp;
        QString line;
    };
    const Case cases[] = {
        {"nothing known", [](FnRig&) {},
         "hotkey fnContext reason=install systemFnBehavior=未显式设置 value=unset currentLayout=unknown "
         "selectedSources=none inputSourceHistory=none inputMethodProcesses=none peerApps=none frontmost=none"},
        {"a busy desktop",
         [](FnRig& rig) {
             rig.fnSetting.setStored(3);
             rig.environment.setCurrentLayout(QStringLiteral("us"));
             QList<Process> daemons;
             // Seven processes go in and five come out in the expected line, which shows the cap
             // on that list.
             for (int pid = 1; pid <= 7; ++pid)
                 daemons.append({pid, QStringLiteral("ibus-daemon"), std::nullopt});
             rig.environment.setInputMethodProcesses(daemons);
             // The editor is left out of the peer apps. The second process is listed by its name;
             // the third has no name and is recognised by its path, then shown as "unknown".
             rig.environment.setRunningProcesses({{20, QStringLiteral("Editor"), QStringLiteral("/usr/bin/editor")},
                                                  {21, QStringLiteral("Quick Dictation"), std::nullopt},
                                                  {22, std::nullopt, QStringLiteral("/opt/VoiceType/run")}});
             rig.environment.setFrontmost(Process {20, QStringLiteral("Editor"), QStringLiteral("/usr/bin/editor")});
             using Source = HotKeyEnvironment::InputSource;
             // Three of the four sources are printed: the first as its two parts joined by a
             // colon, the second by its layout and the empty one as "unknown". The fourth is over
             // the cap.
             rig.environment.setInputSources(QStringLiteral("AppleSelectedInputSources"),
                                             QList<Source> {{QStringLiteral("ibus"), QStringLiteral("pinyin")},
                                                            {std::nullopt, std::nullopt, QStringLiteral("us")},
                                                            {},
                                                            {QStringLiteral("fourth")}});
         },
         "hotkey fnContext reason=install systemFnBehavior=启动听写 value=3 currentLayout=us "
         "selectedSources=ibus:pinyin,us,unknown inputSourceHistory=none inputMethodProcesses="
         "ibus-daemon(no-bundle,pid=1),ibus-daemon(no-bundle,pid=2),ibus-daemon(no-bundle,pid=3),"
         "ibus-daemon(no-bundle,pid=4),ibus-daemon(no-bundle,pid=5) "
         "peerApps=Quick Dictation(no-bundle,pid=21),unknown(/opt/VoiceType/run,pid=22) "
         "frontmost=Editor(/usr/bin/editor,pid=20)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FnRig rig;
        // The surroundings are filled in before start(), because the line under test is the one
        // written at installation.
        c.setUp(rig);
        rig.start();
        ASSERT_TRUE(waitUntil([&] { return !rig.linesWith("fnContext").isEmpty(); }));
        EXPECT_EQ(rig.linesWith("fnContext"), QStringList {c.line});
    }
}
