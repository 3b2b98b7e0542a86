#pragma once

#include "model/assistant/AssistantImageRoutingSnapshot.h"

#include <QList>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <memory>
#include <optional>

class AssistantStore;
class ChatPanelController;
class ChatPanelModel;
class QObject;

// What the chat panel shows of the assistant's work: a run's transient bubbles and its
// streamed answer (published at a bounded rate), pending voice turns, the count of typed
// sends and the launcher tab's unread dot. Main thread.
class ChatPanelResponseRuns final {
public:
    explicit ChatPanelResponseRuns(ChatPanelController& owner);
    ~ChatPanelResponseRuns();

    std::optional<QUuid> activeRunID() const { return m_activeResponseRunID; }

    void showPendingInteraction(AssistantStore& store, const QString& prompt, const QString& status,
                                std::optional<AssistantImageDisposition> imageDisposition);
    void updatePendingInteractionStatus(const QString& status);
    void showPendingInteractionError(AssistantStore& store, const QString& prompt, const QString& message);
    void begin(const QUuid& runID, AssistantStore& store, const QString& prompt, const QList<QUrl>& attachmentURLs,
               bool streamingEnabled);
    void updateStreaming(const QString& text, const QUuid& runID);
    void finish(const QUuid& runID);
    void abandon(const QUuid& runID);
    void showPersistedUserMessage(const QUuid& runID);
    void showPendingReplyDraft(const QUuid& runID, const QString& text, const QString& status);
    void refreshUnreadIndicator(AssistantStore& store);
    void finishPendingInteraction();
    void finishSending();
    void showStatus(AssistantStore& store, const QString& status);
    void clearStatus();
    void markAssistantMessagesRead(AssistantStore* store);

private:
    ChatPanelModel& model() const;
    void publishStream();
    void log(const QString& line) const;

    ChatPanelController& m_owner;
    std::optional<QUuid> m_activeResponseRunID;
    std::optional<QString> m_pendingStreamText;
    std::unique_ptr<QObject> m_streamUpdateTask;
    std::optional<QUuid> m_lastSeenAssistantNoteID;
};
