/*
 * Turns the progress of an assistant request into the transient prompt, bubble, state and status
 * held by the panel's model. begin makes one run the active one, and calls carrying another run's
 * ID are ignored. Streamed text is collected and published by a delayed step, so fast updates do
 * not each reach the model. finish clears the transient content, while abandon leaves it in place.
 * Voice turns use the same model fields without a run ID, and the unread mark compares the newest
 * assistant note with the last one seen.
 */
#include "chat/panel/ChatPanelResponseRuns.h"

#include "chat/panel/ChatPanelController.h"
#include "configuration/L10n.h"
#include "configuration/L10nFill.h"
#include "diagnostics/AppLogger.h"
#include "platform/MainTimers.h"
#include "store/AssistantStore.h"

#include <QObject>

namespace {

using std::chrono::milliseconds;
using State = ChatPanelModel::TransientAssistantState;

QString idText(const QUuid& id)
{
    return id.toString(QUuid::WithoutBraces).toUpper();
}

// Text of nothing but spaces or line breaks counts as no prompt; "  hi " becomes "hi".
std::optional<QString> trimmedPrompt(const QString& prompt)
{
    const QString text = prompt.trimmed();
    return text.isEmpty() ? std::nullopt : std::optional<QString>(text);
}

} // namespace

ChatPanelResponseRuns::ChatPanelResponseRuns(ChatPanelController& owner)
    : m_owner(owner)
{
}

// Defined here, where QObject is a complete type, because the unique_ptr member has to delete one.
ChatPanelResponseRuns::~ChatPanelResponseRuns() = default;

ChatPanelModel& ChatPanelResponseRuns::model() const
{
    return m_owner.model();
}

void ChatPanelResponseRuns::log(const QString& line) const
{
    m_owner.logger().log([&] { return line; });
}

void ChatPanelResponseRuns::begin(const QUuid& runID, AssistantStore& store, const QString& prompt,
                                           const QList<QUrl>& attachmentURLs, bool streamingEnabled)
{
    m_owner.setCurrentStore(store);
    // Replaces an earlier run without finishing it; from here on that run's late calls fail the ID
    // test.
    m_activeResponseRunID = runID;
    model().setTransientPrompt(trimmedPrompt(prompt));
    model().setTransientAttachmentURLs(attachmentURLs);
    model().setTransientImageDisposition(attachmentURLs.isEmpty() ? AssistantImageDisposition::sendTextOnly
                                                                  : AssistantImageDisposition::sendTextAndImage);
    model().setTransientAssistantMessage(QStringLiteral(L10N_MARK("正在准备请求...")));
    model().setTransientAssistantState(State::loading);
    // Leftovers of an earlier run go, or its delayed step would write the old answer over the
    // loading message.
    m_pendingStreamText.reset();
    m_streamUpdateTask.reset();
    m_owner.requestHistoryScrollToBottom(QStringLiteral("responseRunBegin"));
    log(QStringLiteral("aiChatPanel responseRun begin id=%1 mode=%2 images=%3")
            .arg(idText(runID), streamingEnabled ? QStringLiteral("stream") : QStringLiteral("nonstream"))
            .arg(attachmentURLs.size()));
}

void ChatPanelResponseRuns::showPersistedUserMessage(const QUuid& runID)
{
    // Also returns when no run is active, as an empty optional equals no ID.
    if (m_activeResponseRunID != runID)
        return;
    // The stored message takes over from the transient prompt, which would otherwise stand beside
    // it. The assistant's bubble stays, as the answer is still to come.
    model().setTransientPrompt(std::nullopt);
    model().setTransientAttachmentURLs({});
    m_owner.requestHistoryScrollToBottom(QStringLiteral("userMessagePersisted"));
    log(QStringLiteral("aiChatPanel userMessage persisted id=") + idText(runID));
}

