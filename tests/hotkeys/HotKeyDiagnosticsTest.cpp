/*
 * Checks what the diagnostics report about the two event taps and about the last decision on a
 * key. The supervisor creates the taps, the tests disturb them through the simulated tap source,
 * and describe fills a snapshot from the supervisor, the gesture and the decision recorded last.
 * Decisions are also written to the log, with keys outside the bindings made unrecognisable.
 */
#include "FunctionPartsRig.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using Layer = KeyboardEventLayer;

} // namespace

TEST(HotKeyDiagnostics, TheSnapshotTellsWhichTapsWork)
{
    struct Case {
        const char* name;
        // Runs before the supervisor creates the taps, so it can make creation fail; after changes
        // taps that already exist.
        std::function<void(FunctionPartsRig&)> before;
        std::function<void(FunctionPartsRig&)> after;
        bool granted, hardwareCreated, hardwareEnabled, sessionCreated, sessionEnabled, degraded;
    };
    const auto nothing = [](FunctionPartsRig&) {};
    const Case cases[] = {
        {"both", nothing, nothing, true, true, true, true, true, false},
        {"hardware refused", [](auto& rig) { rig.taps.failCreations(Layer::hardware, 100); }, nothing, true, false,
         false, true, true, true},
        {"session switched off", nothing, [](auto& rig) { rig.taps.tap(Layer::session)->setEnabled(false); }, true,
         true, true, true, false, true},
        {"no trust", [](auto& rig) { rig.taps.setTrusted(false); }, nothing, false, false, false, false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FunctionPartsRig rig;
        c.before(rig);
        rig.supervisor->follow(true);
        c.after(rig);
        HotKeyDiagnosticsSnapshot snapshot;
        rig.diagnostics.describe(snapshot, *rig.supervisor, rig.gesture, false);
        EXPECT_EQ(snapshot.accessibilityGranted, c.granted);
        EXPECT_EQ(snapshot.hardwareTapCreated, c.hardwareCreated);
        EXPECT_EQ(snapshot.hardwareTapEnabled, c.hardwareEnabled);
        EXPECT_EQ(snapshot.sessionTapCreated, c.sessionCreated);
        EXPECT_EQ(snapshot.sessionTapEnabled, c.sessionEnabled);
        // One working layer is enough for the combined fields, but the state counts as degraded as
        // soon as either layer is not working. With hardware refused, the combined tap is
        // therefore created, enabled and degraded at once.
        EXPECT_EQ(snapshot.functionTapCreated, c.hardwareCreated || c.sessionCreated);
        EXPECT_EQ(snapshot.functionTapEnabled, c.hardwareEnabled || c.sessionEnabled);
        EXPECT_EQ(snapshot.functionTapDegraded, c.degraded);
    }
}

// The last decision reaches the snapshot; its log line names no key outside the bindings.
TEST(HotKeyDiagnostics, RecordsTheLastDecision)
{
    FunctionPartsRig rig;
    HotKeyDiagnosticsSnapshot before;
    rig.diagnostics.describe(before, *rig.supervisor, rig.gesture, true);
    // Empty means that no decision has been made yet, which differs from a last decision of false.
    EXPECT_EQ(before.lastFunctionEventSource, std::nullopt);
    EXPECT_EQ(before.lastFunctionEventIntercepted, std::nullopt);
    EXPECT_TRUE(before.isSuspended);

    constexpr std::uint32_t keyA = 0, fnKey = 63;
    // Key 0 belongs to no binding and is logged as "other", so the log cannot reveal what somebody
    // types. Key 63 is the function key and keeps its number.
    rig.diagnostics.recordDecision(Layer::session, true, keyA, KeyboardEvent::keyDown, rig.gesture);
    rig.diagnostics.recordDecision(Layer::hardware, false, fnKey, KeyboardEvent::flagsChanged, rig.gesture);
    HotKeyDiagnosticsSnapshot after;
    rig.diagnostics.describe(after, *rig.supervisor, rig.gesture, false);
    // The second call replaced the first, so the snapshot shows hardware and false, while the log
    // keeps both lines.
    EXPECT_EQ(after.lastFunctionEventSource, QStringLiteral("hardware"));
    EXPECT_EQ(after.lastFunctionEventIntercepted, false);
    EXPECT_EQ(rig.linesWith("hotkey decision"),
              (QStringList {"hotkey decision location=session type=10 key=other intercepted=true gesture=nil "
                            "downEventNs=0",
                            "hotkey decision location=hardware type=12 key=63 intercepted=false gesture=nil "
                            "downEventNs=0"}));
}
