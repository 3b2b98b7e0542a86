/*
 * Joins the store, the voice input and two child widgets into one page that keeps little state of
 * its own. Store and voice signals lead to a pull: refreshRevision hands the section's notes to
 * the timeline, and refreshComposer rebuilds the composer's inputs from current values. The
 * composer's callbacks go the other way, into the voice input or the store. The one flag held
 * here, m_submitting, has no signal, so code that changes it calls refreshComposer itself. Waiting
 * is done in coroutines, which must check that the page still exists before they touch it again.
 */
#include "timeline/CaptureView.h"

#include "configuration/L10n.h"
#include "diagnostics/AppLogger.h"
#include "store/AssistantStore.h"
#include "timeline/CaptureComposer.h"
#include "timeline/CaptureTimelineView.h"
#include "timeline/CaptureVoiceInput.h"
#include "timeline/TimelineWindow.h"

#include <QPointer>
#include <QVBoxLayout>

namespace {

// Compared with the voice input's untranslated status line, so both texts must stay identical;
// otherwise the idle line would hide the store's status in statusText.
const QString idleStatus = QStringLiteral(L10N_MARK("语音输入未启动"));

} // namespace

CaptureView::CaptureView(CaptureServices services, AppSection section, QWidget* parent)
    : QWidget(parent)
    , m_services(std::move(services))
    , m_section(section)
{
    setObjectName(QStringLiteral("capturePage"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // The services parameter was moved from in the initializer list, so the body has to use
    // m_services.
    m_timeline = new CaptureTimelineView(m_services, section, this);
    column->addWidget(m_timeline, 1);
    CaptureComposer::Actions actions;
    actions.onToggleVoice = [this] { toggleVoiceInput(); };
    actions.onSave = [this] { saveCurrentDraft(); };
    actions.onClear = [this] { clearDraft(); };
    actions.onPreviewScreenshot = [this](const QImage& image, const QString& title) { previewScreenshot(image, title); };
    m_composer = new CaptureComposer(m_services.store, std::move(actions), m_services.voiceKeyName, this);
    column->addWidget(m_composer);
    m_preview = std::make_unique<ScreenshotPreviewPresenter>(*this, m_services.logger,
        QStringLiteral("screenshotPreview open "), QStringLiteral("overlayClose"));

    AssistantStore& store = m_services.store;
    connect(&store, &AssistantStore::snapshotChanged, this, &CaptureView::refreshRevision);
    // The braces deduce a single element type, so a signal added here needs the same signature as
    // the others.
    for (auto signal : {&AssistantStore::lastCaptureMessageChanged, &AssistantStore::currentInputStatusChanged,
                        &AssistantStore::draftTextChanged, &AssistantStore::currentInputScreenshotChanged})
        connect(&store, signal, this, &CaptureView::refreshComposer);
    connect(&store, &AssistantStore::currentInputModeChanged, this, &CaptureView::focusEditor);
    connect(&store, &AssistantStore::currentInputScreenshotChanged, this, &CaptureView::focusEditor);
    connect(&m_services.voice, &CaptureVoiceInput::stateChanged, this, &CaptureView::refreshComposer);
    // The signals report later changes, so the first contents are pulled by hand.
    refreshRevision();
    refreshComposer();
}

CaptureView::~CaptureView() = default;

void CaptureView::refreshRevision()
{
    QList<AssistantNote> notes = m_services.store.timelineNotes(m_section);
    // Computed before the move below, which may leave notes empty. An equal revision does not
    // rebuild the timeline, so a snapshot that leaves it unchanged keeps the page the user has
    // scrolled to.
    const size_t revision = timelineRevision(notes);
    m_timeline->setRevision(revision, std::move(notes));
}

QString CaptureView::statusText() const
{
    // Tests for presence, not for text: a message that is set but empty still wins over the
    // recorder and the store.
    if (const std::optional<QString> message = m_services.store.lastCaptureMessage())
        return *message;
    const QString recorder = m_services.voice.statusText();
    if (recorder != idleStatus)
        return recorder;
    return m_services.store.currentInputStatus();
}

void CaptureView::refreshComposer()
{
    CaptureComposer::Inputs inputs;
    inputs.statusText = statusText();
    inputs.isRecording = m_services.voice.isRecording();
    // A turn being sent is shown as the same busy state as a transcription.
    inputs.isTranscribing = m_services.voice.isTranscribing() || m_services.voice.isProcessing() || m_submitting;
    if (m_section == AppSection::assistant)
        inputs.saveTitle = m_submitting ? QStringLiteral(L10N_MARK("请求中…")) : QStringLiteral(L10N_MARK("发送给 Assistant"));
    else
        inputs.saveTitle = QStringLiteral(L10N_MARK("保存到历史"));
    m_composer->setInputs(inputs);
}

void CaptureView::focusEditor()
{
    m_composer->focusEditor();
}

void CaptureView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    focusEditor();
}

void CaptureView::toggleVoiceInput()
{
    CaptureVoiceInput& voice = m_services.voice;
    AssistantStore& store = m_services.store;
    if (voice.isTranscribing())
        return;
    if (voice.isStarting()) {
        m_services.logger.log([] { return QStringLiteral("voiceInput detailToggle ignored reason=recorder_starting"); });
        voice.reportDuplicateStart();
        return;
    }
    if (voice.isRecording()) {
        finishThenFocus(store.currentInputMode(), false);
        return;
    }
    // The same one-run rule as the hot key: a run still processing refuses the start.
    if (!voice.startDictation()) {
        refreshComposer();
        return;
    }
    store.requestVoiceInput(std::nullopt, m_section != AppSection::assistant);
    if (m_section == AppSection::assistant) {
        store.setSelectedSection(AppSection::assistant);
        store.setCurrentInputMode(InputMode::assistantConversationVoice);
    }
    voice.updateLiveTranscriptionContext(store.dictionaryTranscriptionContext());
    refreshComposer();
}

QCoro::Task<> CaptureView::finishThenFocus(InputMode mode, bool focusAfter)
{
    // The page may be destroyed while finish is suspended, so after the co_await the guard stands
    // in for this.
    QPointer<CaptureView> guard(this);
    co_await m_services.voice.finish(mode);
    if (guard && focusAfter)
        guard->focusEditor();
}

void CaptureView::saveCurrentDraft()
{
    AssistantStore& store = m_services.store;
    // While recording, a save ends the recording and leaves the rest to its completion; the draft
    // is not captured here.
    if (m_services.voice.isRecording()) {
        finishThenFocus(store.currentInputMode(), true);
        return;
    }
    if (m_section == AppSection::assistant) {
        if (m_submitting)
            return;
        const QString prompt = store.draftText().trimmed();
        if (prompt.isEmpty())
            return;
        // Set before submit, which runs at once up to its first suspension. Without a
        // submitAssistantTurn it ends within the call and clears the flag, so setting it
        // afterwards would block later sends.
        m_submitting = true;
        refreshComposer();
        submit(prompt, store.currentInputScreenshotURLs());
        focusEditor();
        return;
    }
    store.captureDraft(QUuid::createUuid(), NoteRole::user);
    focusEditor();
}

QCoro::Task<> CaptureView::submit(QString prompt, QList<QUrl> screenshotURLs)
{
    QPointer<CaptureView> guard(this);
    if (m_services.submitAssistantTurn)
        co_await m_services.submitAssistantTurn(prompt, screenshotURLs);
    if (!guard)
        co_return;
    guard->m_submitting = false;
    guard->refreshComposer();
}

void CaptureView::clearDraft()
{
    // A dictation started here ends as its HUD's cancel ends it: a bare stop would leave
    // the critical section entered and take the next dictation's edits for corrections.
    if (!m_services.voice.cancelDictation())
        m_services.voice.stop();
    m_services.store.resetDraft();
    focusEditor();
    refreshComposer();
}

void CaptureView::previewScreenshot(const QImage& image, const QString& title)
{
    m_preview->open(image, title);
}

void CaptureView::dismissScreenshotPreview(const QString& reason)
{
    Q_UNUSED(reason);
    m_preview->close();
}
