/*
 * Drives the guide's coordinator through OnboardingFixture's simulated services: key routing,
 * practice recordings, page moves, saved progress, shortcut editing and permission refreshes. Many
 * tests bring the guide to a page with at(), send keys with press() or handleHotKey(), and then
 * compare the recorder's calls, the HUD and the progress saved in the user defaults. A test that
 * needs different services changes the result of services() and passes it to make(), which
 * replaces the fixture's guide.
 */
#include "HeldFrontLooks.h"
#include "OnboardingFixture.h"

#include "configuration/L10n.h"
#include "platform/PermissionProbe.h"
#include "support/PermissionReads.h"
#include "support/WaitUntil.h"

#include <QSemaphore>
#include <QTest>
#include <QThreadPool>
#include <QWidget>

#include <gtest/gtest.h>

using Phase = VoiceHUDModel::Phase;

namespace {

class OnboardingCoordinatorTest : public ::testing::Test, public OnboardingFixture {};

TEST(OnboardingHotKeyRouting, KeysGoToTheGuideOnlyWhileItsWindowOrItsOwnRecordingHasThem)
{
    struct Row {
        bool presented, voiceSession, owns, focused, expected;
    };
    // A guide that is not presented gets no keys, whatever else holds. During a voice session
    // ownership decides and focus is ignored, as rows two and three show. Without a session focus
    // decides, as in the last two rows.
    const Row rows[] = {
        {false, true, true, true, false},
        {true, true, true, false, true},
        {true, true, false, true, false},
        {true, false, false, true, true},
        {true, false, false, false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.presented << row.voiceSession << row.owns << row.focused);
        // The arguments are not in the row's order: focused comes second and voiceSession last.
        // All four are bools, so the compiler would accept a swap.
        EXPECT_EQ(OnboardingHotKeyRouting::usesPractice(row.presented, row.focused, row.owns, row.voiceSession), row.expected);
    }
}

TEST_F(OnboardingCoordinatorTest, ANormalDictationKeepsItsKeysAndThePracticeKeepsItsOwn)
{
    OnboardingCoordinator& guide = at(OnboardingStep::dictation);
    EXPECT_TRUE(guide.routesHotKeysToPractice());
    windowFocused = false;
    EXPECT_FALSE(guide.routesHotKeysToPractice());

    // A dictation started elsewhere before the guide had the window.
    windowFocused = true;
    // The flag is set by hand, without a press, so a recording runs that the guide does not own.
    // Having the window focused is then not enough to get the keys.
    recorder.recording = true;
    EXPECT_FALSE(guide.routesHotKeysToPractice());
    recorder.recording = false;

    // The guide's own recording keeps the keys when another window takes the keyboard.
    press(HotKeyAction::voiceInput);
    ASSERT_TRUE(guide.ownsRecording());
    windowFocused = false;
    EXPECT_TRUE(guide.routesHotKeysToPractice());
}

// On a slow machine the background look at the front application lags the guide
// window's own activation: a key pressed at once, with that look still held back, starts
// the practice.
TEST_F(OnboardingCoordinatorTest, AKeyRightAfterTheGuideComesForwardStartsThePracticeWhileTheLookLags)
{
    // Another window is active first, so the guide window's later activation is a real change.
    QWidget other;
    other.show();
    other.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other, 5000));
    auto looks = std::make_shared<HeldFrontLooks>();
    // An id other than this process's own makes the look report a different application in front.
    looks->answer = QCoreApplication::applicationPid() + 1;
    OnboardingCoordinatorServices given = services();
    // With the fixture's focus switch removed, the coordinator has to work out focus from
    // frontmostProcess and the active window.
    given.windowFocused = {};
    given.frontmostProcess = HeldFrontLooks::of(looks);
    make(std::move(given));
    OnboardingCoordinator& guide = at(OnboardingStep::dictation);
    // Wait for one real answer; otherwise the refusal below might only mean that no look had
    // answered yet.
    ASSERT_TRUE(QTest::qWaitFor([&] { return looks->answered > 0; }, 5000));
    EXPECT_FALSE(guide.routesHotKeysToPractice()) << "another application is in front";

    // Looks begun from here on stay unanswered. The count taken now is compared at the end, to
    // show that the routing changed through the window's activation and not through a new look.
    looks->holds = true;
    const int answered = looks->answered;
    QWidget window;
    window.setObjectName(QStringLiteral("zenu.mainWindow"));
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window, 5000));
    // As the voice flow asks, on the key's way down and on its press.
    ASSERT_TRUE(guide.routesHotKeysToPractice());
    press(HotKeyAction::voiceInput);
    EXPECT_TRUE(guide.ownsRecording());
    EXPECT_TRUE(recorder.recording);
    EXPECT_EQ(recorder.calls, (QStringList {QStringLiteral("preRoll"), QStringLiteral("start")}));
    EXPECT_TRUE(guide.routesHotKeysToPractice()) << "the stop press is the guide's too";
    EXPECT_EQ(looks->answered, answered) << "no look answered meanwhile";
    // Finishes the held promises, so that suspended looks can resume instead of staying parked
    // when the test ends.
    looks->letGo();
    guide.cancelOperation();
}

