/*
 * Drives the guide's real widgets over the fixture's coordinator and checks what they show, draw,
 * enable and save. A test grants permissions, seeds saved progress and then calls open, which
 * builds the coordinator and the page on top of it; this order matters because the saved step
 * decides the page that opens. Clicks and key presses change the coordinator, and settle lets its
 * signals reach the widgets and lays them out before they are read. Timers are advanced by hand.
 * The tests of the text view and the button at the end need no coordinator.
 */
#include "OnboardingFixture.h"

#include "configuration/FeedbackButton.h"
#include "configuration/InterfaceLanguagePreferences.h"
#include "configuration/L10n.h"
#include "onboarding/OnboardingButton.h"
#include "onboarding/OnboardingChatCard.h"
#include "onboarding/OnboardingEditableTextView.h"
#include "onboarding/OnboardingFooter.h"
#include "onboarding/OnboardingHeader.h"
#include "onboarding/OnboardingInstructions.h"
#include "onboarding/OnboardingPermissionsPage.h"
#include "onboarding/OnboardingResultPreview.h"
#include "onboarding/OnboardingShortcutSheet.h"
#include "onboarding/OnboardingSpinner.h"
#include "onboarding/OnboardingSymbols.h"
#include "onboarding/OnboardingView.h"
#include "platform/simulated/SimulatedSettingsOpener.h"
#include "support/DesktopShortcutStates.h"
#include "support/LayoutAudit.h"
#include "support/PermissionReads.h"
#include "support/ManualMainTimers.h"
#include "support/WaitUntil.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QInputMethodEvent>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QScrollArea>
#include <QScrollBar>

using namespace std::chrono_literals;

namespace {

// The guide's page over the coordinator of the guide's fixture, on the test's own timers,
// with a stand-in capture control whose combinations the test makes.
class OnboardingViewTest : public ::testing::Test, public OnboardingFixture {
protected:
    // Starts with all three permissions, so that the footer's first button is enabled; tests of
    // missing ones call grant again.
    OnboardingViewTest() { grant(true, true, true); }
    // The page refers to the coordinator, the timers and the active flag, so it goes while they
    // still exist.
    ~OnboardingViewTest() override { view.reset(); }

    // Sets the three sources and then has the store read them at once, so no test waits for the
    // timed read. A microphone that isn't granted counts as denied.
    void grant(bool mic, bool accessibility, bool screen)
    {
        microphone->setStatus(mic ? MicrophoneAuthorization::authorized : MicrophoneAuthorization::denied);
        probe->setAccessibilityTrusted(accessibility);
        probe->setScreenCaptureAuthorized(screen);
        EXPECT_TRUE(refreshPermissionsNow(*store));
    }

    // Saved before the guide is opened, as an earlier launch would have left it.
    void seed(OnboardingStep step, QSet<OnboardingStep> completed = {})
    {
        // Replaces the whole saved progress: skipped steps and the finished mark return to their
        // defaults, which lets the loops seed a new state for each row.
        OnboardingProgress progress;
        progress.step = step;
        progress.completed = std::move(completed);
        progress.save(*root.services().userDefaults);
    }

    OnboardingView& open()
    {
        make(services());
        // Counted from zero for each coordinator. The connection is made before the page exists,
        // so the read that its appearance starts is counted too.
        permissionReports = 0;
        QObject::connect(guide.get(), &OnboardingCoordinator::permissionsRefreshed, [this] { ++permissionReports; });
        OnboardingViewServices viewServices;
        viewServices.store = store.get();
        viewServices.hotKeys = hotKeys.get();
        viewServices.settingsOpener = root.services().settingsOpener.get();
        viewServices.timers = &timers;
        // Reads the field at each call, so a test puts the program in the background by setting
        // active to false.
        viewServices.applicationActive = [this] { return active; };
        // A plain label stands in for the control that records keys, and its handler is kept.
        // Calling captureTo(binding) then acts as if the user had pressed that combination in the
        // sheet opened last.
        viewServices.makeShortcutCapture = [this](QWidget* parent, std::function<void(const HotKeyBinding&)> onBinding) {
            auto* field = new QLabel(QStringLiteral("capture"), parent);
            captureTo = std::move(onBinding);
            return field;
        };
        view = std::make_unique<OnboardingView>(*guide, std::move(viewServices));
        view->resize(1100, 760);
        view->show();
        // Lets the work started by show() run before the test looks at the page.
        QCoreApplication::processEvents();
        return *view;
    }
    void close()
    {
        // The page holds a reference to the coordinator, so it has to go first.
        view.reset();
        guide.reset();
    }

    // The coordinator's changes reach the page through its signal; a grab shows it laid out.
    void settle()
    {
        QCoreApplication::processEvents();
        view->grab();
    }
    // The checks matter because a click on a hidden or disabled button could pass as one that had
    // no effect. A failed ASSERT leaves only this helper: the test is marked as failed but goes
    // on.
    void click(QAbstractButton* button)
    {
        ASSERT_NE(button, nullptr);
        ASSERT_TRUE(button->isVisible());
        ASSERT_TRUE(button->isEnabled());
        QTest::mouseClick(button, Qt::LeftButton);
        QCoreApplication::processEvents();
    }
    // What the program's recorder signals reach.
    void recorderChanged() { guide->recorderStateChanged(); }

    // These shortcuts go through the current page, so they are valid only between open and close.
    OnboardingInstructions& instructions() { return *view->instructions(); }
    OnboardingPermissionsPage& permissions() { return *view->permissionsPage(); }
    OnboardingFooter& footer() { return *view->footer(); }
    // The cast is unchecked and relies on the fixture's root supplying the simulated opener.
    SimulatedSettingsOpener& opener() { return static_cast<SimulatedSettingsOpener&>(*root.services().settingsOpener); }

    // Time moves only by advance(), so the pauses of half a second and the reads every two seconds
    // are tested without waiting and at exact moments.
    ManualMainTimers timers;
    // Background permission reads that reported back.
    int permissionReports = 0;
    bool active = true;
    std::function<void(const HotKeyBinding&)> captureTo;
    std::unique_ptr<OnboardingView> view;
};

// Builds a line as the page shows it: the symbol's glyph, one space, then the text.
QString glyphed(const char* symbol, const QString& text)
{
    return OnboardingSymbols::glyph(QString::fromLatin1(symbol)) + QLatin1Char(' ') + text;
}

// Grey runs from 0 for black to 255 for white; below 60 still counts as black, which leaves room
// for smoothing.
bool isDark(QRgb pixel)
{
    return qGray(pixel) < 60;
}

} // namespace

