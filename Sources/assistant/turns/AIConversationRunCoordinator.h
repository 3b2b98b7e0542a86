#pragma once

#include "configuration/AppConfiguration.h"
#include "llm/client/LLMAttempt.h"
#include "model/assistant/AIAssistantTurnRequest.h"
#include "model/assistant/AssistantExecutionResult.h"
#include "platform/Clock.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>

class AssistantChatPanel;
class AssistantStore;

// Runs each assistant turn as a task of its own, gathers the text the model streams into
// it, and reports the turn's phases to the store and its display to the chat panel. Any
// number of runs may be in flight; none cancels or waits for another, and the panel shows
// the one it was given last. Main thread.
class AIConversationRunCoordinator : public QObject {
    Q_OBJECT

public:
    using Operation = std::function<QCoro::Task<std::optional<AssistantExecutionResult>>(LLMDeltaHandler onDelta)>;

    AIConversationRunCoordinator(AssistantChatPanel& panel, Clock& clock, QObject* parent = nullptr);

    // Starts the operation with a delta handler and returns its result unchanged. A run
    // without a result ends failed with the store's last status message as its detail and
    // is abandoned in the panel. `configuration` names the service in the summary line.
    QCoro::Task<std::optional<AssistantExecutionResult>> execute(AIAssistantTurnRequest turn, AssistantStore& store,
                                                                 bool streamingEnabled, AppConfiguration configuration,
                                                                 Operation operation);

    qsizetype activeRunCount() const { return m_runs.size(); }

private:
    struct ActiveRun {
        QUuid id;
        QDateTime startedAt;
        bool streamingEnabled = false;
        QString accumulatedText;
        int deltaCount = 0;
        std::optional<QDateTime> firstDeltaAt;
    };

    void receive(const QString& delta, const QUuid& runID, AssistantStore& store);

    AssistantChatPanel& m_panel;
    Clock& m_clock;
    QHash<QUuid, ActiveRun> m_runs;
};
