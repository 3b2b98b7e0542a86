/*
 * Drives the settings page through its own buttons and key events and checks two sides at once:
 * what the widgets show and what the owners behind them then hold. Most tests share one fixture,
 * which builds the owners in its constructor, wires them into a new page in open() and acts on
 * that page through click() and key(). The fakes report through counters and a kept callback, so a
 * test decides when a cue preview ends or whether a settings page opens. Two plain tests need no
 * page: one for the wrapping of the chips, one for the drawn symbols. Tests that switch the
 * interface language work on an object shared by the whole process and select the former language
 * again at their end.
 */
#include "updates/AppUpdateSettings.h"
#include "updates/AppUpdater.h"
#include "settings/HotKeyBindingLayout.h"
#include "settings/HotKeySettingsCard.h"
#include "onboarding/OnboardingSeam.h"
#include "settings/PermissionRow.h"
#include "settings/SettingsView.h"
#include "configuration/InterfaceLanguagePreferences.h"
#include "configuration/L10n.h"
#include "hotkeys/HotKeyAudioPreparationRelay.h"
#include "hotkeys/HotKeyDiagnosticLog.h"
#include "hotkeys/HotKeyManager.h"
#include "hud/AudioCuePlayer.h"
#include "hud/AudioCuePreferences.h"
#include "hud/ProcessingAnimation.h"
#include "llm/polishing/TranslationPreferences.h"
#include "platform/input/KeyStateReader.h"
#include "platform/simulated/SimulatedClock.h"
#include "platform/simulated/input/SimulatedHotKeyRegistrar.h"
#include "platform/simulated/input/SimulatedKeyStateReader.h"
#include "platform/simulated/input/SimulatedKeyboardEventTaps.h"
#include "platform/simulated/SimulatedMicrophonePermission.h"
#include "platform/simulated/SimulatedPermissionProbe.h"
#include "platform/simulated/SimulatedSoundPlayer.h"
#include "platform/simulated/SimulatedUserDefaults.h"
#include "store/AssistantStore.h"
#include "store/RecordingStorePresenters.h"
#include "support/PermissionReads.h"
#include "support/CapturedLog.h"
#include "support/DesktopShortcutStates.h"
#include "support/LayoutAudit.h"
#include "app/MainWindowController.h"
#include "app/SidebarView.h"
#include "support/TempDataRoot.h"
#include "support/FakePortalOnThread.h"
#include "support/WaitUntil.h"
#include "platform/simulated/SimulatedSettingsOpener.h"
#include "platform/wayland/PortalGlobalShortcuts.h"
#include "platform/wayland/PortalShortcutSettings.h"
#include "widgets/ShellSymbols.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QTest>

namespace {

// Native keys of the standard evdev keymap.
constexpr quint32 leftCtrl = 37, leftAlt = 64, rightCtrl = 105, keyK = 45;

// An updater whose state the test sets and whose actions it counts.
class FakeUpdater final : public AppUpdater {
public:
    using AppUpdater::AppUpdater;
    bool enabled() const override { return m_on; }
    void check() override { ++checks; }
    void installNow() override { ++installs; }
    // m_on is written first, so enabled() already gives the new value if a setter below makes the
    // page read the updater again. A call without a status replaces the earlier text with an empty
    // one.
    void script(bool on, bool checking, bool ready, const QString& status = {})
    {
        m_on = on;
        setStatus(status);
        setState(checking, ready);
    }
    int checks = 0;
    int installs = 0;

private:
    bool m_on = true;
};

// The page over real owners on simulated services: a hot-key manager (installed, no taps),
// the store, translation, cue and animation preferences; a scripted cue preview, updater
// and guide.
class SettingsViewTest : public ::testing::Test {
protected:
    // The manager is made before the store because the store's idle prompt dereferences it. That
    // lambda captures the fixture and reads the member at each call, so a test may put another
    // manager in place and the store then asks the new one.
    SettingsViewTest()
    {
        // The manager writes to the fixture's own `defaults`, while the store, translation, cue,
        // animation and updater objects use the defaults of `root`. A shortcut saved here is
        // therefore read back through the manager and not through root.services().
        manager = std::make_unique<HotKeyManager>(HotKeyManager::Collaborators {defaults, registrar, keys, clock, log, relay});
        manager->install([](HotKeyAction, const QDateTime&, std::optional<FunctionHotKeyContext>) {});
        AssistantStore::Collaborators collaborators;
        collaborators.platform = root.services();
        collaborators.idlePrompt = [this] { return manager->idlePromptText(); };
        collaborators.toast = std::make_shared<RecordingReplyToastPresenter>();
        collaborators.makeGuidance = recordingGuidanceFactory();
        store = std::make_unique<AssistantStore>(std::move(collaborators), root.orvaneFolder() + QStringLiteral("/store.json"));
        AppUpdater::Environment environment;
        environment.defaults = root.services().userDefaults;
        updater = std::make_unique<FakeUpdater>(std::move(environment));
    }
    // The page keeps raw pointers to the owners and callbacks into this fixture, so it has to go
    // before them. The member order gives the same result today; the reset holds it if members are
    // moved.
    ~SettingsViewTest() override { view.reset(); }

