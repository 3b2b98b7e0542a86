/*
 * Checks the status sentence and the toast flag that describe() gives for an insertion result.
 * Both tests walk a table: the first varies the result and the accessibility refusal, the second
 * varies the tray host and the HUD flag that decide which place a kept text is said to be in.
 * Expected sentences are spelled out in Chinese or built from the same InsertionReason and
 * KeptTextPlaces constants that go in.
 */
#include "voice/InsertionStatusText.h"

#include "configuration/L10nFill.h"
#include "platform/simulated/SimulatedPermissionProbe.h"

#include <gtest/gtest.h>

namespace {

using Kind = TargetInsertionResult::Kind;

TEST(InsertionStatusText, EachResultHasItsSentenceAndOnlyTheUndeliveredOnesAToast)
{
    SimulatedPermissionProbe permissions;
    // Holds a pointer to the probe, so a refusal set later in the loop reaches this same object.
    // The callback reports a tray host for all rows.
    const InsertionStatusText text(&permissions, KeptTextPlaces([] { return true; }));
    struct Case {
        const char* name;
        // Empty means no refusal; only the remote desktop row sets one, and its sentence depends
        // on it.
        QString refusal;
        TargetInsertionResult result;
        QString message;
        bool toast;
    };
    const Case cases[] = {
        {"dispatched", {}, TargetInsertionResult::dispatchedTo(QStringLiteral("A")), QStringLiteral("已发出粘贴，正在确认落字。"), false},
        {"confirmed in a named application", {}, TargetInsertionResult::confirmedIn(QStringLiteral("A")), QStringLiteral("已确认插入到 A。"), false},
        {"confirmed without a name", {}, TargetInsertionResult::confirmedIn(QString()), QStringLiteral("已确认插入到当前输入框。"), false},
        // The reason says what happened to the clipboard.
        {"confirmed with a reason", {}, {Kind::confirmed, QStringLiteral("A"), InsertionReason::confirmedClipboardNotRestored},
         InsertionReason::confirmedClipboardNotRestored, false},
        {"scheduled", {}, TargetInsertionResult::make(Kind::scheduled), QStringLiteral("文字已就绪，正在回填。"), false},
        {"retained", {}, TargetInsertionResult::retained(InsertionReason::focusChanged),
         L10n::fill(InsertionReason::focusChanged, KeptTextPlaces::voiceBarOrTrayMenu), false},
        {"blocked", {}, TargetInsertionResult::blocked(InsertionReason::noActiveInput), InsertionReason::noActiveInput, true},
        {"no target", {}, TargetInsertionResult::make(Kind::noTargetApp),
         QStringLiteral("当前没有可靠输入目标，文字留在剪贴板，请手动粘贴。"), true},
        {"no remote desktop portal", QStringLiteral("remoteDesktopMissing"), TargetInsertionResult::make(Kind::missingAccessibility),
         QStringLiteral("桌面没有提供远程桌面门户，无法自动粘贴；文字留在剪贴板，请手动粘贴。"), true},
        {"empty", {}, TargetInsertionResult::make(Kind::emptyText), QStringLiteral("没有可插入的文字。"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Set on each pass, empty values included, so that "remoteDesktopMissing" does not carry
        // over into the "empty" row after it.
        permissions.setAccessibilityRefusal(c.refusal);
        const InsertionStatusText::Status status = text.describe(c.result, true);
        EXPECT_EQ(status.message, c.message);
        EXPECT_EQ(status.toast, c.toast);
    }
}

// A kept text is offered where it really is: the voice bar only when its row shows it.
TEST(InsertionStatusText, TheCopyPlaceIsTheVoiceBarOnlyWhereItsRowShowsTheText)
{
    struct Case {
        const char* name;
        bool trayHost;
        TargetInsertionResult result;
        // Passed as the second argument of describe(). With a tray host, a blocked protectedInput
        // names voiceBarOrTrayMenu when this is true and trayMenu when it is false.
        bool onHud;
        QString place;
    };
    // The flag alone does not settle the place: without a tray host and off the HUD, a blocked
    // result names the window, while a retained gateTimedOut names voiceBarOrWindow.
    const Case cases[] = {
        {"on the run's HUD", true, TargetInsertionResult::blocked(InsertionReason::protectedInput), true,
         KeptTextPlaces::voiceBarOrTrayMenu},
        {"a toast once the HUD is gone", true, TargetInsertionResult::blocked(InsertionReason::protectedInput), false,
         KeptTextPlaces::trayMenu},
        {"a toast without a tray host", false, TargetInsertionResult::blocked(InsertionReason::protectedInput), false,
         KeptTextPlaces::window},
        {"a late result, no toast", false, TargetInsertionResult::retained(InsertionReason::gateTimedOut), false,
         KeptTextPlaces::voiceBarOrWindow},
        // The user's own cancel brings no row back.
        {"cancelled by the user", true, TargetInsertionResult::retained(InsertionReason::cancelledBeforePaste), true,
         KeptTextPlaces::trayMenu},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const bool trayHost = c.trayHost;
        // No probe is needed here, as the rows hold only blocked and retained results, none of
        // them missingAccessibility.
        const InsertionStatusText text(nullptr, KeptTextPlaces([trayHost] { return trayHost; }));
        // The expected text is the row's own reason filled with its place, so a wrong place fails
        // even when the reason is right.
        EXPECT_EQ(text.describe(c.result, c.onHud).message, L10n::fill(c.result.reason, c.place));
    }
}

} // namespace
