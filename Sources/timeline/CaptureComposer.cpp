/*
 * Builds the input card once, then keeps its widgets in step with the store and with the page's
 * inputs. The draft lives in the store: typing writes it there, and the store's change signal
 * brings outside edits back into the editor, with a comparison in both directions that ends the
 * loop. refresh() derives the button texts, enabled states, status and placeholder from the inputs
 * and the draft, then lets placeStatus() choose the status line's row. The screenshot row and the
 * feedback strip have refreshers of their own, run by the store's signals. Clicks leave through
 * the actions, and the page answers with new inputs through setInputs().
 */
#include "timeline/CaptureComposer.h"

#include "configuration/FeedbackButton.h"
#include "configuration/InterfaceLanguagePreferences.h"
#include "configuration/L10n.h"
#include "store/AssistantStore.h"
#include "timeline/IntentTrainingFeedbackStrip.h"
#include "widgets/ShellSymbols.h"

#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QVBoxLayout>

// The store is held by reference and must outlive the card. The voice, save and clear actions are
// called without a test for an empty function, so the caller has to supply them; the preview
// action and voiceKeyName may be empty.
CaptureComposer::CaptureComposer(AssistantStore& store, Actions actions, std::function<QString()> voiceKeyName, QWidget* parent)
    : QFrame(parent)
    , m_store(store)
    , m_actions(std::move(actions))
    , m_voiceKeyName(std::move(voiceKeyName))
{
    setObjectName(QStringLiteral("captureComposer"));
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Button);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(14);

    m_screenshotRow = new QWidget(this);
    auto* shotRow = new QHBoxLayout(m_screenshotRow);
    shotRow->setContentsMargins(0, 0, 0, 0);
    shotRow->setSpacing(12);
    m_screenshotButton = new QPushButton(m_screenshotRow);
    m_screenshotButton->setObjectName(QStringLiteral("currentScreenshotButton"));
    m_screenshotButton->setFlat(true);
    m_screenshotButton->setFixedSize(84, 62);
    m_screenshotButton->setIconSize(QSize(84, 62));
    // The image is read from the store at the click, so the preview gets the full screenshot
    // rather than the small copy made for the button.
    connect(m_screenshotButton, &QPushButton::clicked, this, [this] {
        // The fixed title of the current input's screenshot, shown as written.
        if (const std::optional<QImage> image = m_store.currentInputScreenshot(); image && m_actions.onPreviewScreenshot)
            m_actions.onPreviewScreenshot(*image, QStringLiteral("当前截图"));
    });
    shotRow->addWidget(m_screenshotButton, 0, Qt::AlignTop);
    auto* shotTexts = new QVBoxLayout;
    shotTexts->setSpacing(6);
    auto* shotTitle = new QLabel(m_screenshotRow);
    shotTitle->setTextFormat(Qt::PlainText);
    shotTitle->setObjectName(QStringLiteral("screenshotTitle"));
    shotTitle->setStyleSheet(QStringLiteral("font-weight: 600;"));
    shotTexts->addWidget(shotTitle);
    m_screenshotName = new QLabel(m_screenshotRow);
    m_screenshotName->setTextFormat(Qt::PlainText);
    m_screenshotName->setStyleSheet(QStringLiteral("color: palette(mid);"));
    shotTexts->addWidget(m_screenshotName);
    shotRow->addLayout(shotTexts);
    shotRow->addStretch();
    column->addWidget(m_screenshotRow);

    auto* editorHost = new QWidget(this);
    // The editor and the placeholder share cell (0, 0). The placeholder is created after the
    // editor, which puts it on top.
    auto* stack = new QGridLayout(editorHost);
    stack->setContentsMargins(0, 0, 0, 0);
    m_editor = new QPlainTextEdit(editorHost);
    m_editor->setObjectName(QStringLiteral("draftEditor"));
    m_editor->setFixedHeight(64);
    m_editor->setStyleSheet(QStringLiteral("QPlainTextEdit { border: 1px solid rgba(128,128,128,41); border-radius: 14px;"
                                           " padding: 8px 10px; background: palette(window); }"));
    stack->addWidget(m_editor, 0, 0);
    m_placeholder = new QLabel(editorHost);
    m_placeholder->setTextFormat(Qt::PlainText);
    m_placeholder->setObjectName(QStringLiteral("draftPlaceholder"));
    m_placeholder->setStyleSheet(QStringLiteral("color: palette(mid); padding: 14px 16px;"));
    // Clicks go through to the editor below.
    m_placeholder->setAttribute(Qt::WA_TransparentForMouseEvents);
    stack->addWidget(m_placeholder, 0, 0, Qt::AlignTop | Qt::AlignLeft);
    column->addWidget(editorHost);

    // A fixed place in the column for the strip: refreshStrip() can replace its content without
    // disturbing the order of the rows, and hiding the slot closes the gap when there is no
    // sample.
    m_stripSlot = new QWidget(this);
    auto* stripLayout = new QVBoxLayout(m_stripSlot);
    stripLayout->setContentsMargins(0, 0, 0, 0);
    column->addWidget(m_stripSlot);

    auto* buttons = new QHBoxLayout;
    // This spacing and the extra 12 after the last button are counted again in placeStatus();
    // change them together.
    buttons->setSpacing(10);
    m_voice = new FeedbackButton(QString(), FeedbackButton::Appearance::prominent, this);
    m_voice->setObjectName(QStringLiteral("voiceButton"));
    m_save = new FeedbackButton(QString(), FeedbackButton::Appearance::bordered, this);
    m_save->setObjectName(QStringLiteral("saveButton"));
    m_clear = new FeedbackButton(QString(), FeedbackButton::Appearance::bordered, this);
    m_clear->setObjectName(QStringLiteral("clearButton"));
    connect(m_voice, &QPushButton::clicked, this, [this] { m_actions.onToggleVoice(); });
    connect(m_save, &QPushButton::clicked, this, [this] { m_actions.onSave(); });
    connect(m_clear, &QPushButton::clicked, this, [this] { m_actions.onClear(); });
    buttons->addWidget(m_voice);
    buttons->addWidget(m_save);
    buttons->addWidget(m_clear);
    buttons->addSpacing(12);
    buttons->addStretch();
    m_status = new QLabel(this);
    m_status->setTextFormat(Qt::PlainText);
    m_status->setObjectName(QStringLiteral("composerStatus"));
    m_status->setWordWrap(true);
    m_status->setStyleSheet(QStringLiteral("color: palette(mid); font-weight: 500;"));
    m_controls = new QGridLayout;
    m_controls->setContentsMargins(0, 0, 0, 0);
    m_controls->setHorizontalSpacing(statusSpacing);
    m_controls->setVerticalSpacing(statusSpacing);
    m_controls->setColumnStretch(0, 1);
    m_controls->addLayout(buttons, 0, 0);
    column->addLayout(m_controls);

    // syncDraft() also sets off this signal through setPlainText(). The texts are equal by then,
    // so nothing is written back to the store.
    connect(m_editor, &QPlainTextEdit::textChanged, this, [this] {
        if (m_editor->toPlainText() != m_store.draftText())
            m_store.setDraftText(m_editor->toPlainText());
        refresh();
    });
    connect(&m_store, &AssistantStore::draftTextChanged, this, &CaptureComposer::syncDraft);
    connect(&m_store, &AssistantStore::currentInputScreenshotChanged, this, &CaptureComposer::refreshScreenshot);
    connect(&m_store, &AssistantStore::currentInputScreenshotChanged, this, &CaptureComposer::refresh);
    connect(&m_store, &AssistantStore::trainingSamplesChanged, this, &CaptureComposer::refreshStrip);
    // Texts are translated when they are set, so a language change has to set them all again; the
    // strip is built anew for the same reason.
    connect(&InterfaceLanguagePreferences::shared(), &InterfaceLanguagePreferences::resolvedLanguageChanged, this, [this] {
        refreshScreenshot();
        refreshStrip();
        refresh();
    });
    // The signals above report only changes, so what the store already holds is fetched once here.
    // This comes last because the refreshers use widgets created throughout the constructor.
    syncDraft();
    refreshScreenshot();
    refreshStrip();
    refresh();
}