    // A second call builds the new page before the assignment destroys the old one, so both exist
    // on the same owners for a moment. A test that needs the old page gone first resets `view`
    // itself. The hot-key manager is taken as a raw pointer here, so a replacement has to be in
    // place before the call.
    SettingsView& open()
    {
        SettingsView::Owners owners;
        owners.store = store.get();
        owners.hotKeys = manager.get();
        // Fixed answers in place of the real keyboard and window focus: no modifier is held and
        // the program is active, whatever the machine running the test does.
        owners.capture.heldFlags = [] { return std::uint64_t(0); };
        owners.capture.applicationActive = [] { return true; };
        // Even with no grace the capture does not end inside the deactivation call itself:
        // DeactivationEndsTheCapture sends a loss and a return of focus back to back and expects
        // the capture to survive.
        owners.deactivationGraceMs = 0;
        // Reads shortcutOpener and shortcutPageOpens at the click, so a test can change them while
        // the page is open. Without an opener the answer comes before the click returns; with one
        // it may come later, and the test has to wait for it.
        owners.openDesktopShortcuts = [this](std::function<void(bool)> done) {
            ++shortcutPagesOpened;
            if (shortcutOpener)
                shortcutOpener->openShortcuts(std::move(done));
            else
                done(shortcutPageOpens);
        };
        owners.translation = &translation;
        owners.audioCues = &cuePreferences;
        // The completion is kept and not called, so the preview counts as running until the test
        // finishes it or the page stops it.
        owners.previewCue = [this](std::function<void(bool)> completion) { previewCompletion = std::move(completion); };
        // The stored callback is taken out before it is called, so it runs once even if it leads
        // back here. It reports success, which is why stopping a preview shows no failure line.
        owners.stopCuePreview = [this] {
            ++stops;
            if (auto completion = std::exchange(previewCompletion, nullptr))
                completion(true);
        };
        owners.animation = &animation;
        owners.clock = &clock;
        owners.updater = updater.get();
        owners.onboarding = &onboarding;
        owners.appVersion = QStringLiteral("1.2.3");
        view = std::make_unique<SettingsView>(std::move(owners));
        view->resize(1000, 800);
        // Needed for the isVisible() checks: Qt reports a child as visible only when its parents
        // are shown too.
        view->show();
        return *view;
    }
    // Valid only between open() and view.reset(), since it goes through the page without a check.
    HotKeySettingsCard& card() { return *view->hotKeyCard(); }
    // A key as Qt brings it to the page.
    void key(QEvent::Type type, quint32 native)
    {
        // The key travels in the native scan code alone. The Qt key and the modifiers stay empty
        // even while Ctrl is down, so a combination has to be built up from the sequence of
        // presses and releases.
        QKeyEvent event(type, 0, Qt::NoModifier, native, 0, 0);
        QApplication::sendEvent(view.get(), &event);
    }
    void click(QAbstractButton* button)
    {
        // A failed ASSERT leaves this helper but not the calling test, which goes on with its next
        // line. The check for an enabled button matters because click() on a disabled one does
        // nothing and would pass unnoticed.
        ASSERT_NE(button, nullptr);
        ASSERT_TRUE(button->isEnabled());
        button->click();
    }

    // The order of the members counts. Several initialisers use members above them: the log takes
    // `captured`, the preferences take `root`, cuePreferences takes cuePlayer, and the guide binds
    // to `busy`.
    CapturedLog captured;
    TempDataRoot root;
    SimulatedUserDefaults defaults;
    SimulatedHotKeyRegistrar registrar;
    SimulatedKeyStateReader keys;
    SimulatedClock clock;
    HotKeyDiagnosticLog log {captured.logger()};
    HotKeyAudioPreparationRelay relay;
    std::unique_ptr<HotKeyManager> manager;
    std::unique_ptr<AssistantStore> store;
    // With this answer the list starts as Simplified Chinese alone, which the translation editor
    // test asserts before it adds anything.
    TranslationPreferences translation {root.services().userDefaults, [] { return QStringList {QStringLiteral("zh-Hans")}; }};
    std::shared_ptr<SimulatedSoundPlayerFactory> sounds = std::make_shared<SimulatedSoundPlayerFactory>();
    AudioCuePlayer cuePlayer {root.services().userDefaults, sounds, root.path(), captured.logger()};
    AudioCuePreferences cuePreferences {root.services().userDefaults, cuePlayer};
    ProcessingAnimationPreferences animation {root.services().userDefaults};
    std::unique_ptr<FakeUpdater> updater;
    bool busy = false;
    // A guide that refuses a replay while `busy`.
    class ReplayableGuide final : public OnboardingSeam {
    public:
        explicit ReplayableGuide(const bool& busy) : m_busy(busy) {}
        bool isPresented() const override { return m_presented; }
        void dismiss(const QString&) override { m_presented = false; }
        // While busy the && stops before the assignment, so a refusal returns false and leaves
        // m_presented as it was. Otherwise the assignment sets it and its value, true, is the
        // result.
        bool restart() override { return !m_busy && (m_presented = true); }
        QWidget* createView() override { return new QWidget; }

    private:
        // A reference, so a change the test makes to `busy` after the page is open still counts at
        // the next restart().
        const bool& m_busy;
        bool m_presented = false;
    } onboarding {busy};
    // Set from the start of a preview until it is completed or stopped; empty at other times.
    std::function<void(bool)> previewCompletion;
    int stops = 0;
    int shortcutPagesOpened = 0;
    // The answer given to the page when no shortcutOpener is set; false stands for a desktop whose
    // settings did not open.
    bool shortcutPageOpens = true;
    // The opener behind the shortcut settings button, when the test gives one.
    std::shared_ptr<SettingsOpener> shortcutOpener;
    std::unique_ptr<SettingsView> view;
};

} // namespace

TEST_F(SettingsViewTest, ACapturedShortcutIsSavedAndTheHotKeysComeBack)
{
    open();
    // One default shortcut to start with, so the capture opened from its chip replaces that one
    // and does not add a second.
    ASSERT_EQ(card().chips(HotKeyAction::voiceInput).size(), 1);
    click(card().chips(HotKeyAction::voiceInput).constFirst());
    // The hot keys rest during a capture; otherwise the keys pressed to choose a shortcut could
    // also trigger an action.
    EXPECT_TRUE(manager->isSuspended());
    ASSERT_NE(card().captureField(), nullptr);
    EXPECT_TRUE(card().captureField()->isCapturing());
    EXPECT_EQ(card().addButton(HotKeyAction::voiceInput), nullptr);

    // Ctrl and Alt alone make no shortcut yet: said under the row, the capture stays.
    key(QEvent::KeyPress, leftCtrl);
    key(QEvent::KeyPress, leftAlt);
    ASSERT_NE(card().rowError(), nullptr);
    EXPECT_EQ(card().rowError()->text(), L10n::format(QStringLiteral("这个组合暂时不支持。请使用 {0} 或带修饰键的组合。"), QStringLiteral("Right Ctrl")));
    EXPECT_EQ(card().cardError(), nullptr);
    EXPECT_TRUE(manager->isSuspended());
    key(QEvent::KeyPress, keyK);

    // The event carried native code 45, the saved binding holds key code 40, and Alt is stored as
    // the option flag: the capture translates native keys into the codes the bindings use. The
    // stored title is a small k, which the chip and the prompt show as K.
    const HotKeyBinding saved {40, CarbonModifier::control | CarbonModifier::option, QStringLiteral("k")};
    // Comparing the whole list shows that the default is gone and that nothing was appended beside
    // it.
    EXPECT_EQ(manager->bindings(HotKeyAction::voiceInput), QList {saved});
    EXPECT_FALSE(manager->isSuspended());
    EXPECT_EQ(card().editingAction(), std::nullopt);
    EXPECT_EQ(card().captureField(), nullptr);
    EXPECT_EQ(card().rowError(), nullptr);
    // The store's prompt already names the new keys, though the test asked for no refresh.
    EXPECT_TRUE(store->currentInputStatus().contains(QStringLiteral("Ctrl + Alt + K")));
    EXPECT_EQ(card().chips(HotKeyAction::voiceInput).constFirst()->parts(), (QStringList {"Ctrl", "Alt", "K"}));
}

