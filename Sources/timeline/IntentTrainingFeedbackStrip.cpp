/*
 * Shows one prediction with its confidence and input text, and asks which of two modes was meant.
 * The constructor builds the labels and buttons; a click only calls the callback it was given, so
 * storing the answer and removing the strip are left to the owner. Hovering runs separately: the
 * event filter on the two mode buttons keeps m_hoveredMode, and restyle() redraws both buttons
 * from it. Text is taken from the strip's own copy of the sample, so the caller's sample need not
 * outlive it.
 */
#include "timeline/IntentTrainingFeedbackStrip.h"

#include "configuration/L10n.h"
#include "timeline/NoteDetailText.h"
#include "configuration/PlainText.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

IntentTrainingFeedbackStrip::IntentTrainingFeedbackStrip(const IntentTrainingSample& sample,
    std::function<void(const QString&)> onChoose, std::function<void()> onDismiss, QWidget* parent)
    : QFrame(parent)
    , m_sample(sample)
{
    setObjectName(QStringLiteral("intentTrainingStrip"));
    setStyleSheet(QStringLiteral("#intentTrainingStrip { background: rgba(0,122,255,15); border: 1px solid rgba(0,122,255,41);"
                                 " border-radius: 12px; }"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 10, 12, 10);
    row->setSpacing(10);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(3);
    auto* top = new QHBoxLayout;
    top->setSpacing(8);
    auto* prediction = new QLabel(predictionText(), this);
    prediction->setTextFormat(Qt::PlainText);
    prediction->setStyleSheet(QStringLiteral("font-weight: 600;"));
    top->addWidget(prediction);
    auto* confidence = new QLabel(confidenceText(), this);
    confidence->setTextFormat(Qt::PlainText);
    confidence->setStyleSheet(QStringLiteral("color: palette(mid);"));
    top->addWidget(confidence);
    top->addStretch();
    texts->addLayout(top);
    auto* input = new QLabel(this);
    input->setStyleSheet(QStringLiteral("color: palette(mid);"));
    input->setTextFormat(Qt::PlainText);
    // Elided to 360 pixels, measured with this label's font, so a long dictation cannot stretch
    // the strip. The tooltip is made from the unshortened text.
    input->setText(input->fontMetrics().elidedText(inputText(), Qt::ElideRight, 360));
    input->setToolTip(PlainText::toolTip(inputText()));
    texts->addWidget(input);
    row->addLayout(texts, 1);
    row->addSpacing(10);

    // Builds a mode button and wires both its click and its hover. The click handler holds copies
    // of onChoose and mode because it runs long after the constructor's locals are gone. The
    // object name comes from the mode's raw value, for example "dictationButton".
    const auto modeButton = [&](const QString& mode, const char* title) {
        auto* button = new QPushButton(L10n::text(QString::fromUtf8(title)), this);
        button->setObjectName(mode + QStringLiteral("Button"));
        button->setFlat(true);
        button->setAttribute(Qt::WA_Hover);
        button->installEventFilter(this);
        connect(button, &QPushButton::clicked, this, [onChoose, mode] { onChoose(mode); });
        row->addWidget(button);
        return button;
    };
    m_dictation = modeButton(dictation, L10N_MARK("实际是 Dictation"));
    m_assistant = modeButton(aiAssistant, L10N_MARK("实际是 AI Assistant"));
    m_close = new QPushButton(QStringLiteral("✕"), this);
    m_close->setObjectName(QStringLiteral("stripCloseButton"));
    m_close->setFlat(true);
    m_close->setFixedSize(24, 24);
    m_close->setAccessibleName(L10n::text(QStringLiteral(L10N_MARK("稍后再标"))));
    connect(m_close, &QPushButton::clicked, this, [onDismiss] { onDismiss(); });
    row->addWidget(m_close);
    // Must come after both mode buttons are assigned, since restyle() uses the two pointers
    // without a check.
    restyle();
}

QString IntentTrainingFeedbackStrip::predictionText() const
{
    // A predicted mode other than aiAssistant, an empty one included, reads as "Dictation".
    const QString label = m_sample.predictedPrimaryMode == aiAssistant ? QStringLiteral("AI Assistant") : QStringLiteral("Dictation");
    return L10n::format(QStringLiteral(L10N_MARK("这次预测：{0}")), label);
}

QString IntentTrainingFeedbackStrip::confidenceText() const
{
    return percentText(m_sample.confidence);
}

QString IntentTrainingFeedbackStrip::inputText() const
{
    return m_sample.rawText.isEmpty() ? L10n::text(QStringLiteral(L10N_MARK("空输入"))) : m_sample.rawText;
}

QPushButton* IntentTrainingFeedbackStrip::button(const QString& mode) const
{
    // The same fallback as in predictionText(): an unknown mode yields the dictation button, not
    // null.
    return mode == aiAssistant ? m_assistant : m_dictation;
}

bool IntentTrainingFeedbackStrip::eventFilter(QObject* watched, QEvent* event)
{
    // An empty mode marks an event from some other object, which then passes through without
    // touching the highlight.
    const QString mode = watched == m_assistant ? aiAssistant : watched == m_dictation ? dictation : QString();
    if (!mode.isEmpty() && event->type() == QEvent::Enter) {
        m_hoveredMode = mode;
        restyle();
    } else if (!mode.isEmpty() && event->type() == QEvent::Leave) {
        // A leave that arrives after the other button's enter keeps the other highlighted.
        if (m_hoveredMode == mode)
            m_hoveredMode.reset();
        restyle();
    }
    // The event is handed on to the base class, so the buttons still get their own enter and leave
    // handling.
    return QFrame::eventFilter(watched, event);
}

void IntentTrainingFeedbackStrip::restyle()
{
    // While no button is hovered the optional is empty and compares unequal to both modes, so both
    // buttons get their resting look.
    const bool assistantHover = m_hoveredMode == aiAssistant;
    const bool dictationHover = m_hoveredMode == dictation;
    // Hovering only raises the opacity: the fill goes from 28 to 46 and the border from 56 to 87,
    // out of 255.
    m_assistant->setStyleSheet(QStringLiteral("color: palette(highlight); font-weight: 600; padding: 7px 12px; border-radius: 9px;"
                                              " background: rgba(0,122,255,%1); border: 1px solid rgba(0,122,255,%2);")
                                   .arg(assistantHover ? 46 : 28).arg(assistantHover ? 87 : 56));
    m_dictation->setStyleSheet(QStringLiteral("font-weight: 600; padding: 7px 12px; border-radius: 9px;"
                                              " background: %1; border: 1px solid rgba(128,128,128,%2);")
                                   .arg(dictationHover ? QStringLiteral("rgba(0,0,0,20)") : QStringLiteral("palette(window)"))
                                   .arg(dictationHover ? 46 : 41));
}