void ChatPanelResponseRuns::updateStreaming(const QString& text, const QUuid& runID)
{
    if (m_activeResponseRunID != runID)
        return;
    // Each text is the whole answer so far, not an addition, so the newest may replace an
    // unpublished one. Example: with the panel open, texts at 0, 20 and 40 ms lead to one update
    // at 50 ms, showing the third.
    m_pendingStreamText = text;
    if (m_streamUpdateTask)
        return;
    // The delay is fixed when the step is scheduled; opening the panel meanwhile does not shorten
    // it.
    const milliseconds delay = model().isMinimized() ? milliseconds(200)
                                                     : (m_owner.isVisible() ? milliseconds(50) : milliseconds(200));
    // While this object exists a step is pending. It is also what the timer's step is tied to, so
    // resetting it elsewhere calls the step off.
    m_streamUpdateTask = std::make_unique<QObject>();
    m_owner.services().timers->after(delay, m_streamUpdateTask.get(), [this] { publishStream(); });
}

// The pending text is kept after publishing; the comparison with the message shown is what ends
// the further passes. An empty text leaves the loading message in place.
void ChatPanelResponseRuns::publishStream()
{
    // Runs as the pending task's step: publishes the newest whole text, once.
    if (m_pendingStreamText && !m_pendingStreamText->isEmpty()) {
        model().setTransientAssistantMessage(*m_pendingStreamText);
        model().setTransientAssistantState(State::streaming);
    }
    // This step may be running on behalf of the object, so deletion waits for the event loop. The
    // pointer has to be empty before the further pass, or updateStreaming would take a step to be
    // pending and schedule none.
    if (m_streamUpdateTask)
        m_streamUpdateTask.release()->deleteLater();
    // A text that came in while this step was due is published by a further pass.
    if (m_pendingStreamText && !m_pendingStreamText->isEmpty()
        && m_pendingStreamText != model().transientAssistantMessage() && m_activeResponseRunID)
        updateStreaming(*m_pendingStreamText, *m_activeResponseRunID);
}

void ChatPanelResponseRuns::showPendingReplyDraft(const QUuid& runID, const QString& text, const QString& status)
{
    if (m_activeResponseRunID != runID)
        return;
    // A waiting step would otherwise overwrite the draft with older streamed text. The run stays
    // active, so a later updateStreaming can still replace the draft.
    m_streamUpdateTask.reset();
    m_pendingStreamText.reset();
    model().setTransientAssistantMessage(text);
    model().setTransientAssistantState(State::streaming);
    model().setStatus(status);
}

void ChatPanelResponseRuns::finish(const QUuid& runID)
{
    if (m_activeResponseRunID != runID)
        return;
    m_activeResponseRunID.reset();
    finishPendingInteraction();
    m_owner.requestHistoryScrollToBottom(QStringLiteral("responseRunFinish"));
}

void ChatPanelResponseRuns::abandon(const QUuid& runID)
{
    // No result: the run stops streaming into the panel, and the failure its path showed
    // stays in the assistant bubble.
    if (m_activeResponseRunID != runID)
        return;
    m_activeResponseRunID.reset();
    // Without this a step already due would replace the failure message with streamed text.
    m_streamUpdateTask.reset();
    m_pendingStreamText.reset();
    log(QStringLiteral("aiChatPanel responseRun abandoned id=") + idText(runID));
}

void ChatPanelResponseRuns::finishPendingInteraction()
{
    m_streamUpdateTask.reset();
    m_pendingStreamText.reset();
    // Ends an active run too, so its later calls are ignored.
    m_activeResponseRunID.reset();
    model().setTransientPrompt(std::nullopt);
    model().setTransientAssistantMessage(std::nullopt);
    model().setTransientAssistantState(std::nullopt);
    model().setTransientImageDisposition(std::nullopt);
    model().setTransientAttachmentURLs({});
    // While typed sends are under way, the status line belongs to their count and is kept.
    if (model().activeSendCount() == 0)
        model().setStatus(std::nullopt);
}

