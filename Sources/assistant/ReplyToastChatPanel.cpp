/*
 * Turns the calls of a response run into toasts. A pending status may appear before the run;
 * beginResponseRun then records the run's id, and later calls that name another id are ignored. At
 * the end of the run the answer or failure is read back from the store and shown with the
 * remembered prompt. `m_loading` decides whether a status update may still replace the toast.
 */
#include "assistant/ReplyToastChatPanel.h"

#include "configuration/L10n.h"
#include "store/AssistantStore.h"

#include <utility>

ReplyToastChatPanel::ReplyToastChatPanel(std::shared_ptr<AssistantReplyToasts> toasts) : m_toasts(std::move(toasts)) {}

void ReplyToastChatPanel::showPendingInteraction(AssistantStore& store, const QString& prompt, const QString& status,
                                                 std::optional<AssistantImageDisposition>)
{
    // Only the address is kept, and it is read again when the run ends, so the store must still
    // exist then.
    m_store = &store;
    m_prompt = prompt.trimmed();
    m_loading = true;
    m_toasts->showReplyToast(L10n::message(status), m_prompt);
}

void ReplyToastChatPanel::updatePendingInteractionStatus(const QString& status)
{
    // Once streamed text, a draft or an error has cleared the flag, a late status must not cover
    // it.
    if (m_loading)
        m_toasts->showReplyToast(L10n::message(status), m_prompt);
}

void ReplyToastChatPanel::showPendingInteractionError(AssistantStore& store, const QString& prompt, const QString& message)
{
    m_store = &store;
    m_prompt = prompt.trimmed();
    m_loading = false;
    m_toasts->showReplyErrorToast(message, m_prompt);
}

void ReplyToastChatPanel::beginResponseRun(const QUuid& runID, AssistantStore& store, const QString& prompt,
                                           const QList<QUrl>&, bool)
{
    m_activeRunID = runID;
    // An abandoned run leaves this mark set if it was made; without the reset it would swallow the
    // next run's answer.
    m_outcomeToastShown = false;
    m_store = &store;
    m_prompt = prompt.trimmed();
    m_loading = true;
}

void ReplyToastChatPanel::updateStreamingResponse(const QString&, const QUuid& runID)
{
    // The first text ends the loading status; the answer itself shows once it is stored.
    if (m_activeRunID == runID)
        m_loading = false;
}

void ReplyToastChatPanel::finishResponseRun(const QUuid& runID)
{
    if (m_activeRunID != runID)
        return;
    // Cleared before anything is shown, so a second finish for the same run stops at the check
    // above.
    m_activeRunID.reset();
    m_loading = false;
    // The exchange reads the mark and clears it in one step, so it holds back one answer only.
    if (!m_store || std::exchange(m_outcomeToastShown, false))
        return;
    const std::optional<AIAssistantTurnSnapshot> turn = m_store->lastAssistantTurn();
    // The last turn counts only if it carries this run's id; another turn's failure must not turn
    // this answer into an error.
    const bool failed = turn && turn->id == runID && turn->phase == AIAssistantTurnPhase::failed;
    const QList<AssistantNote>& notes = m_store->snapshot().notes;
    // Walks from the back, so the first assistant note met is the last one in the list. Without
    // such a note no toast is shown.
    for (auto note = notes.crbegin(); note != notes.crend(); ++note) {
        if (note->resolvedRole() != NoteRole::assistant)
            continue;
        if (failed)
            m_toasts->showReplyErrorToast(note->text, m_prompt);
        else
            m_toasts->showReplyToast(L10n::message(note->text), m_prompt);
        return;
    }
}

void ReplyToastChatPanel::abandonResponseRun(const QUuid& runID)
{
    if (m_activeRunID != runID)
        return;
    m_activeRunID.reset();
    m_loading = false;
    // The run ended without a result: its status line says why, in place of the loading status.
    const std::optional<AIAssistantTurnSnapshot> turn = m_store ? m_store->lastAssistantTurn() : std::nullopt;
    // Without a turn of this id, or with a missing or empty detail, the toast is left as it is.
    if (turn && turn->id == runID && turn->detail && !turn->detail->isEmpty())
        m_toasts->showReplyErrorToast(*turn->detail, m_prompt);
}

void ReplyToastChatPanel::showPendingReplyDraft(const QUuid& runID, const QString& text, const QString&)
{
    if (m_activeRunID != runID)
        return;
    m_loading = false;
    m_toasts->showReplyToast(text, m_prompt);
}
