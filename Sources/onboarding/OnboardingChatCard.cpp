/*
 * Builds a mock chat window once, in the constructor, and afterwards updates it from the
 * coordinator. State comes down through refresh(), which copies texts, visibility and editability
 * into the widgets. User input goes back up: an edit through setResultText, the close button
 * through setShowsTranslationOriginal. The card keeps no practice state of its own, so one
 * refresh() brings it up to date. The coordinator is held by reference and must outlive the card.
 */
#include "onboarding/OnboardingChatCard.h"

#include "configuration/FeedbackButton.h"
#include "configuration/L10n.h"
#include "onboarding/OnboardingCard.h"
#include "onboarding/OnboardingCoordinator.h"
#include "onboarding/OnboardingEditableTextView.h"
#include "onboarding/OnboardingStyle.h"
#include "onboarding/OnboardingSymbols.h"
#include "configuration/PlainText.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

OnboardingChatCard::OnboardingChatCard(OnboardingCoordinator& coordinator, InterfaceLanguagePreferences* language,
                                       QWidget* parent)
    : QWidget(parent)
    , m_coordinator(coordinator)
{
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* card = new OnboardingCard(Qt::white, 18, this);
    card->setObjectName(QStringLiteral("chatCard"));
    card->addShadow();
    outer->addWidget(card);
    // The stretch takes the spare height, so the card stays at the top at its natural size.
    outer->addStretch(1);
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* titleBar = new QHBoxLayout;
    titleBar->setContentsMargins(20, 20, 20, 20);
    titleBar->setSpacing(10);
    // A radius of 18 on a 36 by 36 card makes the badge a circle.
    auto* badge = new OnboardingCard(QColor(0, 122, 255, 20), 18, card);
    badge->setFixedSize(36, 36);
    auto* badgeLayout = new QHBoxLayout(badge);
    badgeLayout->setContentsMargins(0, 0, 0, 0);
    QLabel* plane = OnboardingStyle::label(16, QFont::Normal, OnboardingStyle::blue(), false, badge);
    plane->setText(OnboardingSymbols::glyph(QStringLiteral("paperplane.fill")));
    plane->setAlignment(Qt::AlignCenter);
    badgeLayout->addWidget(plane);
    titleBar->addWidget(badge);
    // Created without text, like the echo's title: refresh() fills in the localized words, so
    // calling it again after a language change replaces them.
    m_title = OnboardingStyle::label(16, QFont::DemiBold, Qt::black, false, card);
    titleBar->addWidget(m_title);
    titleBar->addStretch(1);
    column->addLayout(titleBar);
    auto* line = new QFrame(card);
    line->setFrameShape(QFrame::HLine);
    line->setFixedHeight(1);
    line->setStyleSheet(QStringLiteral("background: rgba(0,0,0,25); border: none;"));
    column->addWidget(line);

    // The conversation area fills the card's lower part up to its rounded corners.
    auto* area = new OnboardingCard(QColor::fromRgbF(0.93f, 0.95f, 0.95f), 18, card);
    auto* conversation = new QVBoxLayout(area);
    conversation->setContentsMargins(20, 20, 20, 20);
    conversation->setSpacing(18);
    auto* bubble = new OnboardingCard(Qt::white, 14, area);
    auto* bubbleLayout = new QVBoxLayout(bubble);
    bubbleLayout->setContentsMargins(14, 14, 14, 14);
    QLabel* incoming = OnboardingStyle::label(16, QFont::Normal, Qt::black, true, bubble);
    incoming->setText(OnboardingCoordinator::practiceMessage);
    bubbleLayout->addWidget(incoming);
    conversation->addWidget(bubble);

    // A member, unlike the incoming bubble, because refresh() shows and hides it as a whole;
    // hidden, it also gives up its place in the conversation's layout.
    m_echo = new OnboardingCard(QColor(255, 149, 0, 18), 12, area);
    m_echo->setObjectName(QStringLiteral("translationEcho"));
    m_echo->setOutline(OnboardingStyle::orange(), 2);
    auto* echo = new QHBoxLayout(m_echo);
    echo->setContentsMargins(14, 14, 14, 14);
    echo->setSpacing(12);
    auto* echoTexts = new QVBoxLayout;
    echoTexts->setSpacing(6);
    m_echoTitle = OnboardingStyle::label(12, QFont::DemiBold, QColor::fromRgbF(0.65f, 0.31f, 0.02f), false, m_echo);
    m_echoText = OnboardingStyle::label(16, QFont::Medium, Qt::black, true, m_echo);
    m_echoText->setTextInteractionFlags(Qt::TextSelectableByMouse);
    echoTexts->addWidget(m_echoTitle);
    echoTexts->addWidget(m_echoText);
    // The texts take all the spare width, which keeps the close button at the right edge.
    echo->addLayout(echoTexts, 1);
    m_closeEcho = new FeedbackButton(OnboardingSymbols::glyph(QStringLiteral("xmark")), FeedbackButton::Appearance::plain, m_echo);
    m_closeEcho->setObjectName(QStringLiteral("closeEcho"));
    m_closeEcho->setFont(OnboardingStyle::font(12, QFont::DemiBold));
    QPalette orange = m_closeEcho->palette();
    orange.setColor(QPalette::WindowText, OnboardingStyle::orange());
    m_closeEcho->setPalette(orange);
    // The click changes the coordinator's flag and leaves the echo alone; it disappears when
    // refresh() next reads that flag.
    connect(m_closeEcho, &QPushButton::clicked, this, [this] { m_coordinator.setShowsTranslationOriginal(false); });
    echo->addWidget(m_closeEcho, 0, Qt::AlignTop);
    conversation->addWidget(m_echo);

    auto* composerBox = new OnboardingCard(Qt::white, 14, area);
    composerBox->setOutline(QColor(0, 0, 0, 20), 1);
    auto* composer = new QHBoxLayout(composerBox);
    composer->setContentsMargins(12, 12, 12, 12);
    composer->setSpacing(12);
    m_composer = new OnboardingEditableTextView(composerBox, language);
    m_composer->setObjectName(QStringLiteral("translationComposer"));
    m_composer->setPlaceholderSource(QStringLiteral(L10N_MARK("用中文说出回复，英文会填在这里")));
    m_composer->setFixedHeight(95);
    // Typed text goes straight to the coordinator, so the result it holds is the one on screen.
    // setResultText() ignores text equal to its own, which ends the round trip when refresh()
    // hands the same text back.
    connect(m_composer, &OnboardingEditableTextView::edited, this,
            [this](const QString& text) { m_coordinator.setResultText(text); });
    composer->addWidget(m_composer, 1, Qt::AlignBottom);
    // A plain label drawn as a send symbol in faint grey: it has no click handler, so the practice
    // message cannot be sent.
    m_send = OnboardingStyle::label(18, QFont::Normal, QColor(128, 128, 128, 102), false, composerBox);
    m_send->setText(OnboardingSymbols::glyph(QStringLiteral("paperplane.fill")));
    // The bottom margin lifts the symbol off the lower edge, as both it and the text field are
    // aligned to the bottom.
    m_send->setContentsMargins(0, 0, 0, 10);
    composer->addWidget(m_send, 0, Qt::AlignBottom);
    conversation->addWidget(composerBox);
    column->addWidget(area);
}

// Can be called as often as needed: it sets properties on existing widgets and creates none. Call
// it after the coordinator emits changed, and after a change of language.
void OnboardingChatCard::refresh()
{
    const OnboardingCoordinator& c = m_coordinator;
    m_title->setText(L10n::text(QStringLiteral("聊天练习")));
    m_echo->setVisible(c.showsTranslationOriginal());
    m_echoTitle->setText(L10n::text(QStringLiteral("原文回显")));
    m_echoText->setText(c.originalText());
    m_closeEcho->setToolTip(PlainText::toolTip(L10n::text(QStringLiteral("关闭原文回显"))));
    m_closeEcho->setAccessibleName(L10n::text(QStringLiteral("关闭原文回显")));
    m_composer->setBoundText(c.resultText());
    // Locked while the coordinator records or processes, so the user does not type into a text
    // that a new result is about to replace.
    m_composer->setEditable(!c.isBusy());
    m_composer->setAccessibleName(L10n::text(QStringLiteral("聊天输入框中的译文，可编辑")));
    m_send->setAccessibleName(L10n::text(QStringLiteral("练习消息，不会发送")));
}
