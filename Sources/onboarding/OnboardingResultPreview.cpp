/*
 * Builds the widgets for both the screen and the dictation page once, then shows, hides and fills
 * them from the coordinator's state. The constructor leaves the titles and most texts empty and
 * all cards in place, so refresh() has to run before the column is right, and again after the
 * coordinator changes. Edits go the other way, from the editor to the coordinator's result text.
 * The only state kept here is whether the disclosure is open and which part the answer card shows.
 */
#include "onboarding/OnboardingResultPreview.h"

#include "configuration/FeedbackButton.h"
#include "configuration/L10n.h"
#include "onboarding/OnboardingCard.h"
#include "onboarding/OnboardingCoordinator.h"
#include "onboarding/OnboardingEditableTextView.h"
#include "onboarding/OnboardingSpinner.h"
#include "onboarding/OnboardingStyle.h"
#include "onboarding/OnboardingSymbols.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace {

QFrame* divider(QWidget* parent)
{
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    // The one pixel of background is the line itself, as the style sheet removes the frame's
    // border. Alpha 25 of 255 makes it about a tenth opaque.
    line->setFixedHeight(1);
    line->setStyleSheet(QStringLiteral("background: rgba(0,0,0,25); border: none;"));
    return line;
}

// Takes the untranslated text and looks up the translation on each call, so a title follows the
// language the next time refresh() runs.
QString titled(const char* symbol, const QString& source)
{
    return OnboardingSymbols::glyph(QString::fromLatin1(symbol)) + QLatin1Char(' ') + L10n::text(source);
}

} // namespace

// Makes the frame the three cards share: a title with a divider below it. The title label is
// handed back through the reference, still empty, for refresh() to fill. Callers add their content
// to the card's layout, where it lands under the divider.
OnboardingCard* OnboardingResultPreview::card(const QString& objectName, QLabel*& title, bool shadow)
{
    auto* card = new OnboardingCard(Qt::white, 18, this);
    card->setObjectName(objectName);
    if (shadow)
        card->addShadow();
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(14);
    title = OnboardingStyle::label(14, QFont::DemiBold, Qt::black, false, card);
    column->addWidget(title);
    column->addWidget(divider(card));
    return card;
}

// Keeps only a reference to the coordinator, which must therefore outlive this widget. The child
// widgets get parents here, so Qt deletes them along with the column.
OnboardingResultPreview::OnboardingResultPreview(OnboardingCoordinator& coordinator,
                                                 InterfaceLanguagePreferences* language, QWidget* parent)
    : QWidget(parent)
    , m_coordinator(coordinator)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(18);

    m_messageCard = card(QStringLiteral("messageCard"), m_messageTitle, false);
    QLabel* message = OnboardingStyle::label(18, QFont::Normal, Qt::black, true, m_messageCard);
    // Set just once: refresh() updates this card's title and visibility but not the message.
    message->setText(OnboardingCoordinator::practiceMessage);
    message->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_messageCard->layout()->addWidget(message);
    column->addWidget(m_messageCard);

    m_answerCard = card(QStringLiteral("answerCard"), m_answerTitle, false);
    // Spinner and status share one container, so a single setVisible() call switches both.
    m_answerProgress = new QWidget(m_answerCard);
    auto* progress = new QHBoxLayout(m_answerProgress);
    progress->setContentsMargins(0, 0, 0, 0);
    progress->setSpacing(10);
    m_answerSpinner = new OnboardingSpinner(m_answerProgress);
    m_answerStatus = OnboardingStyle::label(14, QFont::Normal, OnboardingStyle::secondary(), true, m_answerProgress);
    progress->addWidget(m_answerSpinner);
    // The stretch gives the status the width the spinner leaves over.
    progress->addWidget(m_answerStatus, 1);
    m_answerError = OnboardingStyle::label(14, QFont::Normal, OnboardingStyle::red(), true, m_answerCard);
    m_answerText = OnboardingStyle::label(17, QFont::Normal, Qt::black, true, m_answerCard);
    m_answerText->setObjectName(QStringLiteral("answerText"));
    m_answerText->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_answerPlaceholder = OnboardingStyle::label(14, QFont::Normal, OnboardingStyle::secondary(), true, m_answerCard);
    // The casts give the braced list one element type, which the loop needs to deduce it. All four
    // parts sit in the card together, and refresh() leaves one of them unhidden.
    for (QWidget* part : {static_cast<QWidget*>(m_answerProgress), static_cast<QWidget*>(m_answerError),
                          static_cast<QWidget*>(m_answerText), static_cast<QWidget*>(m_answerPlaceholder)})
        m_answerCard->layout()->addWidget(part);
    column->addWidget(m_answerCard);

    m_dictationCard = card(QStringLiteral("dictationCard"), m_dictationTitle, true);
    // Shares the card with the editor below; refresh() shows one or the other, depending on
    // whether there is a result text.
    m_dictationPlaceholder = new QWidget(m_dictationCard);
    m_dictationPlaceholder->setMinimumHeight(120);
    auto* placeholder = new QVBoxLayout(m_dictationPlaceholder);
    placeholder->setContentsMargins(0, 0, 0, 0);
    placeholder->setSpacing(12);
    QLabel* wave = OnboardingStyle::label(28, QFont::Normal, QColor(0, 122, 255, 153), false, m_dictationPlaceholder);
    wave->setText(OnboardingSymbols::glyph(QStringLiteral("waveform")));
    m_dictationPlaceholderText =
        OnboardingStyle::label(14, QFont::Normal, OnboardingStyle::secondary(), true, m_dictationPlaceholder);
    placeholder->addWidget(wave);
    placeholder->addWidget(m_dictationPlaceholderText);
    placeholder->addStretch(1);
    m_editor = new OnboardingEditableTextView(m_dictationCard, language);
    m_editor->setObjectName(QStringLiteral("dictationEditor"));
    m_editor->setMinimumHeight(140);
    m_editor->setMaximumHeight(230);
    // Each edit goes straight into the coordinator, so the next refresh() reads the user's version
    // back instead of overwriting it with the earlier text.
    connect(m_editor, &OnboardingEditableTextView::edited, this,
            [this](const QString& text) { m_coordinator.setResultText(text); });
    m_dictationCard->layout()->addWidget(m_dictationPlaceholder);
    m_dictationCard->layout()->addWidget(m_editor);
    column->addWidget(m_dictationCard);

    m_disclosure = new FeedbackButton(QString(), FeedbackButton::Appearance::plain, this);
    m_disclosure->setObjectName(QStringLiteral("originalDisclosure"));
    m_disclosure->setFont(OnboardingStyle::font(12));
    m_disclosure->setSecondary(true);
    // The click only flips the flag; refresh() then turns the chevron and shows or hides the
    // original text.
    connect(m_disclosure, &QPushButton::clicked, this, [this] {
        m_expanded = !m_expanded;
        refresh();
    });
    column->addWidget(m_disclosure, 0, Qt::AlignLeft);
    m_original = OnboardingStyle::label(12, QFont::Normal, OnboardingStyle::secondary(), true, this);
    m_original->setObjectName(QStringLiteral("originalText"));
    m_original->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_original->setContentsMargins(0, 6, 0, 0);
    column->addWidget(m_original);
    // Takes up the spare height, so the visible cards stay at the top when others are hidden.
    column->addStretch(1);
}

