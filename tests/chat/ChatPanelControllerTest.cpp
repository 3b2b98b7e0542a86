/*
 * Checks the chat panel's behaviour as a window and as a display of answers: placement, collapsing
 * to the tab, keyboard focus, prompt history, streamed text, unread marks and dictation into the
 * composer. The tests drive a ChatPanelController against simulated screens, Escape and click
 * sources and timers, then read its model, its window and the log. Simulated time moves with
 * advance(), while real window activation is waited for with qWaitFor(), so focus tests need both,
 * in that order. Response text follows a run: it is begun, updated under its id, then finished or
 * abandoned.
 */
#include "ChatPanelFixture.h"

#include "chat/panel/ChatLauncherTab.h"
#include "chat/panel/ChatPanelContainer.h"
#include "chat/messages/ChatTransientAssistantBubble.h"
#include "chat/messages/ChatViewServices.h"
#include "platform/wayland/WaylandRunningApplications.h"
#include "support/AccessibilityBusPeers.h"
#include "support/MainThreadPing.h"

#include <QInputMethodEvent>
#include <QLabel>
#include <QTest>
#include <QToolButton>
#include <QWindow>

namespace {

using State = ChatPanelModel::TransientAssistantState;

// Gives these tests their own suite name, which GoogleTest takes from the fixture class.
class ChatPanel : public ChatPanelFixture {};

// Showing the panel must not interrupt typing elsewhere, so the window is set up to refuse the
// focus until the composer asks for it.
TEST_F(ChatPanel, FirstShowPlacesTheExpandedPanelWithoutTakingTheKeyboard)
{
    ChatPanelController& panel = controller();
    panel.show(*store);
    ASSERT_TRUE(panel.panelFrame());
    // The panel's right edge lies at 1068 + 360 = 1428, which is 12 inside a screen 1440 wide.
    EXPECT_EQ(*panel.panelFrame(), QRectF(1068, 190, 360, 560));
    // y upwards: the window's top is 900 − 190 − 560 = 150 from the screen's top.
    EXPECT_EQ(panel.panel()->geometry(), QRect(1068, 150, 360, 560));
    EXPECT_TRUE(panel.panel()->windowFlags().testFlag(Qt::WindowDoesNotAcceptFocus));
    EXPECT_TRUE(panel.panel()->testAttribute(Qt::WA_ShowWithoutActivating));
    EXPECT_TRUE(panel.isVisible());
    // Escape is listened for from the first show, even though the panel does not hold the
    // keyboard.
    EXPECT_TRUE(escape->isActive());
    EXPECT_FALSE(panel.model().isComposerFocused());
}

// The same key walks the panel down one step at a time, whether it was typed elsewhere or in our
// own window.
TEST_F(ChatPanel, EscapeCollapsesToTheTabThenHidesIt)
{
    ChatPanelController& panel = controller();
    panel.show(*store);
    // Typed into another application.
    ASSERT_TRUE(escape->pressEscape());
    EXPECT_TRUE(panel.model().isMinimized());
    // The tab is 40 by 124. Its middle is at 388 + 62 = 450, half the screen's height of 900, the
    // place used when no other height has been stored.
    EXPECT_EQ(*panel.panelFrame(), QRectF(1398, 388, 40, 124));
    EXPECT_TRUE(escape->isActive()) << "minimizing keeps the monitors";
    // Typed into our own window: taken there.
    QTest::keyClick(panel.panel()->windowHandle(), Qt::Key_Escape);
    EXPECT_FALSE(panel.isVisible());
    EXPECT_FALSE(panel.panel()->isVisible());
    EXPECT_FALSE(escape->isActive());
    // One line for each of the two presses, so neither of them was handled twice.
    EXPECT_EQ(log.linesWith(QStringLiteral("aiChatPanel dismiss")).size(), 2);
}

// The shortcut expands a hidden panel, collapses an expanded one and expands the tab again. It
// also has to recover when the panel's own record says visible but no screen shows it.
TEST_F(ChatPanel, HotKeyToggleWalksHiddenExpandedMinimizedAndRepairsAnOffScreenPanel)
{
    ChatPanelController& panel = controller();
    panel.toggleExpandedState(*store, QStringLiteral("silentAssistantShortcut"));
    EXPECT_TRUE(panel.isVisible());
    EXPECT_FALSE(panel.model().isMinimized());
    panel.toggleExpandedState(*store, QStringLiteral("silentAssistantShortcut"));
    EXPECT_TRUE(panel.model().isMinimized());
    panel.toggleExpandedState(*store, QStringLiteral("silentAssistantShortcut"));
    EXPECT_FALSE(panel.model().isMinimized());
    // Coming back from the tab asks for the history to be scrolled to its newest message, once.
    EXPECT_EQ(log.linesWith(QStringLiteral("historyPin requested reason=restoreFromMinimizedShortcut")).size(), 1);

    // The display it was on went away: the record is repaired, and the panel shows again.
    screens->setScreens({{QRectF(3000, 0, 800, 600), QRectF(3000, 0, 800, 600)}});
    // The pointer is put on the remaining screen as well, so it does not point at the one that has
    // gone.
    screens->setPointer(QPointF(3100, 100));
    panel.toggleExpandedState(*store, QStringLiteral("silentAssistantShortcut"));
    // Without the repair this toggle would collapse a panel that nobody can see; instead it ends
    // expanded on the new screen.
    EXPECT_EQ(log.linesWith(QStringLiteral("toggle state repaired internalVisible=true actualVisible=false")).size(), 1);
    EXPECT_TRUE(panel.isVisible());
    EXPECT_FALSE(panel.model().isMinimized());
    EXPECT_TRUE(panel.panelIsOnVisibleScreen());
}

// The same frame change is reported twice, and the mouse button alone decides whether it counts as
// a drag by the user.
TEST_F(ChatPanel, DragToTheRightEdgeSnapsOnlyWithTheButtonDown)
{
    ChatPanelController& panel = controller();
    panel.show(*store);
    // The frame starts at 1440 - 360 - 60 = 1020 and ends at 1380, so 60 are left to the right
    // edge.
    const QRectF nearEdge(1440 - 360 - 60, 190, 360, 560);
    leftButtonDown = false;
    panel.handlePanelFrameDidChange(nearEdge);
    EXPECT_FALSE(panel.model().isMinimized());
    // The log gives the distance that would have been near enough to snap, which shows that the
    // button was the reason for skipping it.
    EXPECT_EQ(log.linesWith(QStringLiteral("snapSkipped reason=programmaticFrameChange distance=60.0")).size(), 1);
    leftButtonDown = true;
    panel.handlePanelFrameDidChange(nearEdge);
    EXPECT_TRUE(panel.model().isMinimized());
    EXPECT_EQ(log.linesWith(QStringLiteral("aiChatPanel minimize source=edgeSnap")).size(), 1);

    // The tab dragged down and let go: its height is kept.
    panel.handlePanelFrameDidChange(QRectF(1398, 8, 40, 124));
    panel.finishMinimizedLauncherDrag();
    EXPECT_EQ(panel.minimizedVerticalFraction(), 0.0);
    EXPECT_EQ(root.services().userDefaults->value(QStringLiteral("aiChatPanel.minimizedVerticalFraction")).toDouble(), 0.0);
    // Expanding and collapsing again must return the tab to where it was dropped, not to the
    // middle of the edge.
    panel.restoreFromMinimized(false, false);
    panel.minimize(QStringLiteral("test"));
    EXPECT_EQ(*panel.panelFrame(), QRectF(1398, 8, 40, 124));
}

TEST_F(ChatPanel, ZoomEnlargesThenReturnsClamped)
{
    ChatPanelController& panel = controller();
    panel.show(*store);
    // Leaves the frame ending at 1300 + 360 = 1660, past the screen's 1440. With the button up
    // this is recorded without snapping to the tab.
    panel.handlePanelFrameDidChange(QRectF(1300, 190, 360, 560)); // partly off the right edge, button up
    panel.toggleZoomedState();
    EXPECT_TRUE(panel.model().isZoomed());
    // The enlarged frame is centred on the screen: 262 + 458 = 720 and 132 + 318 = 450, the middle
    // of 1440 by 900.
    EXPECT_EQ(*panel.panelFrame(), QRectF(262, 132, 916, 636));
    panel.toggleZoomedState();
    EXPECT_FALSE(panel.model().isZoomed());
    // The remembered x of 1300 would put the panel partly off screen again, so it is moved to
    // 1066, ending at 1426. Height, width and y come back unchanged.
    EXPECT_EQ(*panel.panelFrame(), QRectF(1066, 190, 360, 560));

    panel.minimize(QStringLiteral("test"));
    // Toggling the zoom on the tab must do nothing, or the tab would take on the enlarged state.
    panel.toggleZoomedState();
    EXPECT_FALSE(panel.model().isZoomed()) << "no zoom while minimized";
}

// The stored value is read back with care: numbers are limited to the range 0 to 1, and text
// counts as no stored height.
TEST_F(ChatPanel, StoredLauncherFractionReadsBackClampedAndTextAsNone)
{
    struct Case {
        // Held as a QVariant so that a case can store a number or text in the same place.
        QVariant stored;
        std::optional<double> fraction;
    };
    // 2.5 is cut to 1.0 and -1 raised to 0.0, while 0.25 passes unchanged. The text gives no value
    // at all, which differs from 0.0, the lowest place.
    const Case cases[] = {{2.5, 1.0}, {-1, 0.0}, {0.25, 0.25}, {QStringLiteral("high"), std::nullopt}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored.toString().toStdString());
        root.services().userDefaults->setValue(QStringLiteral("aiChatPanel.minimizedVerticalFraction"), c.stored);
        // A new controller for each case, so the fraction comes from the userDefaults and not from
        // an earlier reading.
        ChatPanelController panel({.screens = screens, .timers = &timers,
                                   .defaults = root.services().userDefaults.get(), .logger = &log.logger()});
        EXPECT_EQ(panel.minimizedVerticalFraction(), c.fraction);
    }
}