TEST_F(OnboardingCoordinatorTest, AnotherKeyNamesThePagesKeyAndDropsItsPreRoll)
{
    struct Row {
        OnboardingStep step;
        HotKeyAction pressed;
        std::optional<HotKeyAction> named; // none: the permissions page's text
    };
    // Each row holds a page, a key that page does not accept, and the key its message must name.
    // On the screen page, for example, voiceInput is pressed and the text must name
    // assistantVoiceInput.
    const Row rows[] = {
        {OnboardingStep::permissions, HotKeyAction::voiceInput, std::nullopt},
        {OnboardingStep::dictation, HotKeyAction::translation, HotKeyAction::voiceInput},
        {OnboardingStep::screen, HotKeyAction::voiceInput, HotKeyAction::assistantVoiceInput},
        {OnboardingStep::translation, HotKeyAction::assistantVoiceInput, HotKeyAction::translation},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(int(row.step));
        // With the guide and its saved progress gone, at() builds a new guide for each row, so no
        // status or page carries over from the row before.
        guide.reset();
        root.services().userDefaults->remove(OnboardingProgress::key);
        // Cleared after the reset, so that the list compared below holds this row's calls alone.
        recorder.calls.clear();
        OnboardingCoordinator& page = at(row.step);
        press(row.pressed);

        const QString expected = row.named
            ? QStringLiteral("这一页请使用 ") + keyName(*row.named)
            : QStringLiteral("开启权限后，就能开始体验");
        EXPECT_EQ(page.status(), expected);
        // The whole list is compared: press() sends the key-down first, and a "preRoll" entry
        // would show that the wrong key had primed the recorder. The one entry comes from dropping
        // a pre-roll that may already be running.
        EXPECT_EQ(recorder.calls, QStringList {QStringLiteral("cancelPreRoll:onboardingOtherShortcut")});
        EXPECT_FALSE(page.ownsRecording());
        EXPECT_FALSE(hud->isVisible());
    }
}

TEST_F(OnboardingCoordinatorTest, WithoutTheMicrophoneThePracticeDoesNotStart)
{
    microphone->setStatus(MicrophoneAuthorization::denied);
    OnboardingCoordinator& guide = at(OnboardingStep::dictation);
    press(HotKeyAction::voiceInput);

    EXPECT_FALSE(guide.ownsRecording());
    // The refusal appears as the error message and the status stays empty, so the page does not
    // show two texts.
    EXPECT_EQ(guide.errorMessage(), QStringLiteral("请先开启麦克风权限，或返回第一步设置。"));
    EXPECT_EQ(guide.status(), QString());
    EXPECT_FALSE(recorder.calls.contains(QStringLiteral("start")));
    // The page alone says it: the primed HUD goes rather than repeat it over the guide.
    EXPECT_FALSE(hud->isVisible());
    EXPECT_NE(hud->model().phase(), Phase::failed);
}

