#pragma once

#include "onboarding/OnboardingProgress.h"

#include <QWidget>

#include <functional>

class FeedbackButton;
class OnboardingCoordinator;
class OnboardingSpinner;
class QLabel;
class SettingsOpener;

// A practice page's left column under its title: the key to press, the sentence to say,
// the hint, the attempt's progress or status, its error, and the help row.
class OnboardingInstructions final : public QWidget {
    Q_OBJECT
public:
    // `editShortcut` opens the shortcut editor, or where the desktop assigns the keys its
    // shortcut settings; `settings` opens the sound settings for "检查麦克风" (null: the
    // button does nothing).
    OnboardingInstructions(OnboardingCoordinator& coordinator, SettingsOpener* settings,
                           std::function<void()> editShortcut, QWidget* parent = nullptr);

    void refresh();
    // Whether the desktop's shortcut settings opened; a failure says where to find them.
    void setDesktopSettingsOpened(bool opened);

    // The step's sample sentence (a source text); empty on the permissions page.
    static QString sampleSentence(OnboardingStep step);

    QLabel* keyCap() const { return m_keyCap; }
    QLabel* sample() const { return m_sample; }
    QLabel* hint() const { return m_hint; }
    QWidget* progressLine() const { return m_progress; }
    OnboardingSpinner* spinner() const { return m_spinner; }
    QLabel* progressStatus() const { return m_progressStatus; }
    FeedbackButton* cancelButton() const { return m_cancel; }
    QLabel* statusLine() const { return m_status; }
    QLabel* errorLine() const { return m_error; }
    QWidget* helpRow() const { return m_help; }
    FeedbackButton* editShortcutButton() const { return m_editShortcut; }
    FeedbackButton* checkMicrophoneButton() const { return m_checkMicrophone; }
    QLabel* desktopSettingsError() const { return m_desktopSettingsError; }

private:
    OnboardingCoordinator& m_coordinator;
    QLabel* m_keyCap;
    QLabel* m_pressTwice;
    QLabel* m_sample;
    QLabel* m_hint;
    QWidget* m_progress;
    OnboardingSpinner* m_spinner;
    QLabel* m_progressStatus;
    FeedbackButton* m_cancel;
    QLabel* m_status;
    QLabel* m_error;
    QWidget* m_help;
    FeedbackButton* m_editShortcut;
    FeedbackButton* m_checkMicrophone;
    QLabel* m_desktopSettingsError;
};