TEST_F(SettingsViewTest, ARefusedShortcutKeepsTheCaptureOpenWithTheReason)
{
    open();
    // Fn alone belongs to dictation already.
    click(card().addButton(HotKeyAction::partialScreenshot));
    // Right Ctrl plays the part of Fn here. Pressing and releasing it with nothing in between asks
    // for the key alone, while a modifier that stays down becomes part of a combination, as in the
    // test above.
    key(QEvent::KeyPress, rightCtrl);
    key(QEvent::KeyRelease, rightCtrl);
    ASSERT_NE(card().rowError(), nullptr);
    // A combination already in use gets this text; one that has an unsupported form gets the other
    // text, checked further down. Both leave the capture open, so the user can try again at once.
    EXPECT_EQ(card().rowError()->text(), L10n::text(QStringLiteral("这个快捷键已在当前功能或其他功能中使用，或组合不支持。请换一个。")));
    EXPECT_EQ(card().editingAction(), HotKeyAction::partialScreenshot);
    EXPECT_NE(card().captureField(), nullptr);
    EXPECT_TRUE(manager->isSuspended());
    // Shift alone is not enough for a letter.
    key(QEvent::KeyPress, 62);
    // The new attempt replaces the former error under the row, although the capture was never
    // closed in between.
    key(QEvent::KeyPress, keyK);
    EXPECT_EQ(card().rowError()->text(), L10n::format(QStringLiteral("这个组合暂时不支持。请使用 {0} 或带修饰键的组合。"), QStringLiteral("Right Ctrl")));
    // Neither refused attempt touched the saved shortcut.
    EXPECT_EQ(manager->bindings(HotKeyAction::partialScreenshot), QList {HotKeyBinding::defaultPartialScreenshot()});
    click(card().cancelButton());
    EXPECT_FALSE(manager->isSuspended());
    EXPECT_EQ(card().rowError(), nullptr);
    EXPECT_EQ(card().cardError(), nullptr);
}

TEST_F(SettingsViewTest, RemovingResettingAndLeavingEndTheCapture)
{
    open();
    // Added behind the page's back, through the manager. The card follows without being reopened.
    ASSERT_TRUE(manager->addBinding({40, CarbonModifier::control | CarbonModifier::option, "K"}, HotKeyAction::voiceInput));
    // With two shortcuts both can be removed. A row with a single one, like translation on the
    // next line, has no remove button, so these buttons cannot leave an action without a shortcut.
    EXPECT_EQ(card().removeButtons(HotKeyAction::voiceInput).size(), 2);
    EXPECT_TRUE(card().removeButtons(HotKeyAction::translation).isEmpty());

    // While a row is edited its remove and add buttons go; other rows keep theirs.
    click(card().chips(HotKeyAction::voiceInput).at(1));
    EXPECT_TRUE(card().removeButtons(HotKeyAction::voiceInput).isEmpty());
    EXPECT_NE(card().addButton(HotKeyAction::translation), nullptr);
    // Pressed with the capture still open: the reset ends it, resumes the hot keys and drops the
    // added shortcut together with any edit.
    click(card().resetButton());
    EXPECT_EQ(card().editingAction(), std::nullopt);
    EXPECT_FALSE(manager->isSuspended());
    EXPECT_EQ(manager->bindings(HotKeyAction::voiceInput), QList {HotKeyBinding::defaultVoiceInput()});

    // Leaving the page abandons the capture, resumes the hot keys and stops a cue preview.
    click(card().chips(HotKeyAction::translation).constFirst());
    // Started while the capture is open, so that destroying the page has two things to end.
    click(view->cuePreviewButton());
    ASSERT_TRUE(manager->isSuspended());
    // The page stops the preview from its destructor, and the fixture's stop callback calls the
    // completion back at once. The completion therefore runs while the page is being destroyed and
    // has to cope with that.
    view.reset();
    EXPECT_FALSE(manager->isSuspended());
    EXPECT_EQ(stops, 1);
    EXPECT_EQ(manager->bindings(HotKeyAction::translation), QList {HotKeyBinding::defaultTranslation()});
}

TEST_F(SettingsViewTest, DeactivationEndsTheCapture)
{
    open();
    click(card().chips(HotKeyAction::voiceInput).constFirst());
    // The loss of focus is taken back before the event loop runs, so the end it would have caused
    // must be called off.
    card().applicationActivityChanged(false);
    card().applicationActivityChanged(true); // a grab's brief focus change
    // Long enough for a grace period of zero to run out. If the return of focus had not cancelled
    // it, the capture would be closed by now.
    QTest::qWait(20);
    EXPECT_EQ(card().editingAction(), HotKeyAction::voiceInput);
    card().applicationActivityChanged(false);
    // This time nothing takes the loss back. The end comes through the event loop, so the test
    // waits for it and does not check straight after the call.
    QTRY_COMPARE_WITH_TIMEOUT(card().editingAction(), std::nullopt, 5000);
    EXPECT_FALSE(manager->isSuspended());
}

TEST_F(SettingsViewTest, RepairShowsItsProgressThenTheStatusRule)
{
    open();
    // An open capture first, to show that the repair closes it before it begins.
    click(card().chips(HotKeyAction::voiceInput).constFirst());
    click(card().repairButton());
    EXPECT_EQ(card().editingAction(), std::nullopt);
    EXPECT_TRUE(card().repairing());
    EXPECT_FALSE(card().repairButton()->isEnabled());
    EXPECT_NE(card().spinner(), nullptr);
    // The repair finishes through the event loop. Up to then the button stays off, so a second
    // repair cannot be started from it.
    QTRY_VERIFY_WITH_TIMEOUT(!card().repairing(), 5000);
    EXPECT_TRUE(card().repairButton()->isEnabled());
    EXPECT_EQ(card().spinner(), nullptr);
    // The manager's takeover message wins once published; until then the repair's own text.
    QTRY_VERIFY_WITH_TIMEOUT(manager->shortcutTakeoverMessage().has_value(), 5000);
    ASSERT_NE(card().statusLine(), nullptr);
    EXPECT_EQ(card().statusLine()->text(), L10n::message(*manager->shortcutTakeoverMessage()));
}