TEST_F(OnboardingCoordinatorTest, APracticeRecordingRunsOnTheRecorderAndTheHUD)
{
    // Splits the start in two: start() leaves the recorder starting until the test calls
    // started(), which makes the state in between observable.
    recorder.startsAtOnce = false;
    OnboardingCoordinator& guide = at(OnboardingStep::screen);
    guide.prepareRecording(HotKeyAction::assistantVoiceInput, QDateTime::currentDateTimeUtc());
    EXPECT_EQ(hud->model().phase(), Phase::priming);
    // The guide remembers which HUD presentation it opened by its token. That is how it later
    // tells its own presentation from another flow's.
    EXPECT_EQ(guide.practiceHUDToken(), hud->presentationToken());
    // The last argument marks a gesture hand-off; false means an ordinary press.
    guide.handleHotKey(HotKeyAction::assistantVoiceInput, QDateTime::currentDateTimeUtc(), false);
    EXPECT_TRUE(guide.ownsRecording());
    EXPECT_EQ(guide.status(), QStringLiteral("正在启动麦克风…"));
    // One "preRoll" only: the press goes on with what prepareRecording() primed and does not prime
    // again.
    EXPECT_EQ(recorder.calls, (QStringList {QStringLiteral("preRoll"), QStringLiteral("start")}));
    // The press has started the recording: the key's release has nothing to undo.
    EXPECT_FALSE(guide.cancelPreparedRecording(QStringLiteral("released")));

    // Presses while the recorder starts change nothing.
    guide.handleHotKey(HotKeyAction::assistantVoiceInput, QDateTime::currentDateTimeUtc(), false);
    EXPECT_EQ(recorder.calls.count(QStringLiteral("start")), 1);
    EXPECT_FALSE(recorder.calls.contains(QStringLiteral("finishRecording")));

    // started() reports to the guide through the recorder's gate, because the guide owns this
    // recording. The status and the HUD phase checked next follow from that report.
    recorder.started();
    EXPECT_EQ(guide.status(), QStringLiteral("正在听，再按一次快捷键结束"));
    EXPECT_EQ(hud->model().phase(), Phase::listening);
    // A gesture hand-off while the guide owns the recording is no stop press.
    guide.handleHotKey(HotKeyAction::assistantVoiceInput, QDateTime::currentDateTimeUtc(), true);
    EXPECT_TRUE(recorder.recording);

    // Set before the stop press, so that processing lasts long enough to be checked. No transcript
    // is scripted here, so a transcription that was not held would fail at once with
    // noSpeechDetected.
    recorder.holdsTranscription = true;
    guide.handleHotKey(HotKeyAction::assistantVoiceInput, QDateTime::currentDateTimeUtc(), false);
    EXPECT_TRUE(guide.isProcessing());
    EXPECT_EQ(guide.status(), QStringLiteral("正在转成文字…"));
    EXPECT_EQ(hud->model().phase(), Phase::processing);
    // A press while processing is ignored too, and so are the page moves.
    guide.handleHotKey(HotKeyAction::assistantVoiceInput, QDateTime::currentDateTimeUtc(), false);
    EXPECT_EQ(recorder.calls.count(QStringLiteral("finishRecording")), 1);
    guide.advance(true);
    guide.back();
    EXPECT_EQ(guide.step(), OnboardingStep::screen);
    EXPECT_FALSE(guide.restart());

    guide.cancelOperation();
    EXPECT_FALSE(guide.isProcessing());
    EXPECT_FALSE(hud->isVisible());
    EXPECT_EQ(guide.practiceHUDToken(), std::nullopt);
}

// While a translation practice records, the dictation key counts as its stop press, not as a wrong
// key.
TEST_F(OnboardingCoordinatorTest, TheDictationKeyEndsATranslationPractice)
{
    OnboardingCoordinator& guide = at(OnboardingStep::translation);
    press(HotKeyAction::translation);
    ASSERT_TRUE(recorder.recording);
    // Keeps the guide in processing until the test cancels it, as the script has no transcript to
    // return.
    recorder.holdsTranscription = true;
    guide.handleHotKey(HotKeyAction::voiceInput, QDateTime::currentDateTimeUtc(), false);
    EXPECT_TRUE(recorder.calls.contains(QStringLiteral("finishRecording")));
    EXPECT_TRUE(guide.isProcessing());
    guide.cancelOperation();
}

TEST_F(OnboardingCoordinatorTest, AReleasedKeyUndoesOnlyItsOwnPriming)
{
    OnboardingCoordinator& guide = at(OnboardingStep::dictation);
    guide.prepareRecording(HotKeyAction::voiceInput, QDateTime::currentDateTimeUtc());
    // True means there was a priming to undo. The reason passes through to the recorder, which
    // records it as "cancelPreRoll:released".
    EXPECT_TRUE(guide.cancelPreparedRecording(QStringLiteral("released")));
    EXPECT_TRUE(recorder.calls.contains(QStringLiteral("cancelPreRoll:released")));
    EXPECT_EQ(guide.practiceHUDToken(), std::nullopt);

    // Another flow opened the HUD since: its presentation is not the guide's to undo.
    guide.prepareRecording(HotKeyAction::voiceInput, QDateTime::currentDateTimeUtc());
    // Hiding and showing again gives the HUD a new presentation token, while the guide still holds
    // the token of its own priming. The ASSERT_NE confirms this before the refusal is tested.
    hud->hide();
    hud->show(InputMode::voice, true, std::nullopt, std::nullopt, false, {}, {});
    ASSERT_NE(guide.practiceHUDToken(), hud->presentationToken());
    // The tokens differ, so nothing is undone and the other flow's HUD stays visible.
    EXPECT_FALSE(guide.cancelPreparedRecording(QStringLiteral("released")));
    EXPECT_TRUE(hud->isVisible());

    // The wrong key on this page primes nothing.
    const int before = hud->presentationToken();
    guide.prepareRecording(HotKeyAction::translation, QDateTime::currentDateTimeUtc());
    // An unchanged token means that the HUD was not presented anew for the wrong key.
    EXPECT_EQ(hud->presentationToken(), before);
}

