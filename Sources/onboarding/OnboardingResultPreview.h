#pragma once

#include "onboarding/OnboardingCard.h"

#include <QWidget>

class FeedbackButton;
class OnboardingCoordinator;
class OnboardingEditableTextView;
class InterfaceLanguagePreferences;
class OnboardingSpinner;
class QLabel;

// The right column of the dictation and screen pages: on the screen page the incoming
// message and the assistant's answer, on the dictation page the editable result; then what
// the user said, behind a disclosure that starts collapsed each time it appears.
class OnboardingResultPreview final : public QWidget {
    Q_OBJECT
public:
    OnboardingResultPreview(OnboardingCoordinator& coordinator, InterfaceLanguagePreferences* language,
                            QWidget* parent = nullptr);

    void refresh();

    // What the screen page's answer card shows.
    enum class Answer { progress, error, result, placeholder };
    Answer answer() const { return m_answerShown; }

    QWidget* messageCard() const { return m_messageCard; }
    QWidget* answerCard() const { return m_answerCard; }
    QLabel* answerText() const { return m_answerText; }
    QWidget* dictationCard() const { return m_dictationCard; }
    QWidget* dictationPlaceholder() const { return m_dictationPlaceholder; }
    OnboardingEditableTextView* dictationEditor() const { return m_editor; }
    FeedbackButton* disclosureButton() const { return m_disclosure; }
    QLabel* originalLine() const { return m_original; }

private:
    OnboardingCard* card(const QString& objectName, QLabel*& title, bool shadow);

    OnboardingCoordinator& m_coordinator;
    OnboardingCard* m_messageCard;
    QLabel* m_messageTitle;
    OnboardingCard* m_answerCard;
    QLabel* m_answerTitle;
    QWidget* m_answerProgress;
    OnboardingSpinner* m_answerSpinner;
    QLabel* m_answerStatus;
    QLabel* m_answerError;
    QLabel* m_answerText;
    QLabel* m_answerPlaceholder;
    OnboardingCard* m_dictationCard;
    QLabel* m_dictationTitle;
    QWidget* m_dictationPlaceholder;
    QLabel* m_dictationPlaceholderText;
    OnboardingEditableTextView* m_editor;
    FeedbackButton* m_disclosure;
    QLabel* m_original;
    bool m_expanded = false;
    Answer m_answerShown = Answer::placeholder;
};
