#pragma once

#include "assistant/AssistantChatPanel.h"
#include "assistant/AssistantReplyToasts.h"

#include <memory>

// The assistant's display while the program has no chat panel: the reply toast shows a
// turn's pending status and then its stored answer (labelled with the request), the error
// toast a failure (before the run, a failed answer, a run without result). Streamed text is
// not shown piece by piece; the answer appears whole once the run finishes.
class ReplyToastChatPanel final : public AssistantChatPanel {
public:
    explicit ReplyToastChatPanel(std::shared_ptr<AssistantReplyToasts> toasts);

    void showPendingInteraction(AssistantStore& store, const QString& prompt, const QString& status,
                                std::optional<AssistantImageDisposition> imageDisposition) override;
    void updatePendingInteractionStatus(const QString& status) override;
    void showPendingInteractionError(AssistantStore& store, const QString& prompt, const QString& message) override;
    void beginResponseRun(const QUuid& runID, AssistantStore& store, const QString& prompt,
                          const QList<QUrl>& attachmentURLs, bool streamingEnabled) override;
    void updateStreamingResponse(const QString& text, const QUuid& runID) override;
    void finishResponseRun(const QUuid& runID) override;
    void abandonResponseRun(const QUuid& runID) override;
    void showPersistedUserMessage(const QUuid& runID) override {}
    void showPendingReplyDraft(const QUuid& runID, const QString& text, const QString& status) override;
    void refreshUnreadIndicator(AssistantStore& store) override {}

    // A reply draft's outcome toast was just shown: the end of the run leaves it in place
    // of the stored note (which holds the whole draft).
    void keepOutcomeToast() { m_outcomeToastShown = true; }

private:
    std::shared_ptr<AssistantReplyToasts> m_toasts;
    std::optional<QUuid> m_activeRunID;
    AssistantStore* m_store = nullptr;
    QString m_prompt;
    // The toast shows a loading status (not yet an answer, a draft or an error).
    bool m_loading = false;
    bool m_outcomeToastShown = false;
};
