#include "app/OnboardingShortcutCapture.h"
#include "configuration/FeedbackButton.h"
#include "configuration/L10n.h"
#include "hotkeys/HotKeyAudioPreparationRelay.h"
#include "hotkeys/HotKeyDiagnosticLog.h"
#include "hotkeys/HotKeyManager.h"
#include "onboarding/OnboardingCoordinator.h"
#include "onboarding/OnboardingInstructions.h"
#include "onboarding/OnboardingShortcutSheet.h"
#include "onboarding/OnboardingView.h"
#include "platform/simulated/SimulatedClock.h"
#include "platform/simulated/SimulatedHotKeyRegistrar.h"
#include "platform/simulated/SimulatedKeyStateReader.h"
#include "platform/simulated/SimulatedUserDefaults.h"
#include "store/AssistantStore.h"
#include "store/RecordingStorePresenters.h"
#include "support/CapturedLog.h"
#include "support/TempDataRoot.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QTest>

namespace {

// Native keys of the standard evdev keymap.
constexpr quint32 leftCtrl = 37, leftAlt = 64, keyK = 45, rightCtrl = 105, space = 65;

// The guide's dictation page with the program's own capture field in its shortcut editor.
class OnboardingViewCapture : public ::testing::Test {
protected:
    OnboardingViewCapture()
    {
        manager = std::make_unique<HotKeyManager>(HotKeyManager::Collaborators {hotKeyDefaults, registrar, keys, clock, log, relay});
        manager->install([](HotKeyAction, const QDateTime&, std::optional<FunctionHotKeyContext>) {});
        AssistantStore::Collaborators collaborators;
        collaborators.platform = root.services();
        collaborators.idlePrompt = [this] { return manager->idlePromptText(); };
        collaborators.toast = std::make_shared<RecordingReplyToastPresenter>();
        collaborators.makeGuidance = recordingGuidanceFactory();
        store = std::make_unique<AssistantStore>(std::move(collaborators), root.orvaneFolder() + QStringLiteral("/store.json"));
        OnboardingProgress progress;
        progress.step = OnboardingStep::dictation;
        progress.save(*root.services().userDefaults);
        OnboardingCoordinatorServices services;
        services.defaults = root.services().userDefaults.get();
        services.hotKeys = manager.get();
        services.store = store.get();
        coordinator = std::make_unique<OnboardingCoordinator>(std::move(services));
        OnboardingViewServices viewServices;
        viewServices.store = store.get();
        viewServices.hotKeys = manager.get();
        HotKeyCaptureField::Sources sources;
        sources.heldFlags = [] { return std::uint64_t(0); };
        sources.applicationActive = [] { return true; };
        viewServices.makeShortcutCapture = onboardingShortcutCapture(sources);
        view = std::make_unique<OnboardingView>(*coordinator, std::move(viewServices));
        view->resize(1100, 760);
        view->show();
    }
    ~OnboardingViewCapture() override
    {
        view.reset();
        coordinator.reset();
    }

    OnboardingShortcutSheet* openEditor()
    {
        QTest::mouseClick(view->instructions()->editShortcutButton(), Qt::LeftButton);
        QCoreApplication::processEvents();
        return view->shortcutSheet();
    }
    // A key as Qt brings it to the application.
    void key(QEvent::Type type, quint32 native)
    {
        QKeyEvent event(type, 0, Qt::NoModifier, native, 0, 0);
        QApplication::sendEvent(view->shortcutSheet() ? static_cast<QWidget*>(view->shortcutSheet()) : view.get(), &event);
    }

    CapturedLog captured;
    TempDataRoot root;
    SimulatedUserDefaults hotKeyDefaults;
    SimulatedHotKeyRegistrar registrar;
    SimulatedKeyStateReader keys;
    SimulatedClock clock;
    HotKeyDiagnosticLog log {captured.logger()};
    HotKeyAudioPreparationRelay relay;
    std::unique_ptr<HotKeyManager> manager;
    std::unique_ptr<AssistantStore> store;
    std::unique_ptr<OnboardingCoordinator> coordinator;
    std::unique_ptr<OnboardingView> view;
};

} // namespace

TEST_F(OnboardingViewCapture, APressedCombinationBecomesThePracticeKey)
{
    OnboardingShortcutSheet* sheet = openEditor();
    ASSERT_NE(sheet, nullptr);
    auto* field = qobject_cast<HotKeyCaptureField*>(sheet->captureControl());
    ASSERT_NE(field, nullptr);
    EXPECT_TRUE(field->isCapturing());
    EXPECT_EQ(field->bindingText(), L10n::text(QStringLiteral("按下新的快捷键")));
    EXPECT_TRUE(manager->isSuspended());

    // Modifiers alone make nothing yet, and say nothing.
    key(QEvent::KeyPress, leftCtrl);
    key(QEvent::KeyPress, leftAlt);
    EXPECT_EQ(view->shortcutSheet(), sheet);
    EXPECT_TRUE(sheet->errorLine()->isHidden());
    key(QEvent::KeyPress, keyK);

    const HotKeyBinding saved {40, CarbonModifier::control | CarbonModifier::option, QStringLiteral("k")};
    EXPECT_EQ(manager->bindings(HotKeyAction::voiceInput), QList {saved});
    EXPECT_EQ(view->shortcutSheet(), nullptr);
    EXPECT_FALSE(manager->isSuspended());
    QCoreApplication::processEvents();
    EXPECT_EQ(view->instructions()->keyCap()->text(), manager->displayName(saved));
}

TEST_F(OnboardingViewCapture, ACombinationAnotherActionUsesIsRefused)
{
    OnboardingShortcutSheet* sheet = openEditor();
    ASSERT_NE(sheet, nullptr);
    // The key that plays Fn with Space: the assistant's own shortcut.
    key(QEvent::KeyPress, rightCtrl);
    key(QEvent::KeyPress, space);
    EXPECT_EQ(view->shortcutSheet(), sheet);
    EXPECT_FALSE(sheet->errorLine()->isHidden());
    EXPECT_EQ(sheet->errorLine()->text(), L10n::text(QStringLiteral("这个快捷键不可用或与其他功能重复，请换一个。")));
    EXPECT_EQ(manager->bindings(HotKeyAction::voiceInput), QList {HotKeyBinding::defaultVoiceInput()});
    EXPECT_TRUE(manager->isSuspended());
    QTest::mouseClick(sheet->cancelButton(), Qt::LeftButton);
    EXPECT_FALSE(manager->isSuspended());
}
