/*
 * Opens the shortcut editor on the guide's dictation page, feeds it key events that carry native
 * codes, and compares the stored binding with what the sheet then shows. An accepted combination
 * replaces the voice input binding and closes the sheet. A refused one leaves the binding alone
 * and keeps the sheet open with its error line. Hot keys stay suspended for as long as the sheet
 * is up.
 */
#include "../onboarding/OnboardingFixture.h"

#include "app/OnboardingShortcutCapture.h"
#include "configuration/FeedbackButton.h"
#include "configuration/L10n.h"
#include "onboarding/OnboardingInstructions.h"
#include "onboarding/OnboardingShortcutSheet.h"
#include "onboarding/OnboardingView.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QTest>

namespace {

// Native keys of the standard evdev keymap.
constexpr quint32 leftCtrl = 37, leftAlt = 64, keyK = 45, rightCtrl = 105, space = 65;

// The guide's dictation page with the program's own capture field in its shortcut editor.
class OnboardingViewCapture : public ::testing::Test, public OnboardingFixture {
protected:
    OnboardingViewCapture()
    {
        // Progress is saved ahead of make(), so the guide starts out on the dictation step.
        OnboardingProgress progress;
        progress.step = OnboardingStep::dictation;
        progress.save(*root.services().userDefaults);
        make(services());
        OnboardingViewServices viewServices;
        viewServices.store = store.get();
        viewServices.hotKeys = hotKeys.get();
        HotKeyCaptureField::Sources sources;
        // No modifier counts as held outside the test, and the application counts as active, so
        // the result does not hang on the real keyboard or window focus.
        sources.heldFlags = [] { return std::uint64_t(0); };
        sources.applicationActive = [] { return true; };
        viewServices.makeShortcutCapture = onboardingShortcutCapture(sources);
        view = std::make_unique<OnboardingView>(*guide, std::move(viewServices));
        view->resize(1100, 760);
        view->show();
    }
    // The view was given the guide by reference and the store and hot keys as raw pointers, so it
    // has to go before them.
    ~OnboardingViewCapture() override { view.reset(); }

    OnboardingShortcutSheet* openEditor()
    {
        QTest::mouseClick(view->instructions()->editShortcutButton(), Qt::LeftButton);
        QCoreApplication::processEvents();
        return view->shortcutSheet();
    }
    // A key as Qt brings it to the application.
    void key(QEvent::Type type, quint32 native)
    {
        // The Qt key is 0 and no modifiers are set, which leaves the native scan code as the one
        // thing that identifies the key.
        QKeyEvent event(type, 0, Qt::NoModifier, native, 0, 0);
        QApplication::sendEvent(view->shortcutSheet() ? static_cast<QWidget*>(view->shortcutSheet()) : view.get(), &event);
    }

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
    EXPECT_TRUE(hotKeys->isSuspended());

    // Modifiers alone make nothing yet, and say nothing.
    key(QEvent::KeyPress, leftCtrl);
    key(QEvent::KeyPress, leftAlt);
    EXPECT_EQ(view->shortcutSheet(), sheet);
    EXPECT_TRUE(sheet->errorLine()->isHidden());
    key(QEvent::KeyPress, keyK);

    // Native code 45 pressed after 37 and 64 is stored as key code 40 with Carbon control and
    // option, so the evdev numbers never reach the binding.
    const HotKeyBinding saved {40, CarbonModifier::control | CarbonModifier::option, QStringLiteral("k")};
    EXPECT_EQ(hotKeys->bindings(HotKeyAction::voiceInput), QList {saved});
    EXPECT_EQ(view->shortcutSheet(), nullptr);
    EXPECT_FALSE(hotKeys->isSuspended());
    QCoreApplication::processEvents();
    EXPECT_EQ(view->instructions()->keyCap()->text(), hotKeys->displayName(saved));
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
    EXPECT_EQ(hotKeys->bindings(HotKeyAction::voiceInput), QList {HotKeyBinding::defaultVoiceInput()});
    // A refusal does not end the capture: the hot keys come back with Cancel.
    EXPECT_TRUE(hotKeys->isSuspended());
    QTest::mouseClick(sheet->cancelButton(), Qt::LeftButton);
    EXPECT_FALSE(hotKeys->isSuspended());
}