TEST_F(OnboardingCoordinatorTest, ReplayIsRefusedWhileRecordingAndDismissAbandonsTheRecording)
{
    OnboardingCoordinator& guide = at(OnboardingStep::dictation);
    press(HotKeyAction::voiceInput);
    ASSERT_TRUE(recorder.recording);
    // A refused restart must leave everything as it was: the page and the ownership of the
    // recording are both checked after it.
    EXPECT_FALSE(guide.restart());
    EXPECT_EQ(guide.step(), OnboardingStep::dictation);
    EXPECT_TRUE(guide.ownsRecording());

    int presentedChanges = 0;
    QObject::connect(&guide, &OnboardingSeam::presentedChanged, [&](bool) { ++presentedChanges; });
    // Called without a reason, dismiss() logs userClose, as the log line below shows. It also
    // stops the running recording and hides the HUD, and presentedChanged is emitted exactly once.
    guide.dismiss();
    EXPECT_TRUE(recorder.calls.contains(QStringLiteral("stop")));
    EXPECT_FALSE(hud->isVisible());
    EXPECT_FALSE(guide.isPresented());
    EXPECT_FALSE(guide.ownsRecording());
    EXPECT_EQ(presentedChanges, 1);
    EXPECT_EQ(log.linesWith(QStringLiteral("onboarding dismissed step=1 reason=userClose")).size(), 1);
    // Not presented: a second dismiss does nothing.
    guide.dismiss(QStringLiteral("menuOpen"));
    EXPECT_TRUE(log.linesWith(QStringLiteral("reason=menuOpen")).isEmpty());

    // The next launch leaves it closed until it is replayed.
    EXPECT_FALSE(make(services()).isPresented());
    // make() has just replaced the fixture's guide, so the local reference `guide` refers to a
    // destroyed object from here on. The new guide is reached through this->guide.
    EXPECT_TRUE(this->guide->restart());
    EXPECT_TRUE(this->guide->isPresented());
    EXPECT_EQ(this->guide->step(), OnboardingStep::permissions);
    // A restart clears the stored progress too: what is saved equals a default-constructed
    // OnboardingProgress.
    EXPECT_EQ(saved(), OnboardingProgress());
    EXPECT_EQ(log.linesWith(QStringLiteral("onboarding opened reason=restart")).size(), 1);
}

TEST_F(OnboardingCoordinatorTest, LeavingAPageRecordsHowItWasLeft)
{
    OnboardingCoordinator& guide = coordinator();
    ASSERT_TRUE(guide.isPresented());
    ASSERT_TRUE(guide.canContinue());
    // The second argument says how the permissions page is recorded when it is left: false as
    // skipped, true as completed.
    guide.advance(false, false);
    EXPECT_EQ(saved().skipped, QSet {OnboardingStep::permissions});
    guide.back();
    guide.advance(false, true);
    EXPECT_EQ(saved().completed, QSet {OnboardingStep::permissions});
    // A page counts in one set only: completing permissions on the second visit removes the
    // earlier skip.
    EXPECT_TRUE(saved().skipped.isEmpty());
    EXPECT_EQ(guide.step(), OnboardingStep::dictation);
    // Two lines, because the permissions page was left twice. The step logged is the page arrived
    // at, not the one left.
    EXPECT_EQ(log.linesWith(QStringLiteral("onboarding advanced step=1 finished=false")).size(), 2);

    // A practice page not done yet needs a skip.
    EXPECT_FALSE(guide.canContinue());
    guide.advance();
    // advance() without a skip does nothing on a practice page that is not done, so the step has
    // not moved.
    EXPECT_EQ(guide.step(), OnboardingStep::dictation);
    guide.advance(true);
    EXPECT_EQ(guide.step(), OnboardingStep::screen);
    EXPECT_TRUE(saved().skipped.contains(OnboardingStep::dictation));

    // The first skip leaves the screen page and the second leaves translation, the last page,
    // which finishes and closes the guide.
    guide.advance(true);
    guide.advance(true);
    EXPECT_FALSE(guide.isPresented());
    EXPECT_TRUE(saved().finished);
    EXPECT_EQ(log.linesWith(QStringLiteral("onboarding advanced step=2 finished=true")).size(), 1);
}