// Replaces the inputs as a whole: a field the caller leaves out falls back to its default rather
// than keeping its earlier value.
void CaptureComposer::setInputs(const Inputs& inputs)
{
    m_inputs = inputs;
    refresh();
}

void CaptureComposer::focusEditor()
{
    m_editor->setFocus(Qt::OtherFocusReason);
}

// Sets the editor's text only when it differs. After each typed character the store's signal leads
// back here, and an unconditional setPlainText() would move the cursor to the start and drop the
// undo history.
void CaptureComposer::syncDraft()
{
    if (m_editor->toPlainText() != m_store.draftText())
        m_editor->setPlainText(m_store.draftText());
    refresh();
}

// Without a screenshot the row is only hidden. Its icon and texts keep their old values until the
// next image replaces them.
void CaptureComposer::refreshScreenshot()
{
    const std::optional<QImage> image = m_store.currentInputScreenshot();
    m_screenshotRow->setVisible(image.has_value());
    if (!image)
        return;
    m_screenshotButton->setIcon(QPixmap::fromImage(image->scaled(84, 62, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation)));
    m_screenshotButton->setAccessibleName(L10n::text(QStringLiteral(L10N_MARK("点击放大"))));
    // The title label has no member and is found by the object name given in the constructor. The
    // result is used without a null test, so both places must keep the same name.
    m_screenshotRow->findChild<QLabel*>(QStringLiteral("screenshotTitle"))
        ->setText(L10n::text(QStringLiteral(L10N_MARK("当前已附带截图上下文"))));
    // A screenshot can be present without a URL; a general word then stands in for the file name.
    const std::optional<QUrl> url = m_store.currentInputScreenshotURL();
    m_screenshotName->setText(url ? QFileInfo(url->toLocalFile()).fileName() : L10n::text(QStringLiteral(L10N_MARK("截图"))));
}