// The composer takes the keyboard only when asked; a focus request overtaken by a loss does
// nothing when its deferred step runs.
TEST_F(ChatPanel, FocusRequestThenLossLeavesTheDeferredStepInert)
{
    ChatPanelController& panel = controller();
    panel.show(*store);
    panel.focusPanelInput(QStringLiteral("composerClick"));
    // The window's refusal to take the focus is lifted at once, while the composer's own focus
    // follows in a deferred step.
    EXPECT_FALSE(panel.panel()->windowFlags().testFlag(Qt::WindowDoesNotAcceptFocus));
    // Comes before any event or timer has run, so the request is overtaken while its deferred step
    // is still waiting.
    panel.clearComposerFocus(QStringLiteral("outsideClick"));
    // Both this and the zero-length advance are needed: one runs queued Qt events, the other the
    // simulated timers that are due now.
    QCoreApplication::processEvents();
    advance(ms(0));
    EXPECT_FALSE(panel.model().isComposerFocused());
    // An empty result means that the deferred step noticed the loss and gave up before it logged
    // anything.
    EXPECT_TRUE(log.linesWith(QStringLiteral("focusInput deferred")).isEmpty());
}

TEST_F(ChatPanel, PromptHistoryWalksAndRestoresTheDraft)
{
    // Stored from oldest to newest, so the first Up gives C.
    storeConversation({QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")});
    ChatPanelController& panel = controller();
    panel.show(*store, QStringLiteral("D"));
    panel.focusPanelInput(QStringLiteral("composerClick"));
    // The window system activates the window in real time, so this waits up to five seconds. The
    // simulated timers are advanced after that, since the composer's focus depends on the window
    // being active.
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel.panel()->isActiveWindow(); }, 5000));
    advance(ms(0));
    ASSERT_TRUE(panel.model().isComposerFocused());

    using Key = ChatPanelController::HistoryKey;
    struct Step {
        // Each step gives a key with its modifiers, whether the panel takes it, and the draft
        // expected afterwards.
        Key key;
        Qt::KeyboardModifiers modifiers;
        bool taken;
        QString draft;
    };
    // The steps share one position in the history, so their order matters: Up gives C, B, A and
    // stops there, Down goes back through B and C to the saved draft D. The step with Control
    // changes neither the draft nor the position, as the following Up still reaches A.
    const Step steps[] = {
        {Key::up, Qt::NoModifier, true, QStringLiteral("C")},
        {Key::up, Qt::ShiftModifier, true, QStringLiteral("B")},
        {Key::up, Qt::ControlModifier, false, QStringLiteral("B")}, // left to the text view
        {Key::up, Qt::NoModifier, true, QStringLiteral("A")},
        {Key::up, Qt::NoModifier, true, QStringLiteral("A")},      // stays on the oldest
        {Key::down, Qt::NoModifier, true, QStringLiteral("B")},
        {Key::down, Qt::NoModifier, true, QStringLiteral("C")},
        {Key::down, Qt::NoModifier, true, QStringLiteral("D")},    // the draft saved at the first Up
        {Key::down, Qt::NoModifier, true, QStringLiteral("D")},    // at the draft: consumed, unchanged
    };
    int index = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(index++);
        EXPECT_EQ(panel.handlePromptHistoryNavigation(step.key, step.modifiers), step.taken);
        EXPECT_EQ(panel.model().draftText(), step.draft);
    }
    // The draft's return is logged once although Down is pressed four times: the first two presses
    // land on prompts, and the fourth finds the draft already shown.
    EXPECT_EQ(log.linesWith(QStringLiteral("cursor=draft count=3 restoredDraft=true draftLength=1")).size(), 1);
    // Comes from the last step, which is taken although there is nothing newer to go to.
    EXPECT_EQ(log.linesWith(QStringLiteral("reason=atCurrentDraft")).size(), 1);
}