// "Set Up Later" on the permissions page: a first guide goes on to the practices; a
// replayed one closes, back to where it was opened from, and stays closed at the next start.
TEST_F(OnboardingCoordinatorTest, SetUpLaterGoesOnInAFirstGuideAndClosesAReplay)
{
    OnboardingCoordinator& guide = coordinator();
    ASSERT_EQ(guide.step(), OnboardingStep::permissions);
    EXPECT_FALSE(guide.isReplay());
    guide.skip();
    EXPECT_TRUE(guide.isPresented());
    EXPECT_EQ(guide.step(), OnboardingStep::dictation);

    // Accepted although the guide is open, since no recording or processing is under way. The
    // restart is also what makes the guide a replay.
    ASSERT_TRUE(guide.restart());
    EXPECT_TRUE(guide.isReplay());
    guide.skip();
    EXPECT_FALSE(guide.isPresented());
    // Closing ends the replay state, so it must not carry over to the next opening.
    EXPECT_FALSE(guide.isReplay());
    EXPECT_EQ(log.linesWith(QStringLiteral("onboarding dismissed step=0 reason=setUpLater")).size(), 1);

    // Past the permissions page a replay skips a practice like a first guide.
    ASSERT_TRUE(guide.restart());
    // Moves past the permissions page the normal way, because skip() there would close a replay.
    guide.advance(false, true);
    ASSERT_EQ(guide.step(), OnboardingStep::dictation);
    guide.skip();
    EXPECT_TRUE(guide.isPresented());
    EXPECT_NE(guide.step(), OnboardingStep::dictation);

    ASSERT_TRUE(guide.restart());
    guide.skip();
    // Builds a new coordinator from the same user defaults, as a new start of the program would.
    EXPECT_FALSE(make(services()).isPresented()) << "closed until the next replay";
}

TEST_F(OnboardingCoordinatorTest, TheTranslationPageShowsWhatTheScreenPracticeRead)
{
    // The progress is saved before coordinator() first builds the guide, because a guide takes its
    // state from the defaults when it is made. Walking there with at() would leave no screen
    // context to show.
    OnboardingProgress progress;
    progress.step = OnboardingStep::screen;
    progress.setScreenContext(QStringLiteral("Could we move our chat?"), QStringLiteral("他想改到周五。"));
    progress.markCompleted(OnboardingStep::screen);
    progress.save(*root.services().userDefaults);

    OnboardingCoordinator& guide = coordinator();
    EXPECT_EQ(guide.resultText(), QStringLiteral("他想改到周五。"));
    // No skip is needed: the screen page was stored as completed.
    guide.advance();
    EXPECT_EQ(guide.step(), OnboardingStep::translation);
    EXPECT_EQ(guide.screenMessage(), QStringLiteral("Could we move our chat?"));
    EXPECT_EQ(guide.explanation(), QStringLiteral("他想改到周五。"));
    // The result text belongs to the current page, and the translation practice has none yet,
    // although the explanation is carried over from the screen page.
    EXPECT_EQ(guide.resultText(), QString());

    // A new screen attempt forgets what the last one read, even if it then fails.
    guide.back();
    press(HotKeyAction::assistantVoiceInput);
    // The press alone clears the message, the stored context and the completed mark, before any
    // transcription or answer arrives.
    EXPECT_EQ(guide.screenMessage(), QString());
    EXPECT_EQ(saved().screenContext, std::nullopt);
    EXPECT_FALSE(saved().completed.contains(OnboardingStep::screen));
    guide.cancelOperation();
    // The page is no longer completed, so leaving it again takes a skip.
    guide.advance(true);
    EXPECT_EQ(guide.screenMessage(), QString());
}

