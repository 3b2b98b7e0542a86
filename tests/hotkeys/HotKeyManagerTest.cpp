/*
 * Drives a HotKeyManager against simulated collaborators and checks what reaches its callbacks,
 * its registrar and its log. A test builds a ManagerRig, usually adds bindings, installs the
 * callbacks through Calls, and then presses keys on the simulated registrar or calls trigger() as
 * a function source would. Actions are posted rather than called directly, so deliverPosted() has
 * to run before the recorded actions are compared. Time moves only when a test advances the rig's
 * clock. The last test works on HotKeyResumeGate alone, with flags and times written into its
 * table.
 */
#include "HotKeyTestSupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>

namespace {

// Carbon modifier bits, the form bindings and the registrar use. The EventFlag masks of the resume
// gate are a different encoding: Option is 2048 here and 524288 there.
constexpr std::uint32_t fn = CarbonModifier::function;
constexpr std::uint32_t ctrl = CarbonModifier::control;
constexpr std::uint32_t opt = CarbonModifier::option;

// The key code is what gets registered and pressed; the label only feeds the display text, where
// "t" is shown as "T".
const HotKeyBinding optionK {40, opt, QStringLiteral("k")};
const HotKeyBinding optionT {17, opt, QStringLiteral("t")};
const HotKeyBinding controlP {35, ctrl, QStringLiteral("p")};

// Records the callbacks of an installed manager.
struct Calls {
    QList<HotKeyAction> actions;
    // Filled together with actions, so the same index in both lists belongs to the same call.
    QList<std::optional<FunctionHotKeyContext>> contexts;
    QList<HotKeyAction> preparations;
    // Sticky: one action called from another thread leaves it false for the rest of the test.
    // Preparations are not checked.
    bool allOnMainThread = true;

    void install(HotKeyManager& manager)
    {
        // Both callbacks capture this object, so it has to stay in place for as long as presses
        // are being delivered.
        manager.install(
            [this](HotKeyAction action, const QDateTime&, std::optional<FunctionHotKeyContext> context) {
                allOnMainThread = allOnMainThread && QThread::currentThread() == qApp->thread();
                actions.append(action);
                contexts.append(context);
            },
            [this](HotKeyAction action, const QDateTime&) { preparations.append(action); });
    }
};

// Runs the actions already posted to the main thread.
void deliverPosted()
{
    // A null receiver means every object living in this thread, and the MetaCall filter limits
    // delivery to queued calls. No event loop runs in these tests, so without this call the posted
    // actions would stay in the queue.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
}

} // namespace

TEST(HotKeyManager, DefaultsAreLeftToTheFunctionEngine)
{
    ManagerRig rig;
    HotKeyManager& manager = rig.create();
    EXPECT_FALSE(manager.functionTapsRequested());
    Calls calls;
    calls.install(manager);
    // Each default binding contains Fn, which the registrar is not asked for. Installing hands
    // them to the function taps instead, hence one delegated line per action below.
    EXPECT_TRUE(rig.registrar.registered().isEmpty());
    EXPECT_TRUE(manager.functionTapsRequested());
    EXPECT_EQ(rig.linesWith("delegatedToFunctionTap"),
              (QStringList {"hotkey delegatedToFunctionTap action=语音转文本 display=Fn",
                            "hotkey delegatedToFunctionTap action=AI Assistant display=Fn + Space",
                            "hotkey delegatedToFunctionTap action=翻译 display=Fn + Shift",
                            "hotkey delegatedToFunctionTap action=部分截屏 display=Fn + P"}));
    EXPECT_EQ(rig.linesWith("install completed"), QStringList {"hotkeys install completed"});
}

TEST(HotKeyManager, IdsStartAtOneAndAreNeverReused)
{
    ManagerRig rig;
    HotKeyManager& manager = rig.create();
    ASSERT_TRUE(manager.addBinding(optionK, HotKeyAction::voiceInput)); // before install: nothing registered
    EXPECT_TRUE(rig.registrar.registered().isEmpty());
    Calls calls;
    calls.install(manager);
    using R = SimulatedHotKeyRegistrar::Registration;
    // The binding added earlier takes id 1 only now, at install.
    EXPECT_EQ(rig.registrar.registered(), (QList<R> {{1, 40, opt}}));
    ASSERT_TRUE(manager.addBinding(optionT, HotKeyAction::translation));
    // A change after install registers the whole set again: Option+K moves from id 1 to 2, and the
    // new Option+T gets 3.
    EXPECT_EQ(rig.registrar.registered(), (QList<R> {{2, 40, opt}, {3, 17, opt}}));
    EXPECT_EQ(rig.linesWith("hotkey registered").last(),
              QStringLiteral("hotkey registered id=3 action=翻译 keyCode=17 modifiers=2048 display=Alt + T"));

    EXPECT_TRUE(rig.registrar.press(40, opt));
    deliverPosted();
    EXPECT_EQ(calls.actions, QList {HotKeyAction::voiceInput});
    EXPECT_TRUE(calls.allOnMainThread);
    // A press from the registrar has no Fn gesture behind it, so its context is empty.
    EXPECT_EQ(calls.contexts, QList<std::optional<FunctionHotKeyContext>> {std::nullopt});
}

