// What the chat panel shows of the assistant's work: a run's transient bubbles and its
// streamed answer (published at a bounded rate), pending voice turns, the count of typed
// sends, the launcher tab's unread dot; and where a dictation goes.
#include "chat/ChatPanelController.h"

#include "chat/ChatComposerTextEdit.h"
#include "chat/ChatPanelWindow.h"
#include "configuration/L10n.h"
#include "configuration/L10nFill.h"
#include "diagnostics/AppLogger.h"
#include "platform/MainTimers.h"
#include "platform/UserDefaults.h"
#include "store/AssistantStore.h"

#include <QDir>
#include <QMutexLocker>
#include <QPointer>

#include <limits>

namespace {

using std::chrono::milliseconds;
using State = ChatPanelModel::TransientAssistantState;

QString boolText(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

QString idText(const QUuid& id)
{
    return id.toString(QUuid::WithoutBraces).toUpper();
}

// Blank input becomes no prompt at all instead of an empty one: spaces alone give nullopt, and "
// hi " gives "hi".
std::optional<QString> trimmedPrompt(const QString& prompt)
{
    const QString text = prompt.trimmed();
    return text.isEmpty() ? std::nullopt : std::optional<QString>(text);
}

// saveForAppUpdate writes these keys, and restoreAfterAppUpdate reads and removes them. Renaming
// one loses whatever was saved under the old name before an update.
const QString restoreDraftKey = QStringLiteral("updates.restore.chatDraft");
const QString restoreAttachmentsKey = QStringLiteral("updates.restore.chatAttachments");
const QString restoreVisibleKey = QStringLiteral("updates.restore.chatVisible");

} // namespace

// A growing number makes each request differ from the last, where a boolean could already be set.
// At the largest int it stays put instead of overflowing.
void ChatPanelController::requestHistoryScrollToBottom(const QString& reason)
{
    const int token = m_model.historyScrollToBottomToken();
    if (token < std::numeric_limits<int>::max())
        m_model.setHistoryScrollToBottomToken(token + 1);
    log(QStringLiteral("aiChatPanel historyPin requested reason=%1 token=%2")
            .arg(reason)
            .arg(m_model.historyScrollToBottomToken()));
}

// Makes runID the current run; later calls that carry another ID return at their check. A run
// still under way is displaced, not finished. The store is kept by address, so it has to outlive
// its use here.
void ChatPanelController::beginResponseRun(const QUuid& runID, AssistantStore& store, const QString& prompt,
                                           const QList<QUrl>& attachmentURLs, bool streamingEnabled)
{
    m_currentStore = &store;
    m_activeResponseRunID = runID;
    m_model.setTransientPrompt(trimmedPrompt(prompt));
    m_model.setTransientAttachmentURLs(attachmentURLs);
    m_model.setTransientImageDisposition(attachmentURLs.isEmpty() ? AssistantImageDisposition::sendTextOnly
                                                                  : AssistantImageDisposition::sendTextAndImage);
    m_model.setTransientAssistantMessage(QStringLiteral(L10N_MARK("正在准备请求...")));
    m_model.setTransientAssistantState(State::loading);
    // Leftovers of an earlier run have to go: the timer's step carries no run ID and would publish
    // the old text into this run's bubble.
    m_pendingStreamText.reset();
    m_streamUpdateTask.reset();
    requestHistoryScrollToBottom(QStringLiteral("responseRunBegin"));
    log(QStringLiteral("aiChatPanel responseRun begin id=%1 mode=%2 images=%3")
            .arg(idText(runID), streamingEnabled ? QStringLiteral("stream") : QStringLiteral("nonstream"))
            .arg(attachmentURLs.size()));
}

// Once the user's message is stored, the transient prompt and images would show it a second time.
// The assistant bubble stays, since the answer is still coming.
void ChatPanelController::showPersistedUserMessage(const QUuid& runID)
{
    if (m_activeResponseRunID != runID)
        return;
    m_model.setTransientPrompt(std::nullopt);
    m_model.setTransientAttachmentURLs({});
    requestHistoryScrollToBottom(QStringLiteral("userMessagePersisted"));
    log(QStringLiteral("aiChatPanel userMessage persisted id=") + idText(runID));
}

// The text is the whole answer so far, so it replaces the waiting one. Only the first starts a
// timer: in an open panel, texts at 0, 20 and 45 ms give one publication at about 50 ms, with the
// third text.
void ChatPanelController::updateStreamingResponse(const QString& text, const QUuid& runID)
{
    if (m_activeResponseRunID != runID)
        return;
    m_pendingStreamText = text;
    if (m_streamUpdateTask)
        return;
    // About twenty updates a second at most while the panel is open, five while it is minimised or
    // hidden. The delay is fixed when the timer starts, so opening the panel does not shorten one
    // already running.
    const milliseconds delay = m_model.isMinimized() ? milliseconds(200)
                                                     : (m_isVisible ? milliseconds(50) : milliseconds(200));
    m_streamUpdateTask = std::make_unique<QObject>();
    m_services.timers->after(delay, m_streamUpdateTask.get(), [this] { scheduleStreamPublication(); });
}

void ChatPanelController::scheduleStreamPublication()
{
    // Runs as the pending task's step: publishes the newest whole text, once.
    if (m_pendingStreamText && !m_pendingStreamText->isEmpty()) {
        // Reached only with some text, so an empty one leaves the loading message and its state in
        // place.
        m_model.setTransientAssistantMessage(*m_pendingStreamText);
        m_model.setTransientAssistantState(State::streaming);
    }
    // This object is the context of the step now running, so it is handed to deleteLater instead
    // of being destroyed here. The emptied pointer also lets updateStreamingResponse start the
    // next timer.
    if (m_streamUpdateTask)
        m_streamUpdateTask.release()->deleteLater();
    // A text that came in while this step was due is published by a further pass.
    if (m_pendingStreamText && !m_pendingStreamText->isEmpty()
        && m_pendingStreamText != m_model.transientAssistantMessage() && m_activeResponseRunID)
        updateStreamingResponse(*m_pendingStreamText, *m_activeResponseRunID);
}

// Shows its text at once, past the rate limit. The timer and the waiting text are dropped first,
// or an older streamed text could replace this one moments later.
void ChatPanelController::showPendingReplyDraft(const QUuid& runID, const QString& text, const QString& status)
{
    if (m_activeResponseRunID != runID)
        return;
    m_streamUpdateTask.reset();
    m_pendingStreamText.reset();
    m_model.setTransientAssistantMessage(text);
    m_model.setTransientAssistantState(State::streaming);
    m_model.setStatus(status);
}

// A late finish of an overtaken run stops at the check, so it cannot clear the newer run's
// bubbles. The scroll is requested after the transient bubbles are gone.
void ChatPanelController::finishResponseRun(const QUuid& runID)
{
    if (m_activeResponseRunID != runID)
        return;
    m_activeResponseRunID.reset();
    finishPendingInteraction();
    requestHistoryScrollToBottom(QStringLiteral("responseRunFinish"));
}

void ChatPanelController::abandonResponseRun(const QUuid& runID)
{
    // No result: the run stops streaming into the panel, and the failure its path showed
    // stays in the assistant bubble.
    if (m_activeResponseRunID != runID)
        return;
    // With the ID gone, a late text or finish for this run fails its check and cannot overwrite
    // the failure on show.
    m_activeResponseRunID.reset();
    m_streamUpdateTask.reset();
    m_pendingStreamText.reset();
    log(QStringLiteral("aiChatPanel responseRun abandoned id=") + idText(runID));
}

// Compares no run ID: it ends whichever run is active, so a caller acting for one particular run
// goes through finishResponseRun.
void ChatPanelController::finishPendingInteraction()
{
    m_streamUpdateTask.reset();
    m_pendingStreamText.reset();
    m_activeResponseRunID.reset();
    m_model.setTransientPrompt(std::nullopt);
    m_model.setTransientAssistantMessage(std::nullopt);
    m_model.setTransientAssistantState(std::nullopt);
    m_model.setTransientImageDisposition(std::nullopt);
    m_model.setTransientAttachmentURLs({});
    // While sends are still counted, the status line holds their remaining number and is left
    // alone.
    if (m_model.activeSendCount() == 0)
        m_model.setStatus(std::nullopt);
}

// Going from 3 to 2 keeps isSending true and shows 2 as remaining; going from 1 to 0 clears both.
// A surplus call at 0 stays at 0 instead of turning negative.
void ChatPanelController::finishSending()
{
    const int count = std::max(0, m_model.activeSendCount() - 1);
    m_model.setActiveSendCount(count);
    m_model.setIsSending(count > 0);
    if (count >= 1)
        m_model.setStatus(L10n::fill(QStringLiteral(L10N_MARK("AI 正在处理中（剩余 {0} 条）...")), QString::number(count)));
    else
        m_model.setStatus(std::nullopt);
}

// The status is set after show, so it stands whatever show did to the status line.
void ChatPanelController::showStatus(AssistantStore& store, const QString& status)
{
    show(store, QString(), false);
    m_model.setStatus(status);
}

void ChatPanelController::clearStatus()
{
    if (m_model.activeSendCount() == 0)
        m_model.setStatus(std::nullopt);
}

// Sets no run ID: the bubbles belong to a turn that may not have a run yet, and beginResponseRun
// later puts its own prompt and message in their place.
void ChatPanelController::showPendingInteraction(AssistantStore& store, const QString& prompt, const QString& status,
                                                 std::optional<AssistantImageDisposition> imageDisposition)
{
    show(store, QString(), false);
    const auto text = trimmedPrompt(prompt);
    m_model.setTransientPrompt(text);
    m_model.setTransientAssistantMessage(status);
    m_model.setTransientAssistantState(State::loading);
    m_model.setTransientImageDisposition(imageDisposition);
    m_model.setStatus(std::nullopt);
    log(QStringLiteral("aiChatPanel pendingInteraction status=%1 promptLength=%2")
            .arg(status)
            .arg(text ? text->size() : 0));
}

// Progress wording goes only into a loading bubble; a late update must not overwrite answer text
// or an error already shown.
void ChatPanelController::updatePendingInteractionStatus(const QString& status)
{
    if (m_model.transientAssistantState() == State::loading)
        m_model.setTransientAssistantMessage(status);
}

// The message goes into both the bubble and the status line. The error state also keeps later
// updatePendingInteractionStatus calls from replacing it.
void ChatPanelController::showPendingInteractionError(AssistantStore& store, const QString& prompt,
                                                      const QString& message)
{
    show(store, QString(), false);
    const auto text = trimmedPrompt(prompt);
    m_model.setTransientPrompt(text);
    m_model.setTransientAssistantMessage(message);
    m_model.setTransientAssistantState(State::error);
    m_model.setTransientImageDisposition(std::nullopt);
    m_model.setStatus(message);
    log(QStringLiteral("aiChatPanel pendingInteractionError promptLength=%1 message=%2")
            .arg(text ? text->size() : 0)
            .arg(message));
}

namespace {

// Searches from the back, where the newest notes are expected. Empty means no store or no
// assistant note yet.
std::optional<QUuid> latestAssistantNoteID(const AssistantStore* store)
{
    if (!store)
        return std::nullopt;
    const QList<AssistantNote> notes = store->aiChatHistoryNotes();
    for (auto note = notes.crbegin(); note != notes.crend(); ++note) {
        if (note->resolvedRole() == NoteRole::assistant)
            return note->id;
    }
    return std::nullopt;
}

} // namespace

// A null store forgets the last seen ID, so the next assistant note found while the panel is
// minimised counts as unread.
void ChatPanelController::markAssistantMessagesRead(AssistantStore* store)
{
    m_lastSeenAssistantNoteID = latestAssistantNoteID(store);
    if (m_model.hasUnreadAssistantReply())
        log(QStringLiteral("aiChatPanel unreadIndicator clear"));
    m_model.setHasUnreadAssistantReply(false);
}

void ChatPanelController::refreshUnreadIndicator(AssistantStore& store)
{
    m_currentStore = &store;
    const auto latest = latestAssistantNoteID(&store);
    if (!latest)
        return;
    // An expanded panel counts as read at once; only a minimised one can gain the dot.
    if (!m_model.isMinimized()) {
        markAssistantMessagesRead(&store);
        return;
    }
    // If A was seen last and B arrives, the dot lights. When C follows it is already lit and
    // nothing changes; A stays the last seen note until the messages are marked read. New text in
    // a note with the same ID does not count.
    if (latest == m_lastSeenAssistantNoteID)
        return;
    if (m_model.hasUnreadAssistantReply())
        return;
    m_model.setHasUnreadAssistantReply(true);
    log(QStringLiteral("aiChatPanel unreadIndicator show latestAssistantNoteID=") + idText(*latest));
}

// Takes a snapshot: the stored answer holds when focus moves later, until the next capture or
// clearing. The log lists the inputs one by one, so a refusal can be traced to its cause.
bool ChatPanelController::captureComposerVoiceTargetIfFocused()
{
    const bool result = shouldRouteVoiceInputToAssistant();
    m_hasCapturedComposerVoiceTarget = result;
    QWidget* responder = m_panel ? m_panel->focusWidget() : nullptr;
    log(QStringLiteral("aiChatPanel voiceTarget captured=%1 visible=%2 minimized=%3 keyWindow=%4 composerFocused=%5 "
                       "firstResponderComposer=%6 firstResponder=%7 voiceDestination=%8")
            .arg(boolText(result), boolText(m_isVisible), boolText(m_model.isMinimized()), boolText(panelIsKeyWindow()),
                 boolText(m_model.isComposerFocused()), boolText(composerHasFocus()),
                 responder ? QString::fromLatin1(responder->metaObject()->className()) : QStringLiteral("nil"),
                 boolText(m_model.isComposerVoiceDestination())));
    return result;
}

void ChatPanelController::clearCapturedComposerVoiceTarget()
{
    if (!m_hasCapturedComposerVoiceTarget)
        return;
    m_hasCapturedComposerVoiceTarget = false;
    log(QStringLiteral("aiChatPanel voiceTarget cleared"));
}

// Remembers the focus generation: made at 12, the guard answers false once a new focus request or
// a clearing raises the counter to 13. Otherwise it still asks for the current routing, and a
// destroyed controller gives false.
std::function<bool()> ChatPanelController::composerFocusRestorationGuard()
{
    QPointer<ChatPanelController> self(this);
    const int generation = m_focusRequestGeneration;
    return [self, generation] {
        return self && self->m_focusRequestGeneration == generation && self->m_model.isComposerVoiceDestination()
            && self->shouldRouteVoiceInputToAssistant();
    };
}

// The text goes in at the composer's cursor, possibly in the middle of a draft, so the model's
// copy is read back from the whole widget instead of being appended to.
void ChatPanelController::insertDictatedText(const QString& text)
{
    ChatComposerTextEdit* composer = this->composer();
    if (!composer || text.isEmpty())
        return;
    composer->insertPlainText(text);
    m_model.setDraftText(composer->toPlainText());
    log(QStringLiteral("aiChatPanel dictationInserted length=%1").arg(text.size()));
}

// The active run is asked for separately, since beginResponseRun does not raise the send count and
// a run can exist with the count at 0.
bool ChatPanelController::blocksAutomaticUpdate() const
{
    return m_model.isSending() || m_model.activeSendCount() >= 1 || m_model.isPickingAttachment()
        || m_activeResponseRunID.has_value();
}

void ChatPanelController::saveForAppUpdate()
{
    if (!m_services.defaults)
        return;
    QStringList paths;
    for (const QUrl& url : m_model.pendingAttachmentURLs())
        paths.append(url.toLocalFile());
    m_services.defaults->setValue(restoreDraftKey, m_model.draftText());
    m_services.defaults->setValue(restoreAttachmentsKey, paths);
    {
        // The set is shared under this mutex, so it is emptied and refilled in one locked step and
        // no other holder sees it half full. Paths are cleaned for comparison: /a/x/../b.png is
        // entered as /a/b.png.
        const QMutexLocker lock(&m_protectedPaths->mutex);
        m_protectedPaths->savedForUpdate.clear();
        for (const QString& path : paths)
            m_protectedPaths->savedForUpdate.insert(QDir::cleanPath(path));
    }
    // Records visibility alone; whether the panel was minimised is not saved.
    m_services.defaults->setValue(restoreVisibleKey, m_isVisible);
}

void ChatPanelController::restoreAfterAppUpdate(AssistantStore& store)
{
    if (!m_services.defaults)
        return;
    UserDefaults& defaults = *m_services.defaults;
    const QString draft = defaults.stringValue(restoreDraftKey).value_or(QString());
    const QStringList paths = defaults.value(restoreAttachmentsKey).toStringList();
    const bool visible = defaults.boolValue(restoreVisibleKey).value_or(false);
    // Removed once all three values have been read, so that a later start does not bring the same
    // draft and attachments back.
    for (const QString& key : {restoreDraftKey, restoreAttachmentsKey, restoreVisibleKey})
        defaults.remove(key);
    {
        const QMutexLocker lock(&m_protectedPaths->mutex);
        m_protectedPaths->savedForUpdate.clear();
    }
    if (visible)
        show(store, QString(), false);
    // An empty saved draft leaves the model's current text alone instead of clearing it.
    if (!draft.isEmpty())
        m_model.setDraftText(draft);
    QList<QUrl> urls;
    for (const QString& path : paths)
        urls.append(QUrl::fromLocalFile(path));
    // A file deleted meanwhile is dropped by the add.
    appendAttachmentURLs(urls, QStringLiteral("appUpdateRestore"));
}