// Where the desktop assigns the keys (Wayland), the card shows the keys it reports, offers
// no key of its own (nothing would register it) and opens the desktop's shortcut settings;
// keys picked there show without reopening the page.
TEST_F(SettingsViewTest, TheDesktopsKeysShowReadOnlyWithAButtonToItsSettings)
{
    // The titles stand under the desktop's shortcut names, not under HotKeyAction. Three cases
    // follow from the map: a title, an empty title for a shortcut that has no key yet, and no
    // entry at all, as for the partial screenshot.
    SimulatedKeyboardEventTaps taps;
    taps.setDesktopKeyTitles(QMap<QString, QString> {{QStringLiteral("dictation"), QStringLiteral("Ctrl+Alt+D")},
                                                     {QStringLiteral("translation"), QString()},
                                                     {QStringLiteral("assistant"), QStringLiteral("Meta++")}});
    // Done before open(), because the page takes the manager's pointer once and would not notice a
    // later replacement.
    manager = std::make_unique<HotKeyManager>(
        HotKeyManager::Collaborators {defaults, registrar, keys, clock, log, relay, false, &taps});
    manager->install([](HotKeyAction, const QDateTime&, std::optional<FunctionHotKeyContext>) {});
    open();

    // `keys` is what the card reports and `caps` what the row draws. "Ctrl+Alt+D" splits at each
    // plus into three caps, but in "Meta++" the last plus is the key itself, giving "Meta" and
    // "+". An empty title becomes one label with a message, and nullopt means that there is no
    // row.
    const struct {
        HotKeyAction action;
        std::optional<QString> keys;
        QStringList caps;
    } rows[] = {
        {HotKeyAction::voiceInput, QStringLiteral("Ctrl+Alt+D"), {QStringLiteral("Ctrl"), QStringLiteral("Alt"), QStringLiteral("D")}},
        {HotKeyAction::translation, QString(), {L10n::text(QStringLiteral("桌面尚未分配按键"))}},
        {HotKeyAction::assistantVoiceInput, QStringLiteral("Meta++"), {QStringLiteral("Meta"), QStringLiteral("+")}},
        {HotKeyAction::partialScreenshot, std::nullopt, {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(hotKeyActionTitle(row.action).toStdString());
        EXPECT_EQ(card().desktopKeys(row.action), row.keys);
        EXPECT_TRUE(card().chips(row.action).isEmpty());
        EXPECT_EQ(card().addButton(row.action), nullptr);
        QWidget* shown = card().findChild<QWidget*>(QStringLiteral("hotKeyRow%1").arg(hotKeyActionID(row.action)));
        EXPECT_EQ(shown != nullptr, row.keys.has_value());
        QStringList caps;
        // A missing row leaves `caps` empty, which is what the table expects for the action the
        // desktop did not report.
        if (QWidget* keysWidget = shown ? shown->findChild<QWidget*>(QStringLiteral("desktopKeys")) : nullptr)
            for (const QLabel* label : keysWidget->findChildren<QLabel*>())
                caps.append(label->text());
        EXPECT_EQ(caps, row.caps);
    }
    // Repair, reset and capture all act on keys the program registers itself, so none of them is
    // offered here.
    EXPECT_EQ(card().repairButton(), nullptr);
    EXPECT_EQ(card().resetButton(), nullptr);
    EXPECT_EQ(card().captureField(), nullptr);

    // The label exists from the start and is merely hidden. isHidden() reads its own flag,
    // whatever the state of the widgets around it.
    QLabel* error = card().findChild<QLabel*>(QStringLiteral("desktopSettingsError"));
    ASSERT_NE(error, nullptr);
    click(card().desktopSettingsButton());
    EXPECT_EQ(shortcutPagesOpened, 1);
    EXPECT_TRUE(error->isHidden());
    shortcutPageOpens = false;
    click(card().desktopSettingsButton());
    EXPECT_EQ(shortcutPagesOpened, 2);
    EXPECT_FALSE(error->isHidden());

    // The page stays open. refreshTakeoverStatus() makes the manager read the titles again, and
    // the card picks up the change a little later, hence the wait.
    taps.setDesktopKeyTitles(QMap<QString, QString> {{QStringLiteral("dictation"), QStringLiteral("Ctrl+Alt+V")}});
    manager->refreshTakeoverStatus();
    QTRY_VERIFY_WITH_TIMEOUT(card().desktopKeys(HotKeyAction::voiceInput) == QStringLiteral("Ctrl+Alt+V"), 5000);
}

// On a Wayland desktop whose GlobalShortcuts portal is version 2 the button shows the
// desktop's page for the program's shortcut session; with version 1 it starts the
// desktop's settings program as before.
TEST_F(SettingsViewTest, TheDesktopSettingsButtonAsksThePortalForOurShortcutsPageFromVersionTwo)
{
    FakePortalOnThread desktop;
    ASSERT_TRUE(desktop.isUp()) << "dbus-daemon is missing";
    SimulatedKeyboardEventTaps taps;
    taps.setDesktopKeyTitles(QMap<QString, QString> {{QStringLiteral("dictation"), QStringLiteral("Ctrl+Alt+D")}});
    manager = std::make_unique<HotKeyManager>(
        HotKeyManager::Collaborators {defaults, registrar, keys, clock, log, relay, false, &taps});
    manager->install([](HotKeyAction, const QDateTime&, std::optional<FunctionHotKeyContext>) {});
    // `configured` counts the sessions the portal was asked to show and `programs` the starts of
    // the settings program. One click takes one of the two ways, so they add up to 1 in both
    // cases.
    struct Case {
        uint version;
        int configured;
        int programs;
    };
    for (const Case& test : {Case {2, 1, 0}, Case {1, 0, 1}}) {
        SCOPED_TRACE(test.version);
        // Set before the shortcuts object starts, so that it meets the version under test. The
        // portal runs on its own thread, and its state is set and read through onPortal().
        desktop.onPortal([&](FakeDesktopPortal& p) { p.setShortcutsVersion(test.version); });
        auto shortcuts = std::make_shared<PortalGlobalShortcuts>(
            *desktop.client, QStringLiteral("Version%1").arg(test.version),
            QList<PortalGlobalShortcuts::Definition> {{QStringLiteral("dictation"), QStringLiteral("Dictation"),
                                                       QStringLiteral("CTRL+ALT+D")}},
            std::chrono::seconds(2));
        shortcuts->start();
        // The portal's page belongs to a session, so the click has to wait until the session is
        // bound.
        ASSERT_TRUE(waitUntil([&] { return shortcuts->state() == PortalGlobalShortcuts::State::bound; }));
        auto program = std::make_shared<SimulatedSettingsOpener>();
        // Holds both ways: the portal through `shortcuts`, and `program` for a portal that cannot
        // show the page.
        shortcutOpener = std::make_shared<PortalShortcutSettings>(program, shortcuts, std::chrono::seconds(2));
        open();
        QLabel* error = card().findChild<QLabel*>(QStringLiteral("desktopSettingsError"));
        ASSERT_NE(error, nullptr);

        // `before` is counted once, when the lambda is made, and mid(before) then leaves out
        // sessions from earlier rounds. With one session already listed, before is 1 and mid(1)
        // gives an empty list until this click adds another.
        const auto configured = [&, before = desktop.onPortal([](FakeDesktopPortal& p) {
                                       return p.configuredSessions().size();
                                   })] {
            return desktop.onPortal([](FakeDesktopPortal& p) { return p.configuredSessions(); }).mid(before);
        };
        click(card().desktopSettingsButton());
        // Waits for either way to be taken; the checks below then tell which one it was. Waiting
        // for the expected way alone would turn a wrong choice into a mere timeout.
        ASSERT_TRUE(waitUntil([&] { return configured().size() + program->openedShortcutPages() == 1; }));
        EXPECT_EQ(configured().size(), test.configured);
        if (test.configured) {
            // The page shown has to be that of the session this program bound, not just any
            // session.
            EXPECT_EQ(configured().first().first, shortcuts->boundSession());
        }
        EXPECT_EQ(program->openedShortcutPages(), test.programs);
        EXPECT_TRUE(error->isHidden());
        // Page first, then the opener that shares `shortcuts`, then the session itself, so the
        // next round starts with none of them left on the portal.
        view.reset();
        shortcutOpener.reset();
        shortcuts->close();
    }
}

TEST(HotKeyBindingLayoutRows, WrapAtTheWidthWithLinesFlushRight)
{
    struct Case {
        const char* name;
        QList<int> widths;
        int width;
        QList<QList<int>> rows;
    };
    // The gap is 12, so two chips of 100 need 100 + 12 + 100 = 212: they share a line at 212 and
    // wrap at 211. The chip of 400 is wider than the 360 allowed, yet it is kept and gets a line
    // to itself.
    const Case cases[] = {
        {"exact fit stays on the line", {100, 100}, 212, {{0, 1}}},
        {"one point short wraps", {100, 100}, 211, {{0}, {1}}},
        {"over-wide item alone", {50, 400, 50}, 360, {{0}, {1}, {2}}},
        {"no chips", {}, 360, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(HotKeyBindingLayout::rows(c.widths, c.width, 12), c.rows);
    }
    // Without a width: everything in one line; with one, the layout claims all of it.
    EXPECT_EQ(HotKeyBindingLayout::sizeFor({{60, 28}, {40, 20}}, -1, 12), QSize(112, 28));
    // 60 + 12 + 40 = 112 is more than 80, so there are two lines, and the gap counts between them
    // as well: 28 + 12 + 20 = 60. In the case above, one line is as high as its tallest chip, 28.
    EXPECT_EQ(HotKeyBindingLayout::sizeFor({{60, 28}, {40, 20}}, 80, 12), QSize(80, 60));
    EXPECT_EQ(HotKeyBindingLayout::sizeFor({}, -1, 12), QSize(0, 0));
    // Without chips the width is still claimed but the height is 0, so an empty row takes no
    // space.
    EXPECT_EQ(HotKeyBindingLayout::sizeFor({}, 360, 12), QSize(360, 0));

    // Declared before the chips on purpose: locals are destroyed in reverse order, so each chip
    // leaves its parent first. The other way round, the holder would try to delete widgets that
    // live on the stack.
    QWidget holder;
    auto* layout = new HotKeyBindingLayout(12, &holder);
    QWidget a, b, c;
    for (QWidget* w : {&a, &b, &c}) {
        w->setParent(&holder);
        w->setFixedSize(100, 28);
        layout->addWidget(w);
    }
    // Lower than the others, so the last line has a height of its own.
    c.setFixedSize(100, 20);
    // Two chips take 212 of the 250 and a third would need 324, so it wraps. Flush right, the
    // first line starts at 250 - 212 = 38 and its second chip at 38 + 112 = 150. The last chip
    // stands alone at 250 - 100 = 150, below the first line and the gap, at 28 + 12 = 40.
    layout->setGeometry(QRect(0, 0, 250, 100));
    EXPECT_EQ(a.geometry(), QRect(38, 0, 100, 28));
    EXPECT_EQ(b.geometry(), QRect(150, 0, 100, 28));
    EXPECT_EQ(c.geometry(), QRect(150, 40, 100, 20));
}

TEST_F(SettingsViewTest, TranslationTargetsEditorFollowsThePreferences)
{
    open();
    view->openTranslationEditor();
    TranslationTargetEditor* editor = view->translationEditor();
    ASSERT_NE(editor, nullptr);
    // Finds the button by its language property and not by position, since the list changes as
    // languages are added. It returns right after the click because the click changes the very
    // list being walked.
    const auto add = [&](TranslationLanguage language) {
        for (QWidget* button : editor->addButtons()) {
            if (button->property("language").toString() == TranslationLanguages::id(language)) {
                static_cast<QAbstractButton*>(button)->click();
                return;
            }
        }
        ADD_FAILURE() << "no add button";
    };
    ASSERT_EQ(translation.languages(), QList {TranslationLanguage::chineseSimplified});
    add(TranslationLanguage::japanese);
    add(TranslationLanguage::french);
    // One language from the start and two added.
    EXPECT_EQ(editor->countLabel()->text(), QStringLiteral("3 / 10"));
    // A newly added language has its echo on without being asked; the check box in its entry has
    // to agree with the preference.
    EXPECT_TRUE(translation.isEchoEnabled(TranslationLanguage::japanese));
    EXPECT_TRUE(translation.isEchoEnabled(TranslationLanguage::french));
    EXPECT_TRUE(editor->entry(TranslationLanguage::french)->findChild<QCheckBox*>(QStringLiteral("echo"))->isChecked());
    EXPECT_TRUE(view->translationButton()->accessibleName().contains(L10n::text(QStringLiteral("日语"))));

    // Search: the English name, any case; a match only among the added ones finds nothing.
    editor->setQuery(QStringLiteral("ENG"));
    ASSERT_EQ(editor->addButtons().size(), 1);
    EXPECT_EQ(editor->addButtons().constFirst()->property("language").toString(),
              TranslationLanguages::id(TranslationLanguage::englishUS));
    // Japanese is in the list already, and the search covers what can still be added, so the
    // result is empty and a notice stands in its place.
    editor->setQuery(QStringLiteral("Japan"));
    EXPECT_TRUE(editor->addButtons().isEmpty());
    ASSERT_NE(editor->addNotice(), nullptr);
    EXPECT_EQ(editor->addNotice()->text(), L10n::text(QStringLiteral("没有匹配的语言")));

    // Removing the current target moves the check to the first remaining one.
    translation.select(TranslationLanguage::chineseSimplified);
    // The order was Simplified Chinese, Japanese, French. With the selected first one gone,
    // Japanese leads the list and becomes the target.
    editor->entry(TranslationLanguage::chineseSimplified)->findChild<QAbstractButton*>(QStringLiteral("remove"))->click();
    EXPECT_EQ(translation.selectedLanguage(), TranslationLanguage::japanese);
    EXPECT_TRUE(editor->entry(TranslationLanguage::japanese)->findChild<QAbstractButton*>(QStringLiteral("select"))->property("current").toBool());

    // Up to ten: then the notice instead of the list.
    editor->setQuery(QString());
    // Two languages are left at this point, so the loop clicks eight times. The first button is
    // fetched anew each time because the last click took its language out of the list.
    while (translation.languages().size() < TranslationPreferences::maximumLanguages)
        static_cast<QAbstractButton*>(editor->addButtons().constFirst())->click();
    EXPECT_TRUE(editor->addButtons().isEmpty());
    EXPECT_EQ(editor->addNotice()->text(), L10n::text(QStringLiteral("已添加 10 种语言，移除一种后可继续添加。")));
    EXPECT_EQ(editor->countLabel()->text(), QStringLiteral("10 / 10"));
    EXPECT_EQ(root.services().userDefaults->value(TranslationPreferences::languagesKey).toStringList().size(), 10);
    // Room for one more brings the add buttons back at once.
    editor->entry(TranslationLanguage::japanese)->findChild<QAbstractButton*>(QStringLiteral("remove"))->click();
    EXPECT_FALSE(editor->addButtons().isEmpty());
}

TEST_F(SettingsViewTest, CuePreviewStates)
{
    open();
    FeedbackButton* button = view->cuePreviewButton();
    EXPECT_EQ(button->text(), L10n::text(QStringLiteral("试听")));
    click(button);
    EXPECT_TRUE(view->isPreviewingAudio());
    EXPECT_EQ(button->text(), L10n::text(QStringLiteral("停止试听")));
    ASSERT_TRUE(previewCompletion);
    // Ends the preview as a failure. The callback is taken out first, so a later stop cannot call
    // it a second time.
    std::exchange(previewCompletion, nullptr)(false);
    EXPECT_FALSE(view->isPreviewingAudio());
    EXPECT_TRUE(view->cuePreviewFailure()->isVisible());
    EXPECT_EQ(view->cuePreviewFailure()->text(), L10n::text(QStringLiteral("试听失败，请重试。")));
    EXPECT_EQ(button->text(), L10n::text(QStringLiteral("试听")));
    // Another option keeps the line; pressing again clears it, a second press stops.
    cuePreferences.select(AudioCueOption::classic);
    EXPECT_TRUE(view->cuePreviewFailure()->isVisible());
    click(button);
    EXPECT_FALSE(view->cuePreviewFailure()->isVisible());
    // While a preview runs the same button stops it. The count of 1 below also shows that the
    // failed preview ended without a call to stop.
    click(button);
    EXPECT_EQ(stops, 1);
    EXPECT_FALSE(view->isPreviewingAudio());
    EXPECT_FALSE(view->cuePreviewFailure()->isVisible());
    // Choosing an option saves it straight away, whatever the state of the preview.
    EXPECT_EQ(root.services().userDefaults->stringValue(AudioCueOptions::preferenceKey), QStringLiteral("classic"));
}

TEST_F(SettingsViewTest, PermissionRowsFollowTheStore)
{
    // The services of `root` are simulated ones held through their interfaces; the casts give
    // access to the setters that script them.
    auto& microphone = static_cast<SimulatedMicrophonePermission&>(*root.services().microphonePermission);
    auto& probe = static_cast<SimulatedPermissionProbe&>(*root.services().permissionProbe);
    struct Case {
        MicrophoneAuthorization status;
        const char* reason;
        const char* button;
    };
    const Case cases[] = {
        {MicrophoneAuthorization::notDetermined, "尚未申请，点击允许访问", "允许访问"},
        {MicrophoneAuthorization::restricted, "访问受系统限制", "查看限制"},
        {MicrophoneAuthorization::denied, "已被拒绝，请在系统设置中开启", "打开系统设置"},
    };
    probe.setScreenCaptureAuthorized(true);
    probe.setAccessibilityTrusted(false);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        microphone.setStatus(c.status);
        // A new page for each case. The status is set before it, and the refresh after it brings
        // the answer into the store that the rows follow.
        open();
        ASSERT_TRUE(refreshPermissionsNow(*store));
        // findChildren() returns the rows in the order in which they were added: microphone,
        // screen capture, accessibility. The indexes below depend on that order.
        const QList<PermissionRow*> rows = view->findChildren<PermissionRow*>();
        ASSERT_EQ(rows.size(), 3);
        EXPECT_EQ(rows[0]->reasonLine()->text(), L10n::text(QString::fromUtf8(c.reason)));
        EXPECT_EQ(rows[0]->button()->text(), L10n::text(QString::fromUtf8(c.button)));
        EXPECT_TRUE(rows[0]->button()->isVisible());
        // Granted: the check alone.
        EXPECT_TRUE(rows[1]->check()->isVisible());
        EXPECT_FALSE(rows[1]->button()->isVisible());
        EXPECT_FALSE(rows[1]->reasonLine()->isVisible());
        EXPECT_EQ(rows[2]->reasonLine()->text(), L10n::text(QStringLiteral("尚未授权，点击允许访问")));
    }

    // While the microphone prompt waits, that row says so and every request button is off.
    microphone.setStatus(MicrophoneAuthorization::notDetermined);
    // No answer leaves the request pending until answerPending(), which keeps the waiting state on
    // screen for the checks.
    microphone.setRequestAnswer(std::nullopt);
    open();
    ASSERT_TRUE(refreshPermissionsNow(*store));
    const QList<PermissionRow*> rows = view->findChildren<PermissionRow*>();
    click(rows[0]->button());
    EXPECT_EQ(rows[0]->button()->text(), L10n::text(QStringLiteral("等待授权…")));
    EXPECT_TRUE(rows[0]->button()->property("showsSpinner").toBool());
    // The accessibility button is switched off as well but shows no spinner, since its own request
    // is not the one that waits.
    EXPECT_FALSE(rows[2]->button()->property("showsSpinner").toBool());
    EXPECT_FALSE(rows[0]->button()->isEnabled());
    EXPECT_FALSE(rows[2]->button()->isEnabled());
    microphone.answerPending(true);
    // The answer reaches the page through the event loop. Once it is in, the other rows can be
    // used again.
    QTRY_VERIFY_WITH_TIMEOUT(rows[0]->check()->isVisible(), 5000);
    EXPECT_TRUE(rows[2]->button()->isEnabled());

    // An accessibility bus that did not answer says nothing about the grant.
    probe.setAccessibilityUnanswered();
    ASSERT_TRUE(refreshPermissionsNow(*store));
    // This text differs from the one for a missing grant above: no answer is not shown as a
    // refusal, and the button stays so that the user can still act.
    EXPECT_EQ(rows[2]->reasonLine()->text(), L10n::text(QStringLiteral("暂时无法确认授权状态")));
    EXPECT_TRUE(rows[2]->button()->isVisible());
}

// The symbols no plain desktop font has are drawn: each inks its box with nothing but a
// pen, in any font.
TEST(ShellSymbolsDrawn, EachInksItsBoxWithoutAGlyph)
{
    for (const char* name : {"mic.fill", "camera.viewfinder", "lock.shield", "speaker.wave.2.fill", "doc.on.doc", "trash"}) {
        SCOPED_TRACE(name);
        const QString symbol = QString::fromLatin1(name);
        EXPECT_TRUE(ShellSymbols::isDrawn(symbol));
        // An empty glyph means that the symbol has no text form to fall back on, so the drawing
        // has to do all the work.
        EXPECT_TRUE(ShellSymbols::glyph(symbol).isEmpty());
        // Larger than the box drawn below, which leaves a clear margin of 4 pixels on each side.
        // The last loop reads the outermost ring of the image, where no stroke may reach.
        QImage image(32, 32, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.setFont(QFont(QStringLiteral("No Such Font")));
        painter.setPen(Qt::black);
        ShellSymbols::painter(symbol)(painter, QRectF(4, 4, 24, 24));
        // Ends the painting before the pixels are read.
        painter.end();
        int inked = 0;
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 32; ++x)
                inked += qAlpha(image.pixel(x, y)) > 128 ? 1 : 0;
        // The box has 24 × 24 = 576 pixels, so this is a low bar: it catches a symbol that draws
        // nothing or next to nothing, not one with the wrong shape.
        EXPECT_GT(inked, 24);
        // Nothing outside the box.
        for (int i = 0; i < 32; ++i)
            EXPECT_EQ(qAlpha(image.pixel(i, 0)) + qAlpha(image.pixel(0, i)) + qAlpha(image.pixel(i, 31)) + qAlpha(image.pixel(31, i)), 0);
    }
}

TEST_F(SettingsViewTest, UpdateSectionFollowsTheUpdater)
{
    // Scripted before the page exists, so this checks the state it reads when built; the later
    // calls check that it follows changes.
    updater->script(false, false, false, QStringLiteral("本地测试包不自动更新"));
    open();
    AppUpdateSettings* section = view->findChild<AppUpdateSettings*>();
    ASSERT_NE(section, nullptr);
    // A check box titled by itself at the left edge of the section, as wide as its title.
    QCheckBox* automatic = section->automaticSwitch();
    const QLabel* versionLine = view->findChild<QLabel*>(QStringLiteral("versionLine"));
    EXPECT_EQ(automatic->text(), L10n::text(QStringLiteral("自动安装更新")));
    // Both positions are mapped to the section because the two widgets may have different parents,
    // whose own coordinates could not be compared.
    EXPECT_EQ(automatic->mapTo(section, QPoint()).x(), versionLine->mapTo(section, QPoint()).x());
    EXPECT_GE(automatic->width(), automatic->sizeHint().width());
    EXPECT_FALSE(section->automaticSwitch()->isEnabled());
    EXPECT_FALSE(section->updateButton()->isEnabled());
    EXPECT_EQ(section->statusLine()->text(), L10n::text(QStringLiteral("本地测试包不自动更新")));
    EXPECT_TRUE(view->findChild<QLabel*>(QStringLiteral("versionLine"))->text().contains(QStringLiteral("1.2.3")));

    updater->script(true, true, false);
    EXPECT_FALSE(section->updateButton()->isEnabled());
    EXPECT_TRUE(section->updateButton()->property("showsSpinner").toBool());
    // Neither checking nor ready: the button is on and asks for a check.
    updater->script(true, false, false);
    click(section->updateButton());
    EXPECT_EQ(updater->checks, 1);
    // With an update ready the same button changes its text and its action. The counts below show
    // that it installs and does not check a second time.
    updater->script(true, false, true);
    EXPECT_EQ(section->updateButton()->text(), L10n::text(QStringLiteral("更新并重新打开")));
    click(section->updateButton());
    EXPECT_EQ(updater->installs, 1);
    EXPECT_EQ(updater->checks, 1);
    // The switch was on, so one click turns it off and saves false.
    section->automaticSwitch()->click();
    EXPECT_EQ(root.services().userDefaults->value(AppUpdater::automaticInstallationKey), QVariant(false));
}

TEST_F(SettingsViewTest, GuideReplayIsRefusedWhileRecording)
{
    open();
    // Set after the page is open: the refusal is decided at the click, not when the page is built.
    busy = true;
    click(view->onboardingButton());
    // The store keeps the untranslated source text, so it is compared without L10n.
    EXPECT_EQ(store->lastCaptureMessage(), QStringLiteral("请先结束当前语音输入，再打开新手引导。"));
    EXPECT_FALSE(onboarding.isPresented());
    busy = false;
    // Cleared by hand, so that the last check shows that an accepted replay writes no message.
    store->setLastCaptureMessage(std::nullopt);
    click(view->onboardingButton());
    EXPECT_TRUE(onboarding.isPresented());
    EXPECT_EQ(store->lastCaptureMessage(), std::nullopt);
}

TEST_F(SettingsViewTest, ALanguageSwitchTranslatesThePageAndKeepsACapture)
{
    InterfaceLanguagePreferences& languages = InterfaceLanguagePreferences::shared();
    const InterfaceLanguage before = languages.selection();
    open();
    click(card().chips(HotKeyAction::voiceInput).constFirst());
    languages.select(InterfaceLanguage::English);
    // Lets whatever the switch left to the event loop reach the page before its labels are read.
    QCoreApplication::processEvents();
    // Collects the labels anew at each call, so no label from before the switch is looked at if
    // the page has replaced some.
    const auto texts = [&] {
        QStringList out;
        for (QLabel* label : view->findChildren<QLabel*>())
            out.append(label->text());
        return out;
    };
    EXPECT_TRUE(texts().contains(QStringLiteral("Settings")));
    EXPECT_TRUE(texts().contains(QStringLiteral("Shortcuts")));
    // The name placed into the sentence has to be translated as well, not just the sentence around
    // it.
    EXPECT_TRUE(texts().contains(L10n::format(QStringLiteral("按下开始和停止{0}。"), L10n::text(QStringLiteral("翻译")))));
    EXPECT_FALSE(texts().contains(QStringLiteral("设置")));
    // The switch must neither close the capture nor resume the hot keys behind it.
    EXPECT_EQ(card().editingAction(), HotKeyAction::voiceInput);
    EXPECT_TRUE(manager->isSuspended());
    languages.select(before);
}

// The main window, at the size it opens at and at its minimum, gives the page its detail
// area beside the sidebar. In every interface language the page fits it with long
// combinations, unanswered permissions, an open capture with its error and the
// translation-target editor: no sideways scrolling, no text cut without an ellipsis and
// its whole text.
TEST_F(SettingsViewTest, EveryLanguageFitsTheDetailAreaAtTheWindowsDefaultAndMinimumSize)
{
    constexpr std::uint32_t ctrl = CarbonModifier::control, alt = CarbonModifier::option,
                            shift = CarbonModifier::shift, super = CarbonModifier::command;
    // All four modifiers with a key, and below it a key known by a long title: combinations that
    // make the chips wide.
    ASSERT_TRUE(manager->addBinding({40, ctrl | alt | shift | super, QStringLiteral("k")}, HotKeyAction::voiceInput));
    ASSERT_TRUE(manager->addBinding({121, ctrl | shift, QStringLiteral("Key 121")}, HotKeyAction::translation));
    for (TranslationLanguage language : {TranslationLanguage::traditionalChinese, TranslationLanguage::portuguese, TranslationLanguage::german})
        translation.add(language);
    InterfaceLanguagePreferences& languages = InterfaceLanguagePreferences::shared();
    const InterfaceLanguage before = languages.selection();
    open();
    // Events are processed first so that pending layout work is done, and grab() then forces the
    // widget to lay out and paint. The faults come back as one text, so a failed comparison with
    // the empty string prints what is wrong.
    const auto faults = [](QWidget& widget) {
        QCoreApplication::processEvents();
        widget.grab();
        // Nor a symbol that no installed font draws.
        return (layoutFaults(widget) + missingGlyphs(widget)).join(QLatin1Char('\n')).toStdString();
    };
    for (const QSize window : {MainWindowController::defaultSize, MainWindowController::minimumSize}) {
        SCOPED_TRACE(testing::Message() << window.width() << "x" << window.height());
        // Beside the sidebar and its one-point divider.
        view->resize(window.width() - SidebarView::columnWidth - 1, window.height());
        for (const InterfaceLanguage language : L10n::languages()) {
            SCOPED_TRACE(toString(language).toStdString());
            // The page is not reopened. Each language has to fit after a switch on the open page,
            // including what the previous one left behind.
            languages.select(language);
            EXPECT_EQ(faults(*view), "");

            // Ctrl and Alt without a key leave the capture open with its error under the row,
            // which adds the widest text the row can get into the layout being measured.
            click(card().chips(HotKeyAction::translation).constFirst());
            key(QEvent::KeyPress, leftCtrl);
            key(QEvent::KeyPress, leftAlt);
            ASSERT_NE(card().rowError(), nullptr);
            EXPECT_EQ(faults(*view), "") << "capturing";
            // Closes the capture so that the chips are back for the next language, whose round
            // starts by clicking one.
            click(card().cancelButton());

            view->openTranslationEditor();
            ASSERT_NE(view->translationEditor(), nullptr);
            EXPECT_EQ(faults(*view->translationEditor()), "") << "translation targets";
            // The editor is closed and its events are processed before the next round, so that it
            // does not linger over the page measured there.
            view->translationEditor()->close();
            QCoreApplication::processEvents();
        }
    }
    languages.select(before);
}

// Whatever the desktop answered to the shortcut request, the hot-key status and the idle
// prompt name its keys, the unanswered request, or the toggle command; never the X11 key.
TEST_F(SettingsViewTest, WaylandStatusNamesTheDesktopsTriggerOrTheToggleCommand)
{
    const QString command = QStringLiteral("orvane --toggle-dictation");
    // Outlives every manager made on it.
    std::unique_ptr<SimulatedKeyboardEventTaps> taps;
    for (const DesktopShortcutState& state : DesktopShortcutState::all()) {
        SCOPED_TRACE(state.name);
        // Taken down from the user to the used: the page points at the manager and the manager at
        // the taps, so neither is left with a pointer to something already gone.
        view.reset();
        manager.reset();
        taps = std::make_unique<SimulatedKeyboardEventTaps>();
        // Applied before the manager is made, so the manager never sees the taps in another state.
        state.apply(*taps);
        manager = std::make_unique<HotKeyManager>(
            HotKeyManager::Collaborators {defaults, registrar, keys, clock, log, relay, false, taps.get()});
        manager->install([](HotKeyAction, const QDateTime&, std::optional<FunctionHotKeyContext>) {});
        // As the desktop's answer does.
        manager->refreshTakeoverStatus();
        QCoreApplication::processEvents();
        open();
        ASSERT_NE(card().statusLine(), nullptr);
        const QString status = card().statusLine()->text();
        // The store keeps its prompt between refreshes. After the manager was replaced it could
        // still name the keys of the round before, so it has to ask again.
        store->refreshIdlePromptIfNeeded();
        const QString prompt = L10n::message(store->currentInputStatus());
        // The status line and the idle prompt come by different ways, from the card and from the
        // store, and both have to keep the same rule.
        for (const QString& text : {status, prompt}) {
            EXPECT_FALSE(namesTheX11Key(text)) << text.toStdString();
            if (state.bound) {
                EXPECT_TRUE(text.contains(state.keys(HotKeyAction::voiceInput))) << text.toStdString();
            } else if (state.waiting) {
                EXPECT_EQ(text, L10n::text(QStringLiteral("正在等待桌面的回应")));
            } else {
                EXPECT_TRUE(text.contains(command)) << text.toStdString();
            }
        }
        // The program registers nothing itself here, so it must not report a failed registration
        // either.
        EXPECT_FALSE(status.contains(L10n::text(QStringLiteral("部分快捷键注册失败，请检查系统快捷键冲突后重试。"))));
        EXPECT_TRUE(card().chips(HotKeyAction::voiceInput).isEmpty());
    }
    // The taps are local and end with this body. The page goes first, then a manager without taps
    // takes the place of the one that still points at them.
    view.reset();
    manager = std::make_unique<HotKeyManager>(HotKeyManager::Collaborators {defaults, registrar, keys, clock, log, relay});
}
