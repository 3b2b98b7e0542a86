#pragma once

#include "onboarding/OnboardingViewServices.h"

#include <QDialog>

#include <optional>

class FeedbackButton;
class InterfaceLanguagePreferences;
class OnboardingCoordinator;
class QLabel;

// The sheet in which the user picks another key for the page's practice. While it is open
// a pending pre-roll is cancelled and every global hot key pauses; they resume however the
// sheet goes away (cancel, a saved combination, the window closing).
class OnboardingShortcutSheet final : public QDialog {
    Q_OBJECT
public:
    OnboardingShortcutSheet(OnboardingCoordinator& coordinator, const OnboardingViewServices::CaptureFactory& makeCapture,
                            InterfaceLanguagePreferences& language, QWidget* parent = nullptr);
    ~OnboardingShortcutSheet() override;

    // A combination the capture control made: saved as the action's first binding and the
    // sheet closes, or refused with a message and the sheet stays.
    void captured(const HotKeyBinding& binding);

    QLabel* heading() const { return m_heading; }
    QLabel* errorLine() const { return m_error; }
    FeedbackButton* cancelButton() const { return m_cancel; }
    QWidget* captureControl() const { return m_capture; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void retranslate();
    void endEditing();

    OnboardingCoordinator& m_coordinator;
    QLabel* m_heading;
    QLabel* m_prompt;
    QWidget* m_capture = nullptr;
    QLabel* m_error;
    FeedbackButton* m_cancel;
    // A source text.
    std::optional<QString> m_shortcutError;
    bool m_editing = false;
};