// With no prompt stored the key is still taken, so it has no effect in the text view either, and
// the draft stays as typed.
TEST_F(ChatPanel, PromptHistoryWithoutStoredPromptsConsumesTheKey)
{
    ChatPanelController& panel = controller();
    panel.show(*store, QStringLiteral("draft"));
    panel.focusPanelInput(QStringLiteral("composerClick"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel.panel()->isActiveWindow(); }, 5000));
    advance(ms(0));
    EXPECT_TRUE(panel.handlePromptHistoryNavigation(ChatPanelController::HistoryKey::up, Qt::NoModifier));
    EXPECT_EQ(panel.model().draftText(), QStringLiteral("draft"));
    EXPECT_EQ(log.linesWith(QStringLiteral("changed=false reason=empty")).size(), 1);
}

// While another program takes a screenshot, the panel lets the mouse through and gives up its
// place on top. Escape ends this state, and so does a time limit if no Escape comes.
TEST_F(ChatPanel, ScreenshotChordLetsClicksThroughUntilEscapeOrThirtySeconds)
{
    ChatPanelController& panel = controller();
    panel.show(*store);
    ASSERT_TRUE(escape->pressChord(QStringLiteral("systemShortcut")));
    EXPECT_TRUE(panel.isPassingThroughForExternalScreenshot());
    // Both flags change together: clicks reach the windows below, and the screenshot tool's own
    // window can lie above the panel.
    EXPECT_TRUE(panel.panel()->windowFlags().testFlag(Qt::WindowTransparentForInput));
    EXPECT_FALSE(panel.panel()->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    // Escape while passing through only ends it.
    escape->pressEscape();
    EXPECT_FALSE(panel.isPassingThroughForExternalScreenshot());
    // The same Escape would normally collapse the panel; here it is used up by ending the
    // pass-through.
    EXPECT_FALSE(panel.model().isMinimized());
    EXPECT_TRUE(panel.panel()->windowFlags().testFlag(Qt::WindowStaysOnTopHint));

    escape->pressChord(QStringLiteral("wechatShortcut"));
    // 29 s pass without an end and the next second completes the 30. The time is simulated, so the
    // test does not wait for it.
    advance(ms(29'000));
    EXPECT_TRUE(panel.isPassingThroughForExternalScreenshot());
    advance(ms(1'000));
    EXPECT_FALSE(panel.isPassingThroughForExternalScreenshot());
    EXPECT_EQ(log.linesWith(QStringLiteral("externalScreenshotCompatibility end reason=timeout")).size(), 1);
}

// MARK: response display

TEST_F(ChatPanel, StreamedTextIsPublishedOncePerDelayWithTheNewestText)
{
    ChatPanelController& panel = controller();
    panel.show(*store);
    const QUuid run = QUuid::createUuid();
    // The prompt arrives with white space around it and is shown trimmed. The empty list of
    // attachments is what makes the disposition text only.
    panel.beginResponseRun(run, *store, QStringLiteral("  question \n"), {}, true);
    EXPECT_EQ(panel.model().transientPrompt(), QStringLiteral("question"));
    EXPECT_EQ(panel.model().transientImageDisposition(), AssistantImageDisposition::sendTextOnly);
    int changes = 0;
    // Connected after the run has begun, so the changes made by beginning it are not counted.
    QObject::connect(&panel.model(), &ChatPanelModel::changed, [&] { ++changes; });
    // Ten updates 4 ms apart take 40 ms. At that point nothing has been published; 10 ms later the
    // newest text appears, and the nine before it are dropped.
    for (int i = 1; i <= 10; ++i) {
        panel.updateStreamingResponse(QStringLiteral("text %1").arg(i), run);
        advance(ms(4));
    }
    EXPECT_EQ(panel.model().transientAssistantState(), State::loading);
    advance(ms(10));
    EXPECT_EQ(panel.model().transientAssistantMessage(), QStringLiteral("text 10"));
    EXPECT_EQ(panel.model().transientAssistantState(), State::streaming);
    // The ten updates would cause many more signals if each were published by itself.
    EXPECT_EQ(changes, 2) << "one publication: message and state";

    // A stale run is ignored.
    panel.updateStreamingResponse(QStringLiteral("stale"), QUuid::createUuid());
    advance(ms(500));
    EXPECT_EQ(panel.model().transientAssistantMessage(), QStringLiteral("text 10"));
}

// A collapsed panel shows no answer text, so its updates are published less often than those of
// the expanded one.
TEST_F(ChatPanel, MinimizedPanelPublishesNoEarlierThan200Ms)
{
    ChatPanelController& panel = controller();
    panel.show(*store);
    panel.minimize(QStringLiteral("test"));
    const QUuid run = QUuid::createUuid();
    // One attachment URL is enough to turn the disposition into text and image.
    panel.beginResponseRun(run, *store, QStringLiteral("q"), {QUrl::fromLocalFile(QStringLiteral("/a.png"))}, true);
    EXPECT_EQ(panel.model().transientImageDisposition(), AssistantImageDisposition::sendTextAndImage);
    panel.updateStreamingResponse(QStringLiteral("first"), run);
    // Checked on both sides of the limit: nothing at 199 ms, the text at 200 ms.
    advance(ms(199));
    EXPECT_EQ(panel.model().transientAssistantState(), State::loading);
    advance(ms(1));
    EXPECT_EQ(panel.model().transientAssistantMessage(), QStringLiteral("first"));
}

// An empty update must not replace the loading bubble with an empty answer, however long the delay
// has passed.
TEST_F(ChatPanel, EmptyStreamedTextKeepsTheLoadingBubble)
{
    ChatPanelController& panel = controller();
    panel.show(*store);
    const QUuid run = QUuid::createUuid();
    panel.beginResponseRun(run, *store, QStringLiteral("q"), {}, true);
    panel.updateStreamingResponse(QString(), run);
    advance(ms(300));
    EXPECT_EQ(panel.model().transientAssistantState(), State::loading);
    EXPECT_EQ(panel.model().transientAssistantMessage(), QStringLiteral("正在准备请求..."));
}

// A finished run clears its bubbles, since the stored conversation takes over. A run abandoned
// after an error leaves the error standing.
TEST_F(ChatPanel, RunEndsClearTheBubblesOrKeepTheFailure)
{
    ChatPanelController& panel = controller();
    panel.show(*store);
    const QUuid run = QUuid::createUuid();
    // Counts one typed send as still going on, which is why the status must survive the end of the
    // run.
    panel.model().setActiveSendCount(1);
    panel.model().setStatus(QStringLiteral("AI 正在处理中（当前 1 条）..."));
    panel.beginResponseRun(run, *store, QStringLiteral("q"), {}, true);
    // The token is a counter; it rising by one means that a single scroll to the bottom was
    // requested.
    const int pins = panel.model().historyScrollToBottomToken();
    panel.finishResponseRun(run);
    EXPECT_FALSE(panel.model().transientAssistantState());
    EXPECT_FALSE(panel.model().transientPrompt());
    EXPECT_TRUE(panel.model().status()) << "a typed send is still counted";
    EXPECT_EQ(panel.model().historyScrollToBottomToken(), pins + 1);

    // A run closed without result: no run is open, and the failure stays shown.
    const QUuid failing = QUuid::createUuid();
    panel.beginResponseRun(failing, *store, QStringLiteral("q"), {}, true);
    // Leaves a publication waiting when the error is shown. If it were not dropped, the text
    // "partial" would replace the error during the 500 ms advanced below.
    panel.updateStreamingResponse(QStringLiteral("partial"), failing);
    panel.showPendingInteractionError(*store, QStringLiteral("q"), QStringLiteral("请求失败"));
    panel.abandonResponseRun(failing);
    advance(ms(500));
    // Abandoning closes the run itself, although its error bubble stays on screen.
    EXPECT_FALSE(panel.activeResponseRunID());
    EXPECT_FALSE(panel.blocksAutomaticUpdate() && !panel.model().activeSendCount());
    EXPECT_EQ(panel.model().transientAssistantState(), State::error);
    EXPECT_EQ(panel.model().transientAssistantMessage(), QStringLiteral("请求失败"));
    // A late progress message must not cover up the failure.
    panel.updatePendingInteractionStatus(QStringLiteral("正在生成回复草稿..."));
    EXPECT_EQ(panel.model().transientAssistantMessage(), QStringLiteral("请求失败"));
}

// Each finished send lowers the count by one, and the status follows the number that remains.
TEST_F(ChatPanel, FinishSendingCountsDownAndClearsTheStatusAtZero)
{
    ChatPanelController& panel = controller();
    struct Case {
        int before;
        int after;
        std::optional<QString> status;
    };
    // The first case finishes with nothing counted and must stay at 0, not turn negative. From 3
    // the count drops to 2 and the text names the 2 that remain; from 1 it reaches 0 and the text
    // is cleared.
    const Case cases[] = {
        {0, 0, std::nullopt},
        {1, 0, std::nullopt},
        {3, 2, QStringLiteral("AI 正在处理中（剩余 2 条）...")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.before);
        panel.model().setActiveSendCount(c.before);
        panel.model().setIsSending(c.before > 0);
        // A placeholder text, so a status that was not updated or cleared shows up in the
        // comparison.
        panel.model().setStatus(QStringLiteral("x"));
        panel.finishSending();
        EXPECT_EQ(panel.model().activeSendCount(), c.after);
        EXPECT_EQ(panel.model().isSending(), c.after > 0);
        EXPECT_EQ(panel.model().status(), c.status);
    }
}

// An answer that arrives while the panel is expanded counts as read, so it must not raise the mark
// later.
TEST_F(ChatPanel, UnreadDotOnlyWhileMinimized)
{
    ChatPanelController& panel = controller();
    panel.show(*store);
    storeConversation({QStringLiteral("one")});
    panel.refreshUnreadIndicator(*store);
    EXPECT_FALSE(panel.model().hasUnreadAssistantReply()) << "expanded: read at once";

    panel.minimize(QStringLiteral("test"));
    // Replaces the conversation after collapsing, so there is a reply that the user has not seen.
    storeConversation({QStringLiteral("two")});
    // Called twice for the same reply: the mark stays on and is logged once.
    panel.refreshUnreadIndicator(*store);
    panel.refreshUnreadIndicator(*store);
    EXPECT_TRUE(panel.model().hasUnreadAssistantReply());
    EXPECT_EQ(log.linesWith(QStringLiteral("unreadIndicator show")).size(), 1);
    // Expanding the panel counts as reading and clears the mark.
    panel.restoreFromMinimized(false, false);
    EXPECT_FALSE(panel.model().hasUnreadAssistantReply());
}

// Showing the panel starts from a clean display unless an answer is still on its way.
TEST_F(ChatPanel, ShowKeepsAnOpenRunAndClearsAnIdleOne)
{
    ChatPanelController& panel = controller();
    const QUuid run = QUuid::createUuid();
    // The run begins before the panel is shown for the first time, so the show has an open run to
    // preserve.
    panel.beginResponseRun(run, *store, QStringLiteral("q"), {}, true);
    panel.show(*store);
    EXPECT_EQ(panel.model().transientAssistantState(), State::loading);
    EXPECT_EQ(log.linesWith(QStringLiteral("show preservedActiveResponse run=")).size(), 1);
    panel.finishResponseRun(run);
    // By now the run is finished and what is shown is a leftover error. The next show clears it
    // together with the status.
    panel.showPendingInteractionError(*store, QStringLiteral(" "), QStringLiteral("失败"));
    EXPECT_FALSE(panel.model().transientPrompt()) << "a blank prompt shows no user bubble";
    panel.show(*store);
    EXPECT_FALSE(panel.model().transientAssistantState());
    EXPECT_FALSE(panel.model().status());
}

// Changes nothing but the model's flag, and the block on the microphone has to follow it in both
// directions. An automatic update is held back as well while the picker is open.
TEST_F(ChatPanel, PickingBlocksEarlyMicrophonePreparation)
{
    ChatPanelController& panel = controller();
    panel.model().setIsPickingAttachment(true);
    EXPECT_TRUE(preparationBlocked);
    EXPECT_TRUE(panel.blocksAutomaticUpdate());
    panel.model().setIsPickingAttachment(false);
    EXPECT_FALSE(preparationBlocked);
}

} // namespace

namespace {

TEST_F(ChatPanel, TheTabRestoresThePanelAndTheViewsShowTheAnswer)
{
    ChatPanelController& panel = controller();
    // Set before the first show so that the window gets its real views. Tests without it check the
    // controller by its model alone.
    panel.setContentInstaller([&](ChatPanelWindow& window) {
        new ChatPanelContainer(window, panel, *store,
                               ChatViewServices {.pasteboard = &pasteboard, .timers = &timers, .logger = &log.logger()});
    });
    panel.show(*store);
    const QUuid run = QUuid::createUuid();
    panel.beginResponseRun(run, *store, QStringLiteral("q"), {}, true);
    panel.updateStreamingResponse(QStringLiteral("partial answer"), run);
    // Lets the delay for publishing streamed text run out, so the bubble has received it.
    advance(ms(50));
    auto* answer = panel.panel()->findChild<ChatTransientAssistantBubble*>();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->displayedText(), QStringLiteral("partial answer"));
    panel.minimize(QStringLiteral("test"));
    auto* tab = panel.panel()->findChild<ChatLauncherTab*>();
    ASSERT_TRUE(tab);
    // A real click on the tab widget, which tests the way from the view to the controller and not
    // just the controller's method.
    QTest::mouseClick(tab, Qt::LeftButton, {}, tab->rect().center());
    EXPECT_FALSE(panel.model().isMinimized());
}

} // namespace

// The X11 click monitor reports device pixels; the panel's frame is in Qt's coordinates.
TEST(ChatPanelMonitorsPoints, DesktopClicksAreMappedOutOfDevicePixels)
{
    using Scale = ChatPanelMonitors::ScreenScale;
    // The first screen is 1440 by 900 at scale 2, so it covers 2880 by 1800 device pixels. The
    // second starts where those end, at x = 2880: the origin is in device pixels while the size is
    // in Qt's units.
    const QList<Scale> scaled {{QRect(0, 0, 1440, 900), 2}, {QRect(2880, 0, 1280, 800), 1}};
    struct Case {
        const char* name;
        QList<Scale> screens;
        QPointF device;
        QPointF logical;
    };
    // At scale 2 the point 2600, 1700 becomes 1300, 850. On the second screen 3000 is 120 past its
    // origin, which at scale 1 gives 3000 again. A point on no screen is returned unchanged.
    const Case cases[] = {
        {"unscaled", {{QRect(0, 0, 1440, 900), 1}}, {700, 400}, {700, 400}},
        {"scale 2: the composer near the bottom right", scaled, {2600, 1700}, {1300, 850}},
        {"the unscaled screen beside it", scaled, {3000, 100}, {3000, 100}},
        {"off every screen", scaled, {-10, -10}, {-10, -10}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ChatPanelMonitors::fromDevicePixels(c.device, c.screens), c.logical);
    }
}

namespace {

// A dictation for the composer lands there trimmed only while the user edits it: never in
// a collapsed or hidden panel's composer, nor in the middle of a composition.
TEST_F(ChatPanel, ADictationLandsOnlyInTheComposerBeingEdited)
{
    using Insertion = ChatPanelController::ComposerInsertion;
    // Each case differs in what happens between capturing the composer as the target and the
    // arrival of the text.
    const struct Case {
        const char* name;
        QString text;
        // An empty function means that nothing happens in between.
        std::function<void(ChatPanelController&)> meanwhile;
        Insertion result;
        QString draft;
        // Still the destination afterwards (the text is still to come, or the panel may
        // come back).
        bool stillDestination;
    } cases[] = {
        {"focused", QStringLiteral("  明天开会 \n"), {}, Insertion::inserted, QStringLiteral("草稿明天开会"), false},
        {"only white space", QStringLiteral(" \n "), {}, Insertion::empty, QStringLiteral("草稿"), false},
        {"collapsed meanwhile", QStringLiteral("明天开会"), [](ChatPanelController& p) { p.minimize(QStringLiteral("test")); },
         Insertion::notFocused, QStringLiteral("草稿"), true},
        {"composing", QStringLiteral("明天开会"),
         [](ChatPanelController& p) {
             // Puts the composer in the middle of an input method composition. Inserting now would
             // break into the unfinished characters.
             QInputMethodEvent composing(QStringLiteral("ming"), {});
             QCoreApplication::sendEvent(p.composer(), &composing);
         },
         Insertion::composing, QStringLiteral("草稿"), true},
        // Last: a hidden panel is not brought back here.
        {"hidden meanwhile", QStringLiteral("明天开会"), [](ChatPanelController& p) { p.hide(); }, Insertion::notFocused,
         QStringLiteral("草稿"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ChatPanelController& panel = controller();
        // All cases use the same panel, and the collapsed case leaves it as the tab, so it is
        // expanded before the next one.
        if (panel.model().isMinimized())
            panel.restoreFromMinimized(false, false);
        panel.show(*store, QStringLiteral("草稿"));
        panel.focusPanelInput(QStringLiteral("composerClick"));
        ASSERT_TRUE(QTest::qWaitFor([&] { return panel.panel()->isActiveWindow(); }, 5000));
        advance(ms(0));
        // Puts the cursor behind the draft, so the dictated text is expected after it and not at
        // its start.
        panel.composer()->moveCursor(QTextCursor::End);
        // The target is taken while the composer has the focus, before the case's own event
        // changes that.
        ASSERT_TRUE(panel.captureComposerVoiceTargetIfFocused());
        // Calling an empty std::function throws, so the cases without an event are left out here.
        if (c.meanwhile)
            c.meanwhile(panel);
        EXPECT_EQ(panel.insertVoiceTextIntoFocusedComposer(c.text), c.result);
        EXPECT_EQ(panel.model().draftText(), c.draft);
        // The text view must agree with the model. The composition's unfinished text is not part
        // of the plain text, so the composing case can be compared in the same way.
        EXPECT_EQ(panel.composer()->toPlainText().startsWith(c.draft), true);
        // Kept as the destination only while the text is still to come.
        EXPECT_EQ(panel.hasCapturedComposerVoiceDestination(), c.stillDestination);
        // An event without text ends any composition, so it does not reach into the next case.
        QInputMethodEvent ended;
        QCoreApplication::sendEvent(panel.composer(), &ended);
    }
}

// The desktop's presses are listened to while the panel shows, not while it is hidden.
TEST_F(ChatPanel, TheClickListenerStopsWhileThePanelIsHidden)
{
    // The counts of starts and stops show that the listener follows the panel's visibility and not
    // its form.
    ChatPanelController& panel = controller();
    panel.show(*store);
    EXPECT_EQ(clicks->starts(), 1);
    ASSERT_TRUE(clicks->listening());
    // The point lies far from the panel, which starts at x = 1068, so it counts as a click outside
    // and clears the voice destination.
    clicks->click(QPointF(5, 5));
    EXPECT_EQ(log.linesWith(QStringLiteral("voiceDestination cleared reason=outsideClick")).size(), 1);

    panel.hide();
    EXPECT_EQ(clicks->stops(), 1);
    EXPECT_FALSE(clicks->listening());
    // The same click again while hidden: the log count stays at one, so the click had no effect.
    clicks->click(QPointF(5, 5));
    EXPECT_EQ(log.linesWith(QStringLiteral("voiceDestination cleared reason=outsideClick")).size(), 1);

    // Collapsed to the tab it still listens (Escape and the tab's keys stay).
    panel.show(*store);
    panel.minimize(QStringLiteral("test"));
    // The second start comes from showing the panel again; collapsing it neither stops nor
    // restarts the listener.
    EXPECT_EQ(clicks->starts(), 2);
    EXPECT_TRUE(clicks->listening());
}

} // namespace

namespace {

// The program brought to the front brings the tab back after its close button, brings a
// shown panel forward in its form, and leaves a panel a capture put aside alone.
TEST_F(ChatPanel, AppActivationRevealsTheTabAfterItsCloseButton)
{
    ChatPanelController& panel = controller();
    // Before the first show or ensureLauncher() the controller has been given no store, so there
    // is no content to build a window for.
    panel.revealForAppActivation();
    EXPECT_FALSE(panel.panel()) << "no store known: nothing to show";

    panel.ensureLauncher(*store);
    // Stands for the tab's close button: the panel is hidden, but the store is already known.
    panel.hide();
    ASSERT_FALSE(panel.isVisible());
    panel.revealForAppActivation();
    EXPECT_TRUE(panel.isVisible());
    EXPECT_TRUE(panel.panel()->isVisible());
    EXPECT_TRUE(panel.model().isMinimized());
    EXPECT_EQ(log.linesWith(QStringLiteral("aiChatPanel reveal ensureLauncher")).size(), 1);

    // With the panel expanded the activation takes the other way: it brings the existing window
    // forward and must not collapse it.
    panel.restoreFromMinimized(false, false);
    panel.revealForAppActivation();
    EXPECT_FALSE(panel.model().isMinimized());
    EXPECT_EQ(log.linesWith(QStringLiteral("aiChatPanel reveal existingPanel")).size(), 1);

    panel.hide();
    // The picking flag is what marks a capture as under way. Without it this hidden panel would be
    // brought back as the tab, as above, and get into the picture.
    panel.model().setIsPickingAttachment(true);
    panel.revealForAppActivation();
    EXPECT_FALSE(panel.isVisible()) << "a capture keeps the panel out of the way";
    panel.model().setIsPickingAttachment(false);
}

} // namespace

namespace {

// The panel taking the keyboard again sets the composer's flags from where the keyboard is.
TEST_F(ChatPanel, TakingTheKeyboardAgainRestoresTheComposerFlags)
{
    ChatPanelController& panel = controller();
    panel.show(*store);
    panel.focusPanelInput(QStringLiteral("composerClick"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel.panel()->isActiveWindow(); }, 5000));
    advance(ms(0));
    ASSERT_TRUE(panel.model().isComposerFocused());
    // Something cleared them while the keyboard stayed.
    panel.model().setIsComposerFocused(false);
    panel.model().setIsComposerVoiceDestination(false);
    // Emitted directly, so the correction is tested without a second activation by the window
    // system.
    emit panel.panel()->activated();
    EXPECT_TRUE(panel.model().isComposerFocused());
    EXPECT_TRUE(panel.model().isComposerVoiceDestination());
    // Collapsed, the same signal clears them.
    panel.minimize(QStringLiteral("test"));
    emit panel.panel()->activated();
    EXPECT_FALSE(panel.model().isComposerFocused());
    EXPECT_FALSE(panel.model().isComposerVoiceDestination());
}

// On Wayland the application in front is found over the accessibility bus, where one
// application never answers. A click on the composer asks twice (the text view's press and
// the panel's); the main thread never waits, the two share one look, and the application
// that was in front is remembered once the look ends.
TEST_F(ChatPanel, AComposerClickNeverWaitsOnTheMainThreadForASilentApplication)
{
    StallingAccessibilityBus bus(root.path());
    // Stops here if the private bus did not start, since nothing below would have an application
    // to ask.
    ASSERT_TRUE(bus.isUp()) << "dbus-daemon is missing";
    bus.setFrontActive(true);
    // Shared between the test and the bus reader, and atomic so that it can be read on another
    // thread while the test sets it.
    auto armed = std::make_shared<std::atomic<bool>>(false);
    // Put in place before controller() is called, so the panel works with this reader from its
    // first focus request.
    applications = bus.reader(silentApplicationDeadline, armed);
    ChatPanelController& panel = controller();
    panel.show(*store);
    // The first activation of the panel's window is not what is measured.
    panel.focusPanelInput(QStringLiteral("composerClick"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel.panel()->isActiveWindow(); }, 5000));
    advance(ms(0));
    // Nothing is remembered yet, so a value found later comes from the measured click.
    ASSERT_FALSE(panel.lastExternalApplicationBeforePanelFocus());

    *armed = true;
    // Started just before the two requests; it records the longest time during which the main
    // thread did not get to run its events.
    MainThreadPing ping;
    panel.focusPanelInput(QStringLiteral("composerTextViewMouseDown"));
    panel.focusPanelInput(QStringLiteral("composerClick"));
    // Keeps the event loop running while it waits, so the look can deliver its result and the ping
    // can go on measuring.
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel.lastExternalApplicationBeforePanelFocus().has_value(); }, 5000));
    EXPECT_LT(ping.longestGapMs(), longestUnblockedGapMs);
    EXPECT_EQ(panel.lastExternalApplicationBeforePanelFocus()->bundleIdentifier, QStringLiteral("org.example.field"));
    // Two requests with one silent call: the second joined the look already under way instead of
    // starting its own.
    EXPECT_EQ(bus.silentCalls(), 1) << "one look for the click";
    // The result is credited to the request that started the look, the press in the text view, and
    // is logged once.
    EXPECT_EQ(log.linesWith(QStringLiteral("rememberedExternal source=composerTextViewMouseDown")).size(), 1);
}

} // namespace