void OnboardingResultPreview::refresh()
{
    const OnboardingCoordinator& c = m_coordinator;
    const bool screen = c.step() == OnboardingStep::screen;
    const bool busy = c.isBusy();
    // An empty status skips the message lookup and clears the label.
    const QString status = c.status().isEmpty() ? QString() : L10n::message(c.status());
    const auto error = c.errorMessage();
    const QString placeholderText = L10n::text(QStringLiteral("试一次，结果会出现在这里。"));

    m_messageCard->setVisible(screen);
    m_messageTitle->setText(titled("bubble.left", QStringLiteral(L10N_MARK("收到的消息"))));
    m_answerCard->setVisible(screen);
    m_answerTitle->setText(titled("sparkles", QStringLiteral(L10N_MARK("AI 助手"))));
    // The order sets the priority. A retry shows progress even if an old error or result is still
    // there, and an error hides a result text that is still set. The choice is also made on the
    // dictation page, where the card is hidden, so answer() then describes nothing visible.
    if (c.isProcessing() || c.ownsRecording())
        m_answerShown = Answer::progress;
    else if (error)
        m_answerShown = Answer::error;
    else if (!c.resultText().isEmpty())
        m_answerShown = Answer::result;
    else
        m_answerShown = Answer::placeholder;
    m_answerProgress->setVisible(m_answerShown == Answer::progress);
    m_answerStatus->setText(status);
    m_answerError->setVisible(m_answerShown == Answer::error);
    // The error is read only when there is one; otherwise the label is cleared, so no old message
    // stays in it.
    m_answerError->setText(error ? OnboardingSymbols::glyph(QStringLiteral("exclamationmark.circle")) + QLatin1Char(' ') +
                                       L10n::message(*error)
                                 : QString());
    m_answerText->setVisible(m_answerShown == Answer::result);
    m_answerText->setText(c.resultText());
    m_answerPlaceholder->setVisible(m_answerShown == Answer::placeholder);
    m_answerPlaceholder->setText(placeholderText);

    m_dictationCard->setVisible(!screen);
    m_dictationTitle->setText(titled("text.alignleft", QStringLiteral(L10N_MARK("你的文字"))));
    // Only the text counts here: unlike the answer card, this one has no separate view for
    // progress or errors.
    const bool empty = c.resultText().isEmpty();
    m_dictationPlaceholder->setVisible(empty);
    m_dictationPlaceholderText->setText(placeholderText);
    m_editor->setVisible(!empty);
    m_editor->setBoundText(c.resultText());
    // Blocks typing while the coordinator is busy, though the text stays visible.
    m_editor->setEnabled(!busy);
    m_editor->setAccessibleName(L10n::text(QStringLiteral("练习结果，可编辑")));

    // This must come before the lines that read m_expanded. With no original text the flag falls
    // back to false, so the next text starts collapsed; as long as the text is not empty, an
    // opened disclosure stays open across refreshes.
    const bool said = !c.originalText().isEmpty();
    if (!said)
        m_expanded = false;
    m_disclosure->setVisible(said);
    m_disclosure->setText(OnboardingSymbols::glyph(m_expanded ? QStringLiteral("chevron.down") : QStringLiteral("chevron.right")) +
                          QLatin1Char(' ') + L10n::text(QStringLiteral("你刚才说的")));
    // The new label can need a different width, so the layout is told to ask for the size again.
    m_disclosure->updateGeometry();
    m_original->setVisible(said && m_expanded);
    m_original->setText(c.originalText());
}