TEST(HotKeyManager, ARefusedBindingIsLoggedAndTheOthersWork)
{
    ManagerRig rig;
    // Must be set before install(), which is when the registrar is asked. Any later and Option+K
    // would already be registered.
    rig.registrar.setResult(40, opt, 10);
    HotKeyManager& manager = rig.create();
    ASSERT_TRUE(manager.addBinding(optionK, HotKeyAction::voiceInput));
    ASSERT_TRUE(manager.addBinding(optionT, HotKeyAction::translation));
    Calls calls;
    calls.install(manager);
    // The refused attempt still uses up id 1.
    EXPECT_EQ(rig.linesWith("register failed"),
              QStringList {"hotkey register failed id=1 action=语音转文本 keyCode=40 modifiers=2048 status=10"});
    // The registrar holds nothing for Option+K, so the press finds no taker; Option+T is
    // unaffected by the refusal.
    EXPECT_FALSE(rig.registrar.press(40, opt));
    EXPECT_TRUE(rig.registrar.press(17, opt));
    deliverPosted();
    EXPECT_EQ(calls.actions, QList {HotKeyAction::translation});
}

TEST(HotKeyManager, RepeatFilter)
{
    using Step = std::function<void(ManagerRig&)>;
    // Steps are closures that receive the rig, so the table can be written once and each case can
    // run on a rig of its own.
    const auto system = [](std::uint32_t keyCode) {
        return Step([keyCode](ManagerRig& rig) { ASSERT_TRUE(rig.registrar.press(keyCode, opt)); });
    };
    const auto function = [](HotKeyAction action) {
        // Goes straight to the manager, past the registrar, with a source name that marks it as
        // coming from the Fn engine.
        return Step([action](ManagerRig& rig) { rig.manager->trigger(action, QStringLiteral("functionTap.fnUp")); });
    };
    const auto wait = [](int ms) { return Step([ms](ManagerRig& rig) { rig.clock.advance(std::chrono::milliseconds(ms)); }); };
    // Changes the wall clock and leaves uptime alone. With 250 ms of uptime between the presses,
    // the second must fire although the wall clock says it came almost an hour earlier.
    const auto wallClockBack = Step([](ManagerRig& rig) { rig.clock.setNow(rig.clock.now().addSecs(-3600)); });
    // The opposite check: the wall clock shows a gap of over an hour, but only 100 ms of uptime
    // passed, so the second press is still a repeat.
    const auto wallClockAhead = Step([](ManagerRig& rig) { rig.clock.setNow(rig.clock.now().addSecs(3600)); });
    const HotKeyAction voice = HotKeyAction::voiceInput;
    const HotKeyAction translation = HotKeyAction::translation;
    struct Case {
        const char* name;
        QList<Step> steps;
        QList<HotKeyAction> fired;
        // Number of presses dropped as repeats, counted by their log lines.
        int deduped;
    };
    // A system press is dropped when the same action fired shortly before, from either source; an
    // Fn source is not dropped. The window runs from the last press that fired: with presses at 0,
    // 150 and 250 ms the second is dropped, and the third fires because it is 250 ms after the
    // first, although only 100 ms after the dropped one.
    const Case cases[] = {
        {"0.1 s apart", {system(40), wait(100), system(40)}, {voice}, 1},
        {"0.25 s apart", {system(40), wait(250), system(40)}, {voice, voice}, 0},
        {"Fn source, then the system key", {function(voice), wait(100), system(40)}, {voice}, 1},
        {"system key, then the Fn source", {system(40), wait(100), function(voice)}, {voice, voice}, 0},
        {"two actions", {system(40), wait(100), system(17)}, {voice, translation}, 0},
        {"a dropped press does not extend the window", {system(40), wait(150), system(40), wait(100), system(40)},
         {voice, voice}, 1},
        {"wall clock set back", {system(40), wait(250), wallClockBack, system(40)}, {voice, voice}, 0},
        {"wall clock moved ahead", {system(40), wallClockAhead, wait(100), system(40)}, {voice}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new rig for each case, so that a press from the previous case cannot count as the
        // first of a pair.
        ManagerRig rig;
        HotKeyManager& manager = rig.create();
        ASSERT_TRUE(manager.addBinding(optionK, voice));
        ASSERT_TRUE(manager.addBinding(optionT, translation));
        Calls calls;
        calls.install(manager);
        for (const Step& step : c.steps)
            step(rig);
        // Delivery waits until all steps are done, when the clock no longer moves. Presses 250 ms
        // apart can both fire only because the filter uses the time of the press and not that of
        // the delivery.
        deliverPosted();
        EXPECT_EQ(calls.actions, c.fired);
        EXPECT_EQ(rig.linesWith("trigger deduped").size(), c.deduped);
    }
}

TEST(HotKeyManager, PreparationOnlyForSystemVoiceKeys)
{
    ManagerRig rig;
    HotKeyManager& manager = rig.create();
    ASSERT_TRUE(manager.addBinding(optionK, HotKeyAction::voiceInput));
    // Index 0 is the default Fn + P, which this replaces, so the screenshot action comes from a
    // system key here.
    ASSERT_TRUE(manager.setBinding(controlP, HotKeyAction::partialScreenshot, 0));
    int relayStarts = 0;
    rig.relay.attach([&](const QDateTime&) { ++relayStarts; }, [] {}, [] {});
    Calls calls;
    calls.install(manager);
    // The clock stands still through all four presses. None is dropped as a repeat because each is
    // for a different action.
    ASSERT_TRUE(rig.registrar.press(35, ctrl));
    manager.trigger(HotKeyAction::translation, QStringLiteral("functionTap.fnShift"));
    manager.trigger(HotKeyAction::assistantVoiceInput, QStringLiteral("functionTap.keyDown"));
    ASSERT_TRUE(rig.registrar.press(40, opt));
    deliverPosted();
    // Of the four, only Option+K is both a system key and a voice action: Control+P takes a
    // screenshot, and the two trigger() calls come from function sources.
    EXPECT_EQ(calls.preparations, QList {HotKeyAction::voiceInput});
    EXPECT_EQ(calls.actions, (QList {HotKeyAction::partialScreenshot, HotKeyAction::translation,
                                     HotKeyAction::assistantVoiceInput, HotKeyAction::voiceInput}));
    EXPECT_EQ(relayStarts, 3); // the relay ignores the partial screenshot itself
    // Without a gesture context the line says gesture=nil and handoff=false. The uptime is the
    // simulated clock's starting value, since nothing advanced it.
    EXPECT_EQ(rig.linesWith("hotkey pressed").first(),
              QStringLiteral("hotkey pressed action=部分截屏 source=carbonHotKey gesture=nil handoff=false "
                             "observedUptime=1000.0"));
}

TEST(HotKeyManager, SuspensionAndResumption)
{
    ManagerRig rig;
    HotKeyManager& manager = rig.create();
    manager.resume(); // before install: nothing
    EXPECT_TRUE(rig.linesWith("resumed").isEmpty());
    ASSERT_TRUE(manager.addBinding(optionK, HotKeyAction::voiceInput));
    Calls calls;
    calls.install(manager);
    ASSERT_EQ(rig.registrar.registered().size(), 1);

    manager.suspend();
    // Suspending twice is harmless: the second call changes nothing and logs nothing.
    manager.suspend();
    EXPECT_EQ(rig.linesWith("hotkeys suspended").size(), 1);
    EXPECT_TRUE(rig.registrar.registered().isEmpty());
    EXPECT_FALSE(rig.registrar.press(40, opt));

    // While suspended, a new binding is saved to the defaults at once but reaches the registrar
    // only on resume.
    ASSERT_TRUE(manager.addBinding(optionT, HotKeyAction::translation));
    EXPECT_TRUE(rig.registrar.registered().isEmpty());
    EXPECT_TRUE(rig.defaults.contains(HotKeyManager::userDefaultsListKey(HotKeyAction::translation)));

    // Resumed while Option is still held from recording: the next press is ignored.
    rig.keys.setKeyDown(58, true);
    manager.resume();
    // Resuming registers both combinations right away, even with Option held. What holds presses
    // back is the resume gate, so the press below is accepted by the registrar and still fires
    // nothing.
    EXPECT_EQ(rig.registrar.registered().size(), 2);
    EXPECT_EQ(rig.linesWith("waitingForRelease").value(0), QStringLiteral("hotkey resume waitingForRelease flags=524288"));
    ASSERT_TRUE(rig.registrar.press(17, opt));
    deliverPosted();
    EXPECT_TRUE(calls.actions.isEmpty());

    // Once the key watchers see everything released, presses go through again.
    rig.keys.releaseAll();
    // An event without modifiers opens the gate. It returns true because that event is itself
    // still ignored.
    EXPECT_TRUE(manager.resumeGate().consume(0, false, rig.clock.uptime()));
    // Same key at the same clock time as the ignored press, yet it fires: a press stopped by the
    // gate does not start the repeat window.
    ASSERT_TRUE(rig.registrar.press(17, opt));
    deliverPosted();
    EXPECT_EQ(calls.actions, QList {HotKeyAction::translation});
    EXPECT_EQ(rig.linesWith("hotkeys resumed").size(), 1);
}

TEST(HotKeyManager, FunctionSourcesCarryTheGestureContext)
{
    ManagerRig rig;
    HotKeyManager& manager = rig.create();
    Calls calls;
    calls.install(manager);
    const FunctionHotKeyContext given {QUuid::createUuid(), true};
    manager.trigger(HotKeyAction::voiceInput, QStringLiteral("functionTap.fnUp"), given);
    manager.trigger(HotKeyAction::translation, QStringLiteral("functionTap.fnShift"));
    deliverPosted();
    // The context travels with its own action: the first call's arrives unchanged, and the second,
    // made without one, stays empty.
    EXPECT_EQ(calls.contexts, (QList<std::optional<FunctionHotKeyContext>> {given, std::nullopt}));
    // QUuid prints lower-case hex while the log uses upper case, so the expected text is
    // converted.
    EXPECT_TRUE(rig.linesWith("hotkey pressed").first().contains(
        QStringLiteral("gesture=%1 handoff=true").arg(given.gestureID.toString(QUuid::WithoutBraces).toUpper())));
}

TEST(HotKeyResumeGate, WaitsForEveryModifierToBeReleased)
{
    struct Consume {
        std::uint64_t flags;
        // True for a reading of the key state, which must stay empty for a while to count as a
        // release; false for a keyboard event, where a single one without modifiers is enough.
        bool polling;
        double at;
        // The expected result of consume(): true means the caller must drop this event.
        bool ignored;
    };
    constexpr std::uint64_t option = EventFlag::option;
    struct Case {
        const char* name;
        std::uint64_t armedWith;
        QList<Consume> consumes;
        bool waitingAfter;
    };
    // In the first case the release seen at 1.00 is cancelled by Option at 1.06, so counting
    // restarts at 1.10, and 1.17 is only 0.07 s later: still closed. Counted from 1.00 it would
    // have been 0.17 s and open. In the second, 1.00 to 1.08 is long enough.
    const Case cases[] = {
        {"a 0.05 s release followed by a modifier keeps it closed", option,
         {{0, true, 1.00, true}, {0, true, 1.05, true}, {option, true, 1.06, true}, {0, true, 1.10, true},
          {0, true, 1.17, true}},
         true},
        {"a 0.08 s release opens it, and that poll is itself ignored", option,
         {{0, true, 1.00, true}, {0, true, 1.08, true}, {option, false, 1.09, false}}, false},
        {"an event without modifiers opens it and is itself ignored", option,
         {{option, false, 1.00, true}, {0, false, 1.01, true}, {option, false, 1.02, false}}, false},
        {"armed with nothing held it stays open", 0, {{option, false, 1.00, false}}, false},
        {"Fn alone counts as held", EventFlag::secondaryFn, {{EventFlag::secondaryFn, false, 1.00, true}}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CapturedLog captured;
        HotKeyDiagnosticLog log(captured.logger());
        HotKeyResumeGate gate(log);
        gate.arm(c.armedWith);
        for (const Consume& step : c.consumes) {
            SCOPED_TRACE(step.at);
            EXPECT_EQ(gate.consume(step.flags, step.polling, step.at), step.ignored);
        }
        // Needed besides the return values: the reading that opens the gate also returns true,
        // just like one that leaves it closed.
        EXPECT_EQ(gate.isWaiting(), c.waitingAfter);
    }
}