TEST_F(OnboardingCoordinatorTest, AHarnessRunNeverOpensTheGuide)
{
    OnboardingCoordinatorServices given = services();
    // With the fixture's plain services and no saved progress the guide does open, so this flag is
    // what keeps it closed.
    given.harnessEnabled = true;
    EXPECT_FALSE(make(std::move(given)).isPresented());
}

TEST_F(OnboardingCoordinatorTest, TheShortcutEditorPausesTheKeysAndSavesOnlyForThePagesAction)
{
    OnboardingCoordinator& guide = coordinator();
    const HotKeyBinding binding {40, CarbonModifier::control | CarbonModifier::option, QStringLiteral("k")};
    // The permissions page has no key of its own to change, so saving is refused there.
    EXPECT_FALSE(guide.saveShortcut(binding));

    guide.advance(true);
    // The keys are suspended so that a combination typed into the editor does not trigger its
    // action. A pre-roll already begun is dropped as well.
    guide.beginShortcutEditing();
    EXPECT_TRUE(hotKeys->isSuspended());
    EXPECT_TRUE(recorder.calls.contains(QStringLiteral("cancelPreRoll:onboardingShortcutEditor")));
    EXPECT_TRUE(guide.saveShortcut(binding));
    // The new binding becomes the first one of voiceInput, the action of the dictation page the
    // guide is on.
    EXPECT_EQ(hotKeys->bindings(HotKeyAction::voiceInput).constFirst(), binding);
    guide.endShortcutEditing();
    EXPECT_FALSE(hotKeys->isSuspended());
    EXPECT_EQ(guide.expectedKeyDisplayName(), hotKeys->displayName(binding));
    // Taken by another action: refused.
    EXPECT_FALSE(guide.saveShortcut(hotKeys->binding(HotKeyAction::translation)));
}

// Answers the accessibility check only when the test lets it.
class HeldProbe final : public PermissionProbe {
public:
    QSemaphore answer;
    // Raised before the wait, so a count of 1 tells the test that a worker is inside the read and
    // is being held. It is atomic because the main thread polls it.
    std::atomic<int> reads {0};
    std::optional<bool> accessibilityState() override
    {
        ++reads;
        // One release lets exactly one read through.
        answer.acquire();
        return true;
    }
    bool requestAccessibility() override { return true; }
    bool screenCaptureAuthorized() override { return true; }
    bool requestScreenCapture() override { return true; }
};

TEST_F(OnboardingCoordinatorTest, APermissionRefreshReadsOffTheMainThreadAndSkipsWhileOneRuns)
{
    HeldProbe held;
    QThreadPool pool;
    OnboardingCoordinatorServices given = services();
    // The guide reads through `held` while the store keeps reading through `probe`, so the two can
    // disagree and the test can tell whose reading was applied.
    given.permissions = &held;
    given.permissionPool = &pool;
    // The store starts from false, so a later true can come only from the guide's held read.
    probe->setAccessibilityTrusted(false);
    ASSERT_TRUE(refreshPermissionsNow(*store));
    ASSERT_FALSE(store->accessibilityTrusted());
    OnboardingCoordinator& guide = make(std::move(given));

    // The call returns while the read waits; a tick meanwhile is skipped.
    EXPECT_TRUE(guide.refreshPermissions());
    EXPECT_FALSE(guide.refreshPermissions());
    EXPECT_TRUE(waitUntil([&] { return held.reads.load() == 1; }));
    EXPECT_FALSE(store->accessibilityTrusted());
    held.answer.release();
    EXPECT_TRUE(waitUntil([&] { return !guide.isRefreshingPermissions(); }));
    EXPECT_TRUE(store->accessibilityTrusted());
    // Still one read: the refused second call did not queue another for later.
    EXPECT_EQ(held.reads.load(), 1);

    // The store read the permissions itself while ours waited: the older reading is dropped.
    EXPECT_TRUE(guide.refreshPermissions());
    EXPECT_TRUE(waitUntil([&] { return held.reads.load() == 2; }));
    // The order matters here: the guide's read has begun, the store then reads false by itself,
    // and only afterwards is the held read released with true. Applying that older true would
    // overwrite the newer false.
    probe->setAccessibilityTrusted(false);
    ASSERT_TRUE(refreshPermissionsNow(*store));
    held.answer.release();
    EXPECT_TRUE(waitUntil([&] { return !guide.isRefreshingPermissions(); }));
    EXPECT_FALSE(store->accessibilityTrusted());
    // The probe and the pool are locals, while the guide lives on in the fixture, so no read may
    // still be running when they are destroyed.
    pool.waitForDone();
}

} // namespace