TEST_F(OnboardingViewTest, HeaderCountsTheStepsAndTheBarGrowsAQuarterPerStep)
{
    struct Case {
        OnboardingStep step;
        const char* counter;
        double fraction;
        bool permissionsPage;
        bool subtitle;
    };
    // In the guide's order, because the loop walks from one row to the next instead of opening
    // each page afresh.
    const Case cases[] = {
        {OnboardingStep::permissions, "1 / 4", 0.25, true, true},
        {OnboardingStep::dictation, "2 / 4", 0.5, false, false},
        {OnboardingStep::screen, "3 / 4", 0.75, false, true},
        {OnboardingStep::translation, "4 / 4", 1.0, false, true},
    };
    // Seeded only once; the other pages are reached by advancing at the end of each round.
    seed(OnboardingStep::permissions);
    open();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.counter);
        ASSERT_EQ(guide->step(), c.step);
        settle();
        OnboardingHeader& header = *view->header();
        EXPECT_EQ(header.counter()->text(), QString::fromLatin1(c.counter));
        EXPECT_DOUBLE_EQ(header.filledFraction(), c.fraction);
        // Drawn: black up to the share, the light track after it.
        QWidget* bar = header.findChild<QWidget*>(QStringLiteral("progressBar"));
        ASSERT_NE(bar, nullptr);
        const QImage image = bar->grab().toImage();
        // The pixel where black should end. For a bar 400 wide at 0.25 that is 100, so pixel 97
        // has to be dark and pixel 103 light; the three pixels either way leave room for the edge.
        const int edge = int(image.width() * c.fraction);
        EXPECT_TRUE(isDark(image.pixel(edge - 3, 1)));
        // At 1.0 the second pixel would lie outside the image, and no track is left to see.
        if (c.fraction < 1.0) {
            EXPECT_FALSE(isDark(image.pixel(edge + 3, 1)));
        }
        EXPECT_EQ(view->titleLabel()->text(), L10n::text(OnboardingView::title(c.step)));
        // isHidden reads the widget's own flag, whereas isVisible would also be false under a
        // hidden parent. Most checks in these tests use it for that reason.
        EXPECT_EQ(!view->subtitleLabel()->isHidden(), c.subtitle);
        EXPECT_EQ(!permissions().isHidden(), c.permissionsPage);
        EXPECT_EQ(!instructions().isHidden(), !c.permissionsPage);
        EXPECT_EQ(!view->resultPreview()->isHidden(),
                  c.step == OnboardingStep::dictation || c.step == OnboardingStep::screen);
        EXPECT_EQ(!view->chatCard()->isHidden(), c.step == OnboardingStep::translation);
        // The steps left behind by skipping carry no check mark; the current one is the bold one.
        for (qsizetype i = 0; i < header.stepLabels().size(); ++i)
            EXPECT_EQ(header.stepLabels()[i]->font().weight() == QFont::DemiBold,
                      i == OnboardingSteps::position(c.step));
        // Skips to the next row's page. After the last row it finishes the guide, which is why
        // it's no longer presented below.
        guide->advance(true);
    }
    EXPECT_FALSE(guide->isPresented());
}

TEST_F(OnboardingViewTest, CompletedStepsAreCheckedInTheHeader)
{
    seed(OnboardingStep::screen, {OnboardingStep::permissions, OnboardingStep::dictation});
    open();
    // Collects all labels of the header, step names included; the check marks are told apart by
    // their glyph.
    const QList<QLabel*> checks = view->header()->findChildren<QLabel*>();
    int shown = 0;
    for (QLabel* label : checks) {
        // A check mark that exists but is hidden doesn't count, so the result is what the user
        // sees.
        if (label->text() == OnboardingSymbols::glyph(QStringLiteral("checkmark.circle.fill")) && !label->isHidden())
            ++shown;
    }
    EXPECT_EQ(shown, 2);
}

TEST_F(OnboardingViewTest, PermissionRowsFollowTheStoreInTheirOrder)
{
    struct Case {
        bool mic, accessibility, screen;
    };
    // The second and third rows are opposites, so each row of the page has to change in both
    // directions and none can pass by keeping an old state.
    const Case cases[] = {{false, false, false}, {true, false, true}, {false, true, false}, {true, true, true}};
    open();
    // Microphone, accessibility, screen recording, top to bottom.
    int previous = -1;
    // Finds each block by its object name and requires a growing y. The start value of -1 lets the
    // first block sit at 0.
    for (SystemPermission permission : OnboardingPermissionsPage::order()) {
        QWidget* block = permissions().findChild<QWidget*>(QStringLiteral("permissionBlock.") +
                                                           SystemPermissions::rawValue(permission));
        ASSERT_NE(block, nullptr);
        EXPECT_GT(block->y(), previous);
        previous = block->y();
    }
    EXPECT_EQ(OnboardingPermissionsPage::order()[0], SystemPermission::microphone);
    EXPECT_EQ(OnboardingPermissionsPage::order()[1], SystemPermission::accessibility);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.mic << c.accessibility << c.screen);
        // The page is already open here, so the rows have to follow the store's change instead of
        // being right from the start.
        grant(c.mic, c.accessibility, c.screen);
        settle();
        const std::pair<SystemPermission, bool> rows[] = {{SystemPermission::microphone, c.mic},
                                                          {SystemPermission::accessibility, c.accessibility},
                                                          {SystemPermission::screenCapture, c.screen}};
        for (const auto& [permission, on] : rows) {
            // A row shows either its check mark or its button, never both; the button keeps its
            // text while hidden.
            EXPECT_EQ(permissions().showsCheckMark(permission), on);
            EXPECT_EQ(permissions().requestButton(permission)->isHidden(), on);
            EXPECT_EQ(permissions().requestButton(permission)->text(), L10n::text(QStringLiteral("去授权")));
        }
        // "开始体验" waits for all three; "稍后设置" always leaves.
        EXPECT_EQ(footer().primaryButton()->isEnabled(), c.mic && c.accessibility && c.screen);
        EXPECT_TRUE(footer().secondaryButton()->isEnabled());
    }
}

TEST_F(OnboardingViewTest, ARequestPausesTheRowsAndTheFooterForHalfASecond)
{
    grant(false, false, false);
    open();
    click(permissions().requestButton(SystemPermission::accessibility));
    // The request runs off the main thread; its hint comes when it ends.
    EXPECT_TRUE(waitUntil([&] { return probe->accessibilityRequests() == 1; }));
    // The request is over at this point, yet the checks below still find everything paused: the
    // pause ends by the timer and not with the request.
    ASSERT_TRUE(waitUntil([&] { return !store->permissionRequestInProgress(); }));
    settle();
    // The clicked row is the one that opens its guide.
    EXPECT_EQ(view->state().expandedPermission, SystemPermission::accessibility);
    EXPECT_TRUE(permissions().showsGuide(SystemPermission::accessibility));
    EXPECT_EQ(permissions().requestButton(SystemPermission::accessibility)->text(), L10n::text(QStringLiteral("等待授权…")));
    for (SystemPermission permission : OnboardingPermissionsPage::order())
        EXPECT_FALSE(permissions().requestButton(permission)->isEnabled());
    // The footer waits as a whole, so nobody can leave the page during the pause.
    EXPECT_FALSE(footer().isEnabled());
    // The store's hint for the failed request shows under the open guide.
    EXPECT_FALSE(permissions().guidanceLine(SystemPermission::accessibility)->isHidden());
    EXPECT_EQ(permissions().guidanceLine(SystemPermission::accessibility)->text(),
              L10n::message(store->permissionGuidance().value(SystemPermission::accessibility)));
    // The guide's own button asks again at once.
    click(permissions().openSettingsButton(SystemPermission::accessibility));
    // Asked off the main thread as well.
    EXPECT_TRUE(waitUntil([&] { return probe->accessibilityRequests() == 2; }));

    // No time has passed on the manual timers since the first click, so this single step covers
    // the full half second.
    timers.advance(500ms);
    settle();
    for (SystemPermission permission : OnboardingPermissionsPage::order())
        EXPECT_TRUE(permissions().requestButton(permission)->isEnabled());
    EXPECT_EQ(permissions().requestButton(SystemPermission::accessibility)->text(), L10n::text(QStringLiteral("去授权")));
    EXPECT_TRUE(footer().isEnabled());

    // A second row's button moves the open guide there.
    click(permissions().requestButton(SystemPermission::screenCapture));
    // At most one guide is open: opening the second row closes the first.
    EXPECT_FALSE(permissions().showsGuide(SystemPermission::accessibility));
    EXPECT_TRUE(permissions().showsGuide(SystemPermission::screenCapture));
    // Ends the pause of the last request. Without it the next button would still be disabled and
    // the click helper would fail.
    timers.advance(500ms);

    // The microphone's guide only names where the device is chosen.
    click(permissions().requestButton(SystemPermission::microphone));
    EXPECT_TRUE(permissions().showsGuide(SystemPermission::microphone));
    // There is no button to look for in this row, so the accessor returns null.
    EXPECT_EQ(permissions().openSettingsButton(SystemPermission::microphone), nullptr);
    timers.advance(500ms);

    // Once on, the row shows its check mark and never its guide.
    grant(true, false, false);
    settle();
    // The row is still marked as expanded; it's the granted permission that hides its guide. Both
    // facts decide together what is shown.
    EXPECT_EQ(view->state().expandedPermission, SystemPermission::microphone);
    EXPECT_FALSE(permissions().showsGuide(SystemPermission::microphone));
    EXPECT_TRUE(permissions().showsCheckMark(SystemPermission::microphone));
}

