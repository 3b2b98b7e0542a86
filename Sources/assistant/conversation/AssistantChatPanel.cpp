/*
 * Appends one record per panel call to a single list, in the order of arrival, and reads that list
 * back whole, by operation or as names. Run ids are recorded but not checked, so a call for a
 * stale run is kept like any other. Fields that a call does not carry keep their defaults, which
 * leaves `runID` empty for calls outside a run.
 */
#include "assistant/conversation/AssistantChatPanel.h"

void RecordingAssistantChatPanel::showPendingInteraction(AssistantStore& store, const QString& prompt,
                                                         const QString& status,
                                                         std::optional<AssistantImageDisposition> imageDisposition)
{
    // The store is recorded by address, not copied: comparing two calls tests for the same store
    // object, and the pointer is valid only as long as that object lives.
    m_calls.append({.operation = QStringLiteral("showPendingInteraction"), .prompt = prompt, .status = status,
                    .imageDisposition = imageDisposition, .store = &store});
}

void RecordingAssistantChatPanel::updatePendingInteractionStatus(const QString& status)
{
    m_calls.append({.operation = QStringLiteral("updatePendingInteractionStatus"), .status = status});
}

void RecordingAssistantChatPanel::showPendingInteractionError(AssistantStore& store, const QString& prompt,
                                                              const QString& message)
{
    // The error message goes into `text`, not `status`, so a check on the message has to read
    // `text`.
    m_calls.append(
        {.operation = QStringLiteral("showPendingInteractionError"), .prompt = prompt, .text = message, .store = &store});
}

void RecordingAssistantChatPanel::beginResponseRun(const QUuid& runID, AssistantStore& store, const QString& prompt,
                                                   const QList<QUrl>& attachmentURLs, bool streamingEnabled)
{
    // Prompt and attachments are kept exactly as passed, without trimming.
    m_calls.append({.operation = QStringLiteral("beginResponseRun"), .runID = runID, .prompt = prompt,
                    .attachmentURLs = attachmentURLs, .streamingEnabled = streamingEnabled, .store = &store});
}

void RecordingAssistantChatPanel::updateStreamingResponse(const QString& text, const QUuid& runID)
{
    // Updates are not merged: "Hel" followed by "Hello" leaves two records, the second holding the
    // longer text.
    m_calls.append({.operation = QStringLiteral("updateStreamingResponse"), .runID = runID, .text = text});
}

void RecordingAssistantChatPanel::finishResponseRun(const QUuid& runID)
{
    m_calls.append({.operation = QStringLiteral("finishResponseRun"), .runID = runID});
}

void RecordingAssistantChatPanel::abandonResponseRun(const QUuid& runID)
{
    m_calls.append({.operation = QStringLiteral("abandonResponseRun"), .runID = runID});
}

void RecordingAssistantChatPanel::showPersistedUserMessage(const QUuid& runID)
{
    m_calls.append({.operation = QStringLiteral("showPersistedUserMessage"), .runID = runID});
}

void RecordingAssistantChatPanel::showPendingReplyDraft(const QUuid& runID, const QString& text, const QString& status)
{
    // The one operation that fills both `text` and `status`: the draft and its status line.
    m_calls.append({.operation = QStringLiteral("showPendingReplyDraft"), .runID = runID, .text = text, .status = status});
}

void RecordingAssistantChatPanel::refreshUnreadIndicator(AssistantStore& store)
{
    m_calls.append({.operation = QStringLiteral("refreshUnreadIndicator"), .store = &store});
}

// Returns copies, so the result stays valid after clear(). The name must match exactly, including
// letter case; an unknown name gives an empty list.
QList<RecordingAssistantChatPanel::Call> RecordingAssistantChatPanel::calls(const QString& operation) const
{
    QList<Call> result;
    for (const Call& call : m_calls) {
        if (call.operation == operation)
            result.append(call);
    }
    return result;
}

// Repeated operations stay repeated: a begin, two streaming updates and a finish give four names.
QStringList RecordingAssistantChatPanel::operations() const
{
    QStringList result;
    for (const Call& call : m_calls)
        result.append(call.operation);
    return result;
}
