#pragma once

#include "onboarding/OnboardingCard.h"

#include <QWidget>

class FeedbackButton;
class InterfaceLanguagePreferences;
class OnboardingCoordinator;
class OnboardingEditableTextView;
class QLabel;

// The translation page's right column: a card that looks like a chat window, with the
// incoming message, the echo of what the user said (closable) and a composer holding the
// English reply, editable while the coordinator is idle. Nothing is ever sent.
class OnboardingChatCard final : public QWidget {
    Q_OBJECT
public:
    OnboardingChatCard(OnboardingCoordinator& coordinator, InterfaceLanguagePreferences* language,
                       QWidget* parent = nullptr);

    void refresh();

    QWidget* echo() const { return m_echo; }
    QLabel* echoText() const { return m_echoText; }
    FeedbackButton* closeEchoButton() const { return m_closeEcho; }
    OnboardingEditableTextView* composer() const { return m_composer; }

private:
    OnboardingCoordinator& m_coordinator;
    QLabel* m_title;
    OnboardingCard* m_echo;
    QLabel* m_echoTitle;
    QLabel* m_echoText;
    FeedbackButton* m_closeEcho;
    OnboardingEditableTextView* m_composer;
    QLabel* m_send;
};