void ChatPanelResponseRuns::finishSending()
{
    // Example: from 3 the count goes to 2, and the status names 2 remaining; from 1 it goes to 0,
    // which ends sending and clears the status. A surplus call at 0 stays at 0.
    const int count = std::max(0, model().activeSendCount() - 1);
    model().setActiveSendCount(count);
    model().setIsSending(count > 0);
    if (count >= 1)
        model().setStatus(L10n::fill(QStringLiteral(L10N_MARK("AI 正在处理中（剩余 {0} 条）...")), QString::number(count)));
    else
        model().setStatus(std::nullopt);
}

void ChatPanelResponseRuns::showStatus(AssistantStore& store, const QString& status)
{
    // The panel is shown first, so that nothing done while showing it can replace the status set
    // next.
    m_owner.show(store, QString(), false);
    model().setStatus(status);
}

void ChatPanelResponseRuns::clearStatus()
{
    if (model().activeSendCount() == 0)
        model().setStatus(std::nullopt);
}

void ChatPanelResponseRuns::showPendingInteraction(AssistantStore& store, const QString& prompt, const QString& status,
                                                 std::optional<AssistantImageDisposition> imageDisposition)
{
    m_owner.show(store, QString(), false);
    const auto text = trimmedPrompt(prompt);
    model().setTransientPrompt(text);
    model().setTransientAssistantMessage(status);
    // The loading state is what lets updatePendingInteractionStatus change the text afterwards.
    // The status appears in the bubble, so the status line is cleared.
    model().setTransientAssistantState(State::loading);
    model().setTransientImageDisposition(imageDisposition);
    model().setStatus(std::nullopt);
    log(QStringLiteral("aiChatPanel pendingInteraction status=%1 promptLength=%2")
            .arg(status)
            .arg(text ? text->size() : 0));
}

void ChatPanelResponseRuns::updatePendingInteractionStatus(const QString& status)
{
    // A late status must not overwrite an answer that is already streaming or an error.
    if (model().transientAssistantState() == State::loading)
        model().setTransientAssistantMessage(status);
}

void ChatPanelResponseRuns::showPendingInteractionError(AssistantStore& store, const QString& prompt,
                                                      const QString& message)
{
    m_owner.show(store, QString(), false);
    const auto text = trimmedPrompt(prompt);
    model().setTransientPrompt(text);
    model().setTransientAssistantMessage(message);
    // Leaving the loading state also shuts out later status updates, so the error stays until
    // another call replaces or clears it.
    model().setTransientAssistantState(State::error);
    model().setTransientImageDisposition(std::nullopt);
    model().setStatus(message);
    log(QStringLiteral("aiChatPanel pendingInteractionError promptLength=%1 message=%2")
            .arg(text ? text->size() : 0)
            .arg(message));
}

namespace {

// Searches from the end, taking the last note as the newest. For user, assistant A, user it gives
// A; a history without assistant notes gives nothing.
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

void ChatPanelResponseRuns::markAssistantMessagesRead(AssistantStore* store)
{
    // Remembered even when no unread mark is showing, so that this reply does not raise one after
    // the panel is minimized.
    m_lastSeenAssistantNoteID = latestAssistantNoteID(store);
    if (model().hasUnreadAssistantReply())
        log(QStringLiteral("aiChatPanel unreadIndicator clear"));
    model().setHasUnreadAssistantReply(false);
}

void ChatPanelResponseRuns::refreshUnreadIndicator(AssistantStore& store)
{
    m_owner.setCurrentStore(store);
    const auto latest = latestAssistantNoteID(&store);
    if (!latest)
        return;
    // A panel that is not minimized counts as read, so the newest reply becomes the last seen one.
    if (!model().isMinimized()) {
        markAssistantMessagesRead(&store);
        return;
    }
    // Compares replies, not history length: a new user note alone raises no mark.
    if (latest == m_lastSeenAssistantNoteID)
        return;
    if (model().hasUnreadAssistantReply())
        return;
    // The last seen ID is left as it is; markAssistantMessagesRead moves it on and clears the
    // mark. Example: A was seen and B arrives, which sets the mark; when C follows, the mark is
    // already set and nothing changes.
    model().setHasUnreadAssistantReply(true);
    log(QStringLiteral("aiChatPanel unreadIndicator show latestAssistantNoteID=") + idText(*latest));
}