TEST_F(OnboardingViewTest, PermissionsAreReadAgainEveryTwoSecondsOnlyOnTheirPageWhileActive)
{
    grant(false, false, false);
    open();
    // A read began: it runs still, or it has already reported.
    int seen = 0;
    // Tells whether a read has started since the last call. A read runs off the main thread and
    // may be over already, so a higher report count is accepted as well as a running one. It then
    // waits for the read to end and remembers the count, so the next call sees only newer reads.
    const auto began = [&] {
        const bool started = guide->isRefreshingPermissions() || permissionReports > seen;
        EXPECT_TRUE(waitUntil([&] { return !guide->isRefreshingPermissions(); }));
        seen = permissionReports;
        return started;
    };
    // Coming on screen reads them once.
    EXPECT_TRUE(began());
    struct Case {
        const char* name;
        OnboardingStep step;
        bool active;
        bool reads;
    };
    // The three rows lead from the permissions page, active and inactive, to a practice page.
    const Case cases[] = {
        {"permissions, active", OnboardingStep::permissions, true, true},
        {"permissions, in another application", OnboardingStep::permissions, false, false},
        {"practice page", OnboardingStep::dictation, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Moves only if the row needs another page, as the first two rows share one.
        if (guide->step() != c.step) {
            if (c.step == OnboardingStep::permissions)
                guide->back();
            else
                guide->advance(true);
        }
        active = c.active;
        // Nothing may happen after 1.9 seconds, and the next 0.1 completes the interval. Each row
        // uses up exactly 2 seconds, so the following one starts in step with the timer again.
        timers.advance(1900ms);
        EXPECT_FALSE(began());
        timers.advance(100ms);
        EXPECT_EQ(began(), c.reads);
    }
    // The read lands in the rows.
    guide->back();
    active = true;
    // Changes the probe but not the store, so the check mark can come only from a read that the
    // page makes itself.
    probe->setScreenCaptureAuthorized(true);
    timers.advance(2000ms);
    ASSERT_TRUE(waitUntil([&] { return permissions().showsCheckMark(SystemPermission::screenCapture); }));
    // The wait above went past began(), so its count is brought up to date by hand; otherwise that
    // read would be taken for the next one.
    seen = permissionReports;
    // Coming back to the program reads them on any page.
    guide->advance(true);
    // Emits Qt's own signal in place of a real change of application. The guide is on the
    // dictation page, where the timer starts no read, so a read now has to come from this signal.
    emit qGuiApp->applicationStateChanged(Qt::ApplicationActive);
    EXPECT_TRUE(began());
    // Not while the guide is closed.
    guide->dismiss();
    // A full interval passes after the dismissal, and even so no read may start.
    timers.advance(2000ms);
    EXPECT_FALSE(began());
}

TEST_F(OnboardingViewTest, FooterNamesAndEnablesItsButtonsPerStep)
{
    struct Case {
        const char* name;
        OnboardingStep step;
        QSet<OnboardingStep> completed;
        bool back;
        QString secondary;
        QString primary;
        bool primaryEnabled;
    };
    const QString skip = QStringLiteral("跳过这一步");
    // The permissions row has its button enabled without being completed, because the constructor
    // granted all three. On the practice pages it depends on the completed step, and the last page
    // has its own wording.
    const Case cases[] = {
        {"permissions", OnboardingStep::permissions, {}, false, QStringLiteral("稍后设置"), QStringLiteral("开始体验"), true},
        {"dictation to do", OnboardingStep::dictation, {}, true, skip, QStringLiteral("继续"), false},
        {"dictation done", OnboardingStep::dictation, {OnboardingStep::dictation}, true, skip, QStringLiteral("继续"), true},
        {"screen done", OnboardingStep::screen, {OnboardingStep::screen}, true, skip, QStringLiteral("继续"), true},
        {"translation to do", OnboardingStep::translation, {}, true, skip, QStringLiteral("开始使用"), false},
        {"translation done", OnboardingStep::translation, {OnboardingStep::translation}, true, skip,
         QStringLiteral("开始使用"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        seed(c.step, c.completed);
        open();
        EXPECT_EQ(!footer().backButton()->isHidden(), c.back);
        EXPECT_EQ(footer().secondaryButton()->text(), L10n::text(c.secondary));
        EXPECT_EQ(footer().primaryButton()->text(), L10n::text(c.primary));
        EXPECT_EQ(footer().primaryButton()->isEnabled(), c.primaryEnabled);
        // The tooltip is compared only where the button is shown.
        if (c.back) {
            EXPECT_EQ(footer().backButton()->toolTip(), L10n::text(QStringLiteral("返回上一步")));
        }
    }
}

TEST_F(OnboardingViewTest, FooterButtonsMoveTheGuide)
{
    // One permission is missing, so the primary button is closed and the secondary one is the way
    // on.
    grant(true, true, false);
    open();
    // Without all three, the permissions page is left as skipped.
    click(footer().secondaryButton());
    EXPECT_EQ(guide->step(), OnboardingStep::dictation);
    // Recorded as skipped when leaving; after the return, the primary button below records it as
    // completed instead.
    EXPECT_TRUE(guide->progress().skipped.contains(OnboardingStep::permissions));
    click(footer().backButton());
    EXPECT_EQ(guide->step(), OnboardingStep::permissions);
    EXPECT_TRUE(footer().backButton()->isHidden());
    // Granted while the page is open. settle then brings the footer up to date, since click needs
    // an enabled button.
    grant(true, true, true);
    settle();
    click(footer().primaryButton());
    EXPECT_EQ(guide->step(), OnboardingStep::dictation);
    EXPECT_TRUE(guide->progress().completed.contains(OnboardingStep::permissions));
    // Reads the defaults directly: the step is saved when the guide moves, not only when it
    // closes.
    EXPECT_EQ(OnboardingProgress::load(*root.services().userDefaults).step, OnboardingStep::dictation);

    // The last step's primary button finishes the guide.
    close();
    seed(OnboardingStep::translation, {OnboardingStep::translation});
    open();
    // The seeded completion is what enables this button on the last page.
    click(footer().primaryButton());
    EXPECT_TRUE(guide->progress().finished);
    EXPECT_FALSE(guide->isPresented());
}

TEST_F(OnboardingViewTest, PracticePagesFollowTheAttempt)
{
    // One row per state of the recorder, with what the page should show in it. The status text is
    // compared only where the progress line is expected.
    struct Case {
        const char* name;
        bool completed;
        // Guide-owned attempt: none, starting, recording, processing; or the recorder busy for someone else.
        enum { idle, starting, recording, processing, othersRecording } attempt;
        bool hint, progressLine, spinner, helpEnabled, footerEnabled;
        const char* status;
    };
    const Case cases[] = {
        {"idle, to do", false, Case::idle, true, false, false, true, true, ""},
        {"idle, done", true, Case::idle, true, false, false, true, true, ""},
        {"starting", false, Case::starting, false, true, true, false, false, "正在启动麦克风…"},
        {"recording", false, Case::recording, false, true, false, false, false, "正在听，再按一次快捷键结束"},
        {"processing", false, Case::processing, false, true, true, false, false, "正在转成文字…"},
        {"another recording", false, Case::othersRecording, false, false, false, false, false, ""},
    };
    // Taken once for the whole table, as no row changes the shortcut.
    const QString key = keyName(HotKeyAction::voiceInput);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new recorder for each row, so that neither calls nor a running recording carry over;
        // its switches are set before the page opens.
        recorder = PracticeRecorder();
        // With this off, a press leaves the recorder starting, a state that would otherwise pass
        // too quickly to be seen.
        recorder.startsAtOnce = c.attempt != Case::starting;
        // Holds the transcription back, so that the processing row stays in its state until
        // release() at the end of the round.
        recorder.holdsTranscription = true;
        seed(OnboardingStep::dictation, c.completed ? QSet<OnboardingStep> {OnboardingStep::dictation} : QSet<OnboardingStep> {});
        open();
        // Gives the editor something to show, because an empty result would hide it behind the
        // placeholder.
        guide->setResultText(QStringLiteral("已有的结果"));
        // The first press starts the recording, or leaves it starting. In the processing row a
        // second press ends it.
        if (c.attempt == Case::starting || c.attempt == Case::recording || c.attempt == Case::processing) {
            press(HotKeyAction::voiceInput);
            recorderChanged();
        }
        if (c.attempt == Case::processing)
            press(HotKeyAction::voiceInput);
        // Sets the recorder's flag without a press in the guide, as a recording begun elsewhere
        // would. The page then locks its controls but shows neither a hint nor progress, since the
        // attempt isn't its own.
        if (c.attempt == Case::othersRecording) {
            recorder.recording = true;
            recorderChanged();
        }
        settle();
        EXPECT_EQ(instructions().keyCap()->text(), key);
        EXPECT_EQ(instructions().sample()->text(), L10n::text(OnboardingInstructions::sampleSentence(OnboardingStep::dictation)));
        EXPECT_EQ(!instructions().hint()->isHidden(), c.hint);
        if (c.hint) {
            // A completed step invites to practise again; the same key has a different sentence
            // for the first try.
            const QString hint = c.completed ? L10n::format(QStringLiteral("再按 {0} 重新练习"), key)
                                             : L10n::format(QStringLiteral("按 {0} 开始说话"), key);
            EXPECT_EQ(instructions().hint()->text(), glyphed("keyboard", hint));
        }
        EXPECT_EQ(!instructions().progressLine()->isHidden(), c.progressLine);
        EXPECT_EQ(!instructions().spinner()->isHidden(), c.spinner);
        if (c.progressLine) {
            EXPECT_EQ(instructions().progressStatus()->text(), L10n::text(QString::fromUtf8(c.status)));
        }
        EXPECT_EQ(instructions().helpRow()->isEnabled(), c.helpEnabled);
        EXPECT_EQ(footer().isEnabled(), c.footerEnabled);
        // A result shown while busy stays in a disabled editor.
        if (c.attempt == Case::idle || c.attempt == Case::othersRecording) {
            EXPECT_EQ(view->resultPreview()->dictationEditor()->isEnabled(), c.attempt == Case::idle);
        }
        // Lets a held transcription go before the page and the coordinator are taken down.
        recorder.release();
        close();
    }
}

TEST_F(OnboardingViewTest, AFinishedDictationPracticeFillsTheEditorAndARetryCanTakeTheStepBack)
{
    // Streams the text as a single piece followed by the end mark.
    const auto polished = [](const QString& text) {
        const QJsonObject choice {{"delta", QJsonObject {{"content", text}}}};
        return LoopbackHttpReply::sse({QJsonDocument(QJsonObject {{"choices", QJsonArray {choice}}}).toJson(QJsonDocument::Compact),
                                       "[DONE]"});
    };
    // The whole round of a practice: queue the words, press twice, wait for the processing to end,
    // then bring the page up to date. It works for good and failed rounds, as the checks follow
    // outside.
    const auto attempt = [&](const QString& said) {
        recorder.transcripts.push_back(said);
        press(HotKeyAction::voiceInput);
        press(HotKeyAction::voiceInput);
        EXPECT_TRUE(waitUntil([&] { return !guide->isProcessing(); }, std::chrono::seconds(30)));
        settle();
    };
    seed(OnboardingStep::dictation);
    open();
    // The page isn't rebuilt during this test, so the reference stays valid through all three
    // attempts.
    OnboardingResultPreview& preview = *view->resultPreview();
    server.setDefaultReply(polished(QStringLiteral("请把文件发给我。")));
    attempt(QStringLiteral("请把 嗯 文件发给我"));
    ASSERT_FALSE(preview.dictationEditor()->isHidden());
    // The polished text is in the editor, while the words as spoken appear only in the original
    // line below.
    EXPECT_EQ(preview.dictationEditor()->toPlainText(), QStringLiteral("请把文件发给我。"));
    EXPECT_TRUE(preview.dictationEditor()->isEnabled());
    EXPECT_EQ(instructions().statusLine()->text(), glyphed("checkmark.circle", L10n::text(QStringLiteral("已完成"))));
    EXPECT_TRUE(footer().primaryButton()->isEnabled());
    // What was said sits behind a collapsed disclosure.
    EXPECT_FALSE(preview.disclosureButton()->isHidden());
    EXPECT_TRUE(preview.originalLine()->isHidden());
    // Opened here on purpose, so that the last attempt can show it being closed again.
    click(preview.disclosureButton());
    EXPECT_FALSE(preview.originalLine()->isHidden());
    EXPECT_EQ(preview.originalLine()->text(), QStringLiteral("请把 嗯 文件发给我"));

    // A retry whose tidy-up fails takes the completion back; its error is the guide's own,
    // and "Your Text" shows what was recognised.
    server.setDefaultReply(LoopbackHttpReply::sse({"[DONE]"}));
    attempt(QStringLiteral("请把文件发给我"));
    // The step was completed a moment ago; after the failed retry the guide can't be continued
    // with this button.
    EXPECT_FALSE(footer().primaryButton()->isEnabled());
    EXPECT_FALSE(instructions().errorLine()->isHidden());
    // The page's error must not speak of the "原始转写", the raw transcript.
    EXPECT_FALSE(instructions().errorLine()->text().contains(QStringLiteral("原始转写")));
    // The recognised words fill the editor, so a failed round doesn't fall back to the
    // placeholder.
    EXPECT_TRUE(preview.dictationPlaceholder()->isHidden());
    ASSERT_FALSE(preview.dictationEditor()->isHidden());
    EXPECT_EQ(preview.dictationEditor()->toPlainText(), QStringLiteral("请把文件发给我"));
    // The next success shows the disclosure collapsed again.
    server.setDefaultReply(polished(QStringLiteral("好的。")));
    attempt(QStringLiteral("好的"));
    EXPECT_FALSE(preview.disclosureButton()->isHidden());
    EXPECT_TRUE(preview.originalLine()->isHidden());
    EXPECT_TRUE(footer().secondaryButton()->isEnabled());
}

TEST_F(OnboardingViewTest, CancelStopsTheGuidesRecording)
{
    seed(OnboardingStep::screen);
    open();
    // One press only, so that the guide's recording is still running when it's cancelled.
    press(HotKeyAction::assistantVoiceInput);
    settle();
    EXPECT_TRUE(guide->ownsRecording());
    EXPECT_EQ(view->resultPreview()->answer(), OnboardingResultPreview::Answer::progress);
    click(instructions().cancelButton());
    EXPECT_FALSE(guide->ownsRecording());
    // The recorder itself was told to stop; it isn't enough that the guide gives up its claim.
    EXPECT_TRUE(recorder.calls.contains(QStringLiteral("stop")));
    EXPECT_TRUE(instructions().progressLine()->isHidden());
    // The hint comes back, so the page is ready for another try.
    EXPECT_FALSE(instructions().hint()->isHidden());
}

TEST_F(OnboardingViewTest, StatusAndErrorLinesTellWhatWentWrong)
{
    seed(OnboardingStep::screen);
    open();
    // The dictation key on the screen page: the status names the page's key.
    press(HotKeyAction::voiceInput);
    settle();
    // The key of this page, not the one that was pressed.
    const QString screenKey = keyName(HotKeyAction::assistantVoiceInput);
    EXPECT_FALSE(instructions().statusLine()->isHidden());
    EXPECT_EQ(instructions().statusLine()->text(),
              glyphed("mic", L10n::format(QStringLiteral("这一页请使用 {0}"), screenKey)));
    // A wrong key is answered by the status line and doesn't count as an error, so the answer area
    // keeps its placeholder.
    EXPECT_TRUE(instructions().errorLine()->isHidden());
    EXPECT_EQ(view->resultPreview()->answer(), OnboardingResultPreview::Answer::placeholder);

    // Without the microphone the expected key only explains why.
    grant(false, true, true);
    press(HotKeyAction::assistantVoiceInput);
    settle();
    // The right key this time, but no recording starts.
    EXPECT_FALSE(guide->ownsRecording());
    EXPECT_FALSE(instructions().errorLine()->isHidden());
    EXPECT_EQ(instructions().errorLine()->text(), L10n::text(QStringLiteral("请先开启麦克风权限，或返回第一步设置。")));
    // The error shows in both places: as a line beside the instructions and as the state of the
    // answer area.
    EXPECT_EQ(view->resultPreview()->answer(), OnboardingResultPreview::Answer::error);

    // A result on the screen page, with no error, is the assistant's answer.
    guide->cancelOperation();
    // Put in directly instead of through an attempt. The cancel before it clears the way, as the
    // area showed an error until then.
    guide->setResultText(QStringLiteral("他想把聊天改到周五。"));
    settle();
    EXPECT_EQ(view->resultPreview()->answer(), OnboardingResultPreview::Answer::result);
    EXPECT_EQ(view->resultPreview()->answerText()->text(), QStringLiteral("他想把聊天改到周五。"));
    // The screen page shows its result in the message card, so the card of the dictation page has
    // to be hidden.
    EXPECT_FALSE(view->resultPreview()->messageCard()->isHidden());
    EXPECT_TRUE(view->resultPreview()->dictationCard()->isHidden());
}

// The permissions page practises no key: a key pressed there gets the guide's answer on
// the page, not silence; the next page starts without it.
TEST_F(OnboardingViewTest, AKeyPressedOnThePermissionsPageIsAnsweredThere)
{
    // Nothing is seeded, so the guide opens on its first page.
    open();
    ASSERT_EQ(guide->step(), OnboardingStep::permissions);
    EXPECT_TRUE(permissions().statusLine()->isHidden());
    // Two different keys, as the answer doesn't depend on which practice a key belongs to.
    for (const HotKeyAction action : {HotKeyAction::voiceInput, HotKeyAction::assistantVoiceInput}) {
        SCOPED_TRACE(int(action));
        press(action);
        settle();
        EXPECT_FALSE(permissions().statusLine()->isHidden());
        EXPECT_EQ(permissions().statusLine()->text(), glyphed("keyboard", L10n::text(QStringLiteral("开启权限后，就能开始体验"))));
        EXPECT_FALSE(guide->ownsRecording());
    }
    // Leaves with the secondary button, which works on this page whether or not the permissions
    // are granted.
    click(footer().secondaryButton());
    settle();
    ASSERT_EQ(guide->step(), OnboardingStep::dictation);
    EXPECT_TRUE(instructions().statusLine()->isHidden());
}

TEST_F(OnboardingViewTest, TheDictationEditorEditsTheResultInPlace)
{
    seed(OnboardingStep::dictation);
    open();
    OnboardingResultPreview& preview = *view->resultPreview();
    EXPECT_FALSE(preview.dictationPlaceholder()->isHidden());
    EXPECT_TRUE(preview.dictationEditor()->isHidden());
    // Stands for a finished practice; a non-empty result is enough to swap the placeholder for the
    // editor.
    guide->setResultText(QStringLiteral("明天有三件事"));
    settle();
    ASSERT_FALSE(preview.dictationEditor()->isHidden());
    EXPECT_EQ(preview.dictationEditor()->toPlainText(), QStringLiteral("明天有三件事"));
    preview.dictationEditor()->setFocus();
    // The caret is put at the end first, so that the typed character follows the text.
    preview.dictationEditor()->moveCursor(QTextCursor::End);
    // A key event made by hand with no key code and only its text, because the full stop "。" has
    // no key of its own to click.
    QKeyEvent typed(QEvent::KeyPress, 0, Qt::NoModifier, QStringLiteral("。"));
    QApplication::sendEvent(preview.dictationEditor(), &typed);
    // Typing goes back into the coordinator, so the result there and the text in the editor stay
    // the same.
    EXPECT_EQ(guide->resultText(), QStringLiteral("明天有三件事。"));
    // Emptied, the card falls back to its placeholder.
    preview.dictationEditor()->selectAll();
    // With the whole text selected, one Delete empties the editor like a user would.
    QTest::keyClick(preview.dictationEditor(), Qt::Key_Delete);
    settle();
    EXPECT_EQ(guide->resultText(), QString());
    EXPECT_FALSE(preview.dictationPlaceholder()->isHidden());
    EXPECT_TRUE(preview.dictationEditor()->isHidden());
    // With no result left, the button for the original text goes as well.
    EXPECT_TRUE(preview.disclosureButton()->isHidden());
}

TEST_F(OnboardingViewTest, TheChatCardShowsTheEchoAndTheEditableReply)
{
    seed(OnboardingStep::translation);
    open();
    OnboardingChatCard& card = *view->chatCard();
    // Before any practice there is nothing to echo.
    EXPECT_TRUE(card.echo()->isHidden());
    EXPECT_TRUE(card.composer()->showsPlaceholder());
    EXPECT_EQ(card.composer()->placeholder(), L10n::text(QStringLiteral("用中文说出回复，英文会填在这里")));
    // Sets both values as a finished translation would, without sending a request.
    guide->setShowsTranslationOriginal(true);
    guide->setResultText(QStringLiteral("Friday works."));
    settle();
    EXPECT_FALSE(card.echo()->isHidden());
    EXPECT_EQ(card.composer()->toPlainText(), QStringLiteral("Friday works."));
    EXPECT_FALSE(card.composer()->showsPlaceholder());
    // Idle, the reply can be edited; compare the last check of this test.
    EXPECT_FALSE(card.composer()->isReadOnly());
    click(card.closeEchoButton());
    EXPECT_FALSE(guide->showsTranslationOriginal());
    EXPECT_TRUE(card.echo()->isHidden());
    // Closing the echo hides only what was said; the translated reply stays.
    EXPECT_EQ(guide->resultText(), QStringLiteral("Friday works."));
    // Read-only while the practice key records.
    press(HotKeyAction::translation);
    settle();
    EXPECT_TRUE(card.composer()->isReadOnly());
}

TEST_F(OnboardingViewTest, TheShortcutEditorPausesTheHotKeysUntilItCloses)
{
    seed(OnboardingStep::dictation);
    open();
    // A combination that no other action is expected to hold, in contrast to the next one, which
    // is the translation's own.
    const HotKeyBinding wanted {40, CarbonModifier::control | CarbonModifier::option, QStringLiteral("K")};
    const HotKeyBinding taken = hotKeys->binding(HotKeyAction::translation);

    // Closed by "取消".
    click(instructions().editShortcutButton());
    OnboardingShortcutSheet* sheet = view->shortcutSheet();
    ASSERT_NE(sheet, nullptr);
    EXPECT_TRUE(sheet->isVisible());
    // A recording that was being prepared is called off under the editor's name when the sheet
    // opens.
    EXPECT_TRUE(recorder.calls.contains(QStringLiteral("cancelPreRoll:onboardingShortcutEditor")));
    // While the sheet is open the hot keys have to rest; otherwise pressing a combination to
    // record it could set off its action.
    EXPECT_TRUE(hotKeys->isSuspended());
    EXPECT_EQ(sheet->heading()->text(),
              L10n::format(QStringLiteral("修改{0}快捷键"), L10n::text(hotKeyActionTitle(HotKeyAction::voiceInput))));
    click(sheet->cancelButton());
    EXPECT_FALSE(hotKeys->isSuspended());
    // The page forgets the sheet when it closes, so the earlier pointer must not be used again.
    EXPECT_EQ(view->shortcutSheet(), nullptr);

    // A refused combination keeps it open and paused; a good one is saved and closes it.
    click(instructions().editShortcutButton());
    // A new sheet was made for the second opening, so its pointer is fetched anew.
    sheet = view->shortcutSheet();
    // Calling an empty std::function would throw, so the test stops here if the sheet made no
    // capture control.
    ASSERT_TRUE(captureTo);
    EXPECT_TRUE(sheet->errorLine()->isHidden());
    // Belongs to another action, so it's refused as a duplicate.
    captureTo(taken);
    EXPECT_FALSE(sheet->errorLine()->isHidden());
    EXPECT_EQ(sheet->errorLine()->text(), L10n::text(QStringLiteral("这个快捷键不可用或与其他功能重复，请换一个。")));
    EXPECT_TRUE(hotKeys->isSuspended());
    // Saved, closed and resumed in one step, without a further button.
    captureTo(wanted);
    EXPECT_FALSE(hotKeys->isSuspended());
    EXPECT_EQ(hotKeys->binding(HotKeyAction::voiceInput), wanted);
    EXPECT_EQ(view->shortcutSheet(), nullptr);
    settle();
    // The key cap follows the new binding at once.
    EXPECT_EQ(instructions().keyCap()->text(), hotKeys->displayName(wanted));

    // Any other way out resumes too: here the guide goes away under it.
    click(instructions().editShortcutButton());
    EXPECT_TRUE(hotKeys->isSuspended());
    // Destroys the page with the sheet still open. If that didn't resume the hot keys, they would
    // stay off after the guide is gone.
    view.reset();
    EXPECT_FALSE(hotKeys->isSuspended());
}

TEST_F(OnboardingViewTest, AnotherInterfaceLanguageRetranslatesThePage)
{
    // The preference is shared by the whole test program, so the selection is put back at the end.
    const InterfaceLanguage before = InterfaceLanguagePreferences::shared().selection();
    seed(OnboardingStep::translation);
    open();
    click(instructions().editShortcutButton());
    OnboardingShortcutSheet* sheet = view->shortcutSheet();
    ASSERT_NE(sheet, nullptr);
    // The binding belongs to dictation and so is a duplicate for the translation page. It brings
    // up the error line, whose text has to change language while it's showing.
    captureTo(hotKeys->binding(HotKeyAction::voiceInput));
    ASSERT_FALSE(sheet->errorLine()->isHidden());
    // Two languages in a row: the second change has to start from the source text, not from the
    // first translation.
    for (InterfaceLanguage language : {InterfaceLanguage::English, InterfaceLanguage::Japanese}) {
        SCOPED_TRACE(int(language));
        InterfaceLanguagePreferences::shared().select(language);
        settle();
        EXPECT_EQ(view->titleLabel()->text(), L10n::text(OnboardingView::title(OnboardingStep::translation)));
        // The source text serves as the lookup key. If a translation were missing and the key
        // itself shown, the check above could pass, but this one wouldn't.
        EXPECT_NE(view->titleLabel()->text(), OnboardingView::title(OnboardingStep::translation));
        EXPECT_EQ(view->header()->stepLabels()[0]->text(), L10n::text(QStringLiteral("开启权限")));
        EXPECT_EQ(footer().primaryButton()->text(), L10n::text(QStringLiteral("开始使用")));
        // The error was raised under the earlier language and stays up through the change.
        EXPECT_EQ(sheet->errorLine()->text(), L10n::text(QStringLiteral("这个快捷键不可用或与其他功能重复，请换一个。")));
        EXPECT_EQ(sheet->heading()->text(),
                  L10n::format(QStringLiteral("修改{0}快捷键"), L10n::text(hotKeyActionTitle(HotKeyAction::translation))));
        EXPECT_EQ(view->chatCard()->composer()->placeholder(), L10n::text(QStringLiteral("用中文说出回复，英文会填在这里")));
    }
    InterfaceLanguagePreferences::shared().select(before);
}

// The guide takes the whole 1280×800 window. Each page, with its permissions still to
// grant and its permission guide open, fits it in every interface language: no sideways
// scrolling, no text cut without an ellipsis and its whole text.
TEST_F(OnboardingViewTest, EveryPageFitsA1280By800WindowInEveryLanguage)
{
    const InterfaceLanguage before = InterfaceLanguagePreferences::shared().selection();
    grant(false, false, false);
    open();
    view->resize(1280, 800);
    // Returns all faults as one text, empty if there are none, so a failed comparison with ""
    // prints what is wrong.
    const auto faults = [this] {
        // Twice: a grab lays out parents before the children whose texts just changed.
        settle();
        settle();
        return (layoutFaults(*view) + missingGlyphs(*view)).join(QLatin1Char('\n')).toStdString();
    };
    for (const InterfaceLanguage language : L10n::languages()) {
        SCOPED_TRACE(toString(language).toStdString());
        InterfaceLanguagePreferences::shared().select(language);
        // Starts each language from the first page with nothing left from the round before.
        guide->restart();
        for (const OnboardingStep step : OnboardingSteps::all()) {
            SCOPED_TRACE(OnboardingSteps::position(step));
            at(step);
            EXPECT_EQ(faults(), "");
            if (step == OnboardingStep::permissions) {
                // Adds the line that answers a key, which makes the page longer.
                press(HotKeyAction::voiceInput);
                EXPECT_EQ(faults(), "") << "with the answer to a key";
                // Now the button has its waiting text and the guide below the row is open.
                click(permissions().requestButton(SystemPermission::accessibility));
                EXPECT_EQ(faults(), "") << "waiting for the grant";
                // The pause is over but the guide stays open, so this is the page at rest with its
                // longest row.
                timers.advance(500ms);
                EXPECT_EQ(faults(), "") << "with a permission guide open";
            }
        }
    }
    InterfaceLanguagePreferences::shared().select(before);
}

TEST(OnboardingViewTextView, PlaceholderShowsOnlyWhileEmptyAndNothingIsComposed)
{
    OnboardingEditableTextView editor;
    editor.setPlaceholderSource(QStringLiteral("用中文说出回复，英文会填在这里"));
    editor.resize(300, 95);
    editor.show();
    // Taken before the editor has focus or text, for the comparison with an editor that has no
    // placeholder.
    const QImage empty = editor.grab().toImage();
    EXPECT_TRUE(editor.showsPlaceholder());
    // Collects what the editor sends out; it's compared with what is typed.
    QString bound;
    QObject::connect(&editor, &OnboardingEditableTextView::edited, [&](const QString& text) { bound = text; });
    editor.setFocus();
    QTest::keyClicks(&editor, QStringLiteral("a"));
    EXPECT_EQ(bound, QStringLiteral("a"));
    EXPECT_FALSE(editor.showsPlaceholder());
    QTest::keyClick(&editor, Qt::Key_Backspace);
    // Deleting the last character is reported too, as an empty text.
    EXPECT_EQ(bound, QString());
    EXPECT_TRUE(editor.showsPlaceholder());
    // Drawn where the text would start: the placeholder darkens some of the editor.
    OnboardingEditableTextView bare;
    // The same size as the first editor, so that the placeholder is what makes the two pictures
    // differ.
    bare.resize(300, 95);
    bare.show();
    EXPECT_NE(empty, bare.grab().toImage());

    // A composition hides it and holds the text against changes from outside.
    QInputMethodEvent preedit(QStringLiteral("ni"), {});
    QApplication::sendEvent(&editor, &preedit);
    EXPECT_TRUE(editor.hasMarkedText());
    EXPECT_FALSE(editor.showsPlaceholder());
    // Arrives during the composition and is dropped; replacing the text now would break the input
    // under way.
    editor.setBoundText(QStringLiteral("from outside"));
    EXPECT_EQ(editor.toPlainText(), QString());
    QInputMethodEvent commit;
    // Ends the composition by putting "你" in place of "ni", and only then is an edit reported.
    commit.setCommitString(QStringLiteral("你"));
    QApplication::sendEvent(&editor, &commit);
    EXPECT_FALSE(editor.hasMarkedText());
    EXPECT_EQ(bound, QStringLiteral("你"));
    // The same call as before, accepted now that nothing is being composed.
    editor.setBoundText(QStringLiteral("from outside"));
    EXPECT_EQ(editor.toPlainText(), QStringLiteral("from outside"));
}

TEST(OnboardingViewTextView, TextFromOutsideKeepsTheCaretOrMovesItToTheEnd)
{
    struct Case {
        QString before;
        // The selection before the change, start and end.
        int from, to;
        QString after;
        int caret;
    };
    // Each row agrees with the smaller of the selection's start and the new length: 20 against 7
    // gives 7, 3 against 7 stays 3, the selection from 2 to 9 gives 2, and 10 against 5 gives 5.
    const Case cases[] = {
        {QStringLiteral("Friday works for me."), 20, 20, QStringLiteral("Friday."), 7},
        {QStringLiteral("Friday works for me."), 3, 3, QStringLiteral("Friday."), 3},
        {QStringLiteral("Friday works for me."), 2, 9, QStringLiteral("Friday works."), 2},
        {QStringLiteral("周五可以"), 2, 2, QStringLiteral("周五可以，具体时间再确认"), 2},
        // Counted in UTF-16 units: the emoji takes two.
        {QStringLiteral("ok 👍 then"), 10, 10, QStringLiteral("ok 👍"), 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.after.toStdString());
        // A fresh editor per row, connected before the first text goes in, so the count covers
        // both changes from outside.
        OnboardingEditableTextView editor;
        int edits = 0;
        QObject::connect(&editor, &OnboardingEditableTextView::edited, [&] { ++edits; });
        editor.setBoundText(c.before);
        QTextCursor selection = editor.textCursor();
        selection.setPosition(c.from);
        // KeepAnchor spans a selection from c.from to c.to with the caret at c.to. The expected
        // caret in the third row is 2, so the start is kept and not the caret's end.
        selection.setPosition(c.to, QTextCursor::KeepAnchor);
        editor.setTextCursor(selection);
        editor.setBoundText(c.after);
        EXPECT_EQ(editor.toPlainText(), c.after);
        // The selection is dropped even if its start is still inside the new text.
        EXPECT_FALSE(editor.textCursor().hasSelection());
        EXPECT_EQ(editor.textCursor().position(), c.caret);
        // Text from outside is not an edit to send back.
        EXPECT_EQ(edits, 0);
    }
}

TEST(OnboardingViewButton, CapsulesDimWhenDisabledOrHovered)
{
    struct Case {
        bool primary;
        bool enabled;
        bool hovered;
        double opacity;
    };
    // The third row is disabled and hovered at once: being disabled wins, with 0.35 instead of
    // 0.82.
    const Case cases[] = {
        {true, true, false, 1.0}, {true, true, true, 0.82}, {true, false, true, 0.35},
        {false, true, false, 1.0}, {false, true, true, 0.82}, {false, false, false, 0.35},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.primary << c.enabled << c.hovered);
        OnboardingButton button(QStringLiteral("继续"), c.primary, false);
        button.setEnabled(c.enabled);
        button.show();
        if (c.hovered) {
            // Sent straight to the button, so the result doesn't depend on where the pointer is.
            QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
            QApplication::sendEvent(&button, &enter);
        }
        EXPECT_DOUBLE_EQ(button.drawnOpacity(), c.opacity);
        // Filled black, or white with a grey border inside the capsule.
        const QImage image = button.grab().toImage();
        // Above the label, inside the capsule.
        const QRgb inside = image.pixel(image.width() / 2, 4);
        // The topmost row of pixels, where the border of a white capsule runs.
        const QRgb edge = image.pixel(image.width() / 2, 0);
        // The colours are judged only at full opacity, because a dimmed button mixes with what is
        // behind it.
        if (c.enabled && !c.hovered) {
            EXPECT_EQ(isDark(inside), c.primary);
            if (!c.primary) {
                EXPECT_GT(qGray(inside), 240);
                EXPECT_LT(qGray(edge), qGray(inside));
            }
        }
    }
    // Same text and same role, so the last argument alone accounts for the difference in size.
    OnboardingButton regular(QStringLiteral("继续"), true, false);
    OnboardingButton compact(QStringLiteral("继续"), true, true);
    EXPECT_GT(regular.sizeHint().height(), compact.sizeHint().height());
    EXPECT_GT(regular.sizeHint().width(), compact.sizeHint().width());
}

// The columns scroll exactly as far as their texts need at the width they have: at
// 1280×800 the permission page fits in every language, and a low window scrolls no
// further than its last line.
TEST_F(OnboardingViewTest, TheColumnsScrollOnlyOverWhatTheyShow)
{
    // Put back at the end, as the selection is shared with the other tests.
    const InterfaceLanguage before = InterfaceLanguagePreferences::shared().selection();
    grant(false, false, false);
    open();
    // The low height comes last, because the check after the loops looks at the page as it was
    // left.
    for (const int height : {800, 480}) {
        view->resize(1280, height);
        for (const InterfaceLanguage language : L10n::languages()) {
            SCOPED_TRACE(testing::Message() << toString(language).toStdString() << " at " << height);
            InterfaceLanguagePreferences::shared().select(language);
            guide->restart();
            settle();
            for (const char* name : {"onboardingLeftColumn", "onboardingRightColumn"}) {
                SCOPED_TRACE(name);
                auto* area = view->findChild<QScrollArea*>(QString::fromLatin1(name));
                ASSERT_NE(area, nullptr);
                // The height that the texts need when wrapped to the width the column really has.
                const int needed = area->widget()->heightForWidth(area->viewport()->width());
                // A column 700 high in a viewport of 480 may scroll by 220, and one that fits by
                // 0. The extra 1 allows for rounding.
                EXPECT_LE(area->verticalScrollBar()->maximum(), std::max(0, needed - area->viewport()->height()) + 1);
                if (height == 800) {
                    EXPECT_FALSE(area->verticalScrollBar()->isVisible());
                }
            }
        }
    }
    // Makes sure that the low window does need scrolling; otherwise the limit above would hold
    // without showing anything.
    EXPECT_TRUE(view->findChild<QScrollArea*>(QStringLiteral("onboardingLeftColumn"))->verticalScrollBar()->isVisible());
    InterfaceLanguagePreferences::shared().select(before);
}

// In a Wayland session the practice pages name the desktop's keys, the toggle command where
// it gave dictation none, or what stands for a missing key, never the X11 key; they offer
// the desktop's shortcut settings instead of a recorder, and a key an earlier version
// recorded there does not take the place of the desktop's trigger.
TEST_F(OnboardingViewTest, WaylandPracticePagesNameTheDesktopsTriggerAndRecordNoKey)
{
    // What an earlier version stored when its guide recorded a key in a Wayland session.
    const HotKeyBinding recorded {7, CarbonModifier::control | CarbonModifier::option, QStringLiteral("X")};
    // Stored through the ordinary manager, before it's replaced by one with the desktop's
    // shortcuts.
    ASSERT_TRUE(hotKeys->setBinding(recorded, HotKeyAction::voiceInput, 0));
    UserDefaults& defaults = *root.services().userDefaults;
    // Kept in its raw form to show at the end that nothing in between rewrote it.
    const QVariant stored = defaults.value(HotKeyManager::userDefaultsListKey(HotKeyAction::voiceInput));

    const QString command = QStringLiteral("orvane --toggle-dictation");
    // Outlives every manager made on it.
    std::unique_ptr<SimulatedKeyboardEventTaps> taps;
    // Rebuilds the manager for one state of the desktop. The page and the coordinator go first
    // because they use the manager, then the manager itself, and only then the taps it was made
    // on; the state is applied before the new manager is built.
    const auto desktopManager = [&](const DesktopShortcutState& state) {
        close();
        hotKeys.reset();
        taps = std::make_unique<SimulatedKeyboardEventTaps>();
        state.apply(*taps);
        hotKeys = std::make_unique<HotKeyManager>(
            HotKeyManager::Collaborators {defaults, registrar, keys, clock, hotKeyLog, relay, false, taps.get()});
    };
    for (const DesktopShortcutState& state : DesktopShortcutState::all()) {
        SCOPED_TRACE(state.name);
        desktopManager(state);
        // The handler does nothing: this test calls the coordinator itself where it needs a key
        // press.
        hotKeys->install([](HotKeyAction, const QDateTime&, std::optional<FunctionHotKeyContext>) {});
        // The stored combination isn't picked up here, although it's still in the defaults.
        EXPECT_EQ(hotKeys->binding(HotKeyAction::voiceInput), HotKeyBinding::defaultVoiceInput());

        for (const OnboardingStep step : {OnboardingStep::dictation, OnboardingStep::screen, OnboardingStep::translation}) {
            // Can be dereferenced because the loop names only practice pages, and each of them has
            // its key.
            const HotKeyAction action = *OnboardingCoordinator::expectedAction(step);
            SCOPED_TRACE(hotKeyActionTitle(action).toStdString());
            seed(step);
            open();
            const QString keyCap = instructions().keyCap()->text();
            const QString hint = instructions().hint()->text();
            // Three outcomes: the desktop gave keys, it hasn't answered yet, or it gave none. In
            // the last one dictation shows the command to bind, while the other two say that no
            // key is assigned.
            if (state.bound) {
                EXPECT_EQ(keyCap, state.keys(action));
                EXPECT_TRUE(hint.contains(state.keys(action))) << hint.toStdString();
            } else if (state.waiting) {
                EXPECT_EQ(keyCap, L10n::text(QStringLiteral("正在等待桌面的回应")));
                EXPECT_TRUE(hint.contains(keyCap)) << hint.toStdString();
            } else if (action == HotKeyAction::voiceInput) {
                EXPECT_EQ(keyCap, command);
                EXPECT_TRUE(hint.contains(command)) << hint.toStdString();
            } else {
                EXPECT_EQ(keyCap, L10n::text(QStringLiteral("桌面尚未分配按键")));
                // Only dictation has a command to bind; the page says so.
                EXPECT_TRUE(hint.contains(command)) << hint.toStdString();
            }
            EXPECT_FALSE(namesTheX11Key(keyCap)) << keyCap.toStdString();
            EXPECT_FALSE(namesTheX11Key(hint)) << hint.toStdString();

            // Another page's key names this page's trigger the same way.
            const HotKeyAction other = action == HotKeyAction::voiceInput ? HotKeyAction::translation : HotKeyAction::voiceInput;
            // A key that belongs to another page, so the status line has to name the one that
            // works here.
            guide->handleHotKey(other, clock.now(), false);
            const QString status = L10n::message(guide->status());
            EXPECT_FALSE(namesTheX11Key(status)) << status.toStdString();
            if (state.bound) {
                EXPECT_TRUE(status.contains(state.keys(action))) << status.toStdString();
            }

            // The desktop's shortcut settings instead of a recorder.
            FeedbackButton* button = instructions().editShortcutButton();
            EXPECT_EQ(button->text(), L10n::text(QStringLiteral("打开桌面快捷键设置")));
            // The opener counts over all rounds, so the click is measured against the count just
            // before it.
            const int opened = opener().openedShortcutPages();
            click(button);
            EXPECT_EQ(opener().openedShortcutPages(), opened + 1);
            EXPECT_EQ(view->shortcutSheet(), nullptr);
            // No sheet opened, so nothing may have paused the hot keys.
            EXPECT_FALSE(hotKeys->isSuspended());
            EXPECT_TRUE(instructions().desktopSettingsError()->isHidden());
            // The coordinator refuses as well, so a combination can't be stored by going round the
            // button.
            EXPECT_FALSE(guide->saveShortcut(recorded));
            // Taken down before the next step is seeded and opened.
            close();
        }
    }
    // The earlier value stays for an X11 session, unused here.
    EXPECT_EQ(defaults.value(HotKeyManager::userDefaultsListKey(HotKeyAction::voiceInput)), stored);

    // From here the desktop's settings can't be opened, and the page has to say so in its own
    // line.
    opener().setFails(true);
    seed(OnboardingStep::dictation);
    open();
    click(instructions().editShortcutButton());
    EXPECT_FALSE(instructions().desktopSettingsError()->isHidden());
    // The page goes before the manager that it uses is replaced.
    close();
    // Leaves the fixture with a manager that doesn't depend on taps, a local that ends with this
    // test while the manager lives on in the fixture.
    hotKeys = std::make_unique<HotKeyManager>(
        HotKeyManager::Collaborators {defaults, registrar, keys, clock, hotKeyLog, relay});
}