// Throws the old strip away and builds a new one for the store's last sample, so a strip never
// changes its sample. m_strip is null whenever there is none.
void CaptureComposer::refreshStrip()
{
    delete m_strip;
    m_strip = nullptr;
    const std::optional<IntentTrainingSample> sample = m_store.lastIntentTrainingSample();
    m_stripSlot->setVisible(sample.has_value());
    if (!sample)
        return;
    // The id is copied, so a correction goes to the sample this strip was built for, even if the
    // store has a newer one by then.
    const QUuid id = sample->id;
    AssistantStore* store = &m_store;
    m_strip = new IntentTrainingFeedbackStrip(*sample,
        [store, id](const QString& mode) { store->recordIntentTrainingCorrection(id, mode); },
        [store] { store->dismissIntentTrainingSample(); }, m_stripSlot);
    m_stripSlot->layout()->addWidget(m_strip);
}

void CaptureComposer::resizeEvent(QResizeEvent* event)
{
    QFrame::resizeEvent(event);
    placeStatus();
}

// Runs on every resize and at the end of refresh(), since both the card's width and the length of
// the text decide the row.
void CaptureComposer::placeStatus()
{
    // Beside the buttons while it fits there on one line; a longer status gets a row of its
    // own across the card rather than a narrow column of many lines.
    const QMargins margins = layout()->contentsMargins();
    // Two gaps of 10 between three buttons, the 12 after them and the grid's own spacing make 42.
    // With buttons 300 wide in all and a card of 700 with margins of 20, the room is 700 - 40 -
    // 342 = 318: a status of 300 stays beside the buttons, one of 340 goes below.
    int buttons = 2 * 10 + 12 + statusSpacing;
    for (const QWidget* button : {static_cast<QWidget*>(m_voice), static_cast<QWidget*>(m_save), static_cast<QWidget*>(m_clear)})
        buttons += button->sizeHint().width();
    const int room = width() - margins.left() - margins.right() - buttons;
    const bool beside = m_status->fontMetrics().horizontalAdvance(m_status->text()) <= room;
    // The first call finds the status in no cell yet and must place it even though m_statusBeside
    // already starts as true. Later calls leave the layout alone unless the choice changes.
    if (m_controls->indexOf(m_status) >= 0 && beside == m_statusBeside)
        return;
    m_statusBeside = beside;
    // Taken out of its old cell first, so the grid does not hold the label twice. Below the
    // buttons it spans both columns to get the card's whole width.
    m_controls->removeWidget(m_status);
    if (beside)
        m_controls->addWidget(m_status, 0, 1);
    else
        m_controls->addWidget(m_status, 1, 0, 1, 2);
    m_status->setAlignment((beside ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter);
}

void CaptureComposer::refresh()
{
    const bool recording = m_inputs.isRecording;
    const bool transcribing = m_inputs.isTranscribing;
    // Transcribing wins over recording if both are set. The icon further down looks at recording
    // alone.
    const char* voiceTitle = transcribing ? L10N_MARK("转写中") : recording ? L10N_MARK("停止语音") : L10N_MARK("语音输入");
    m_voice->setText(L10n::text(QString::fromUtf8(voiceTitle)));
    m_voice->setLeadingPainter(ShellSymbols::painter(recording ? QStringLiteral("stop.fill") : QStringLiteral("mic.fill")), 14);
    m_voice->setEnabled(!transcribing);
    m_save->setText(QStringLiteral("⇧ ") + L10n::text(recording ? QStringLiteral(L10N_MARK("结束并保存")) : m_inputs.saveTitle));
    // While recording, this button ends the recording and saves, so it works with an empty draft
    // too. During transcription it is off even when there is text.
    m_save->setEnabled(!transcribing && (recording || m_store.hasDraftContent()));
    m_clear->setText(QStringLiteral("✕ ") + L10n::text(QStringLiteral(L10N_MARK("清空"))));
    m_clear->setEnabled(!transcribing);
    m_status->setText(L10n::message(m_inputs.statusText));
    // Asked for on each refresh, so a changed key shows up the next time the card is refreshed.
    const QString key = m_voiceKeyName ? m_voiceKeyName() : QString();
    m_placeholder->setText(L10n::format(QStringLiteral(L10N_MARK("在这里输入，或直接按 {0} 开始说话…")), key));
    // A draft of nothing but spaces or line breaks counts as empty here, so the hint stays visible
    // over it.
    m_placeholder->setVisible(m_store.draftText().trimmed().isEmpty());
    placeStatus();
}
