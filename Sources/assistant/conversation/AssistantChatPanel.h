#pragma once

#include "model/assistant/AssistantImageRoutingSnapshot.h"

#include <QList>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <optional>

class AssistantStore;

// The chat panel as the assistant pipeline reports into it. A turn's progress arrives as a
// response run named by the turn's id: the panel shows only the run it was last given in
// beginResponseRun, and every call naming another run changes nothing there. Statuses and
// messages arrive as Simplified Chinese source texts; the panel translates them where it
// shows them (L10n::message). Main thread.
class AssistantChatPanel {
public:
    virtual ~AssistantChatPanel() = default;

    // A spoken turn before it is submitted: the prompt and a loading bubble with `status`.
    virtual void showPendingInteraction(AssistantStore& store, const QString& prompt, const QString& status,
                                        std::optional<AssistantImageDisposition> imageDisposition) = 0;
    // New loading text; ignored unless the assistant bubble is still loading.
    virtual void updatePendingInteractionStatus(const QString& status) = 0;
    // A turn that failed before or without an answer.
    virtual void showPendingInteractionError(AssistantStore& store, const QString& prompt, const QString& message) = 0;
    // Opens the run (taking over from any older one); never shows or hides the panel.
    virtual void beginResponseRun(const QUuid& runID, AssistantStore& store, const QString& prompt,
                                  const QList<QUrl>& attachmentURLs, bool streamingEnabled) = 0;
    // The whole answer so far (never a fragment); the panel coalesces the display.
    virtual void updateStreamingResponse(const QString& text, const QUuid& runID) = 0;
    // The run ended with a result: its stored notes replace the transient bubbles.
    virtual void finishResponseRun(const QUuid& runID) = 0;
    // The run ended without a result: it stops being the panel's run, so nothing more
    // streams into it and later runs are not held up, while the failure its path showed
    // stays on screen.
    virtual void abandonResponseRun(const QUuid& runID) = 0;
    // The run's user note is stored: the transient prompt bubble goes.
    virtual void showPersistedUserMessage(const QUuid& runID) = 0;
    // A reply draft in the assistant bubble, with a status line.
    virtual void showPendingReplyDraft(const QUuid& runID, const QString& text, const QString& status) = 0;
    // The launcher's unread dot from the newest assistant note of the store's chat history.
    virtual void refreshUnreadIndicator(AssistantStore& store) = 0;
};

// Remembers every call in order, for tests and for callers that only want to know what
// the pipeline reported.
class RecordingAssistantChatPanel final : public AssistantChatPanel {
public:
    struct Call {
        QString operation; // the member function's name
        std::optional<QUuid> runID;
        QString prompt;
        // The message, streamed text or draft the call carried.
        QString text;
        // The status line or loading text the call carried.
        QString status;
        QList<QUrl> attachmentURLs;
        std::optional<AssistantImageDisposition> imageDisposition;
        bool streamingEnabled = false;
        AssistantStore* store = nullptr;

        bool operator==(const Call&) const = default;
    };

    void showPendingInteraction(AssistantStore& store, const QString& prompt, const QString& status,
                                std::optional<AssistantImageDisposition> imageDisposition) override;
    void updatePendingInteractionStatus(const QString& status) override;
    void showPendingInteractionError(AssistantStore& store, const QString& prompt, const QString& message) override;
    void beginResponseRun(const QUuid& runID, AssistantStore& store, const QString& prompt,
                          const QList<QUrl>& attachmentURLs, bool streamingEnabled) override;
    void updateStreamingResponse(const QString& text, const QUuid& runID) override;
    void finishResponseRun(const QUuid& runID) override;
    void abandonResponseRun(const QUuid& runID) override;
    void showPersistedUserMessage(const QUuid& runID) override;
    void showPendingReplyDraft(const QUuid& runID, const QString& text, const QString& status) override;
    void refreshUnreadIndicator(AssistantStore& store) override;

    const QList<Call>& calls() const { return m_calls; }
    // The calls of one operation, in order.
    QList<Call> calls(const QString& operation) const;
    // The operations' names in order, for a compact comparison.
    QStringList operations() const;
    void clear() { m_calls.clear(); }

private:
    QList<Call> m_calls;
};
