/*
 * Keeps one entry per running turn in m_runs, keyed by the turn's id, from just before the
 * operation starts until it has returned. Text deltas reach receive through a handler given to the
 * operation; it adds them to the entry and pushes the text so far to the panel. When the operation
 * returns, execute removes the entry, derives the final phase and timings from it, and reports to
 * store and panel. The coordinator may be destroyed while a run is suspended, so code that resumes
 * checks a QPointer before it touches members.
 */
#include "assistant/turns/AIConversationRunCoordinator.h"

#include "assistant/conversation/AssistantChatPanel.h"
#include "configuration/L10n.h"
#include "diagnostics/AppLogger.h"
#include "store/AssistantStore.h"

namespace {

QString uuidText(const QUuid& id)
{
    return id.toString(QUuid::WithoutBraces).toUpper();
}

// The run's own task: it owns the operation, so the caller's cancellation never reaches it.
QCoro::Task<std::optional<AssistantExecutionResult>> runOperation(AIConversationRunCoordinator::Operation operation,
                                                                  LLMDeltaHandler onDelta)
{
    auto awaited = operation(std::move(onDelta));
    co_return co_await std::move(awaited);
}

} // namespace

AIConversationRunCoordinator::AIConversationRunCoordinator(AssistantChatPanel& panel, Clock& clock, QObject* parent)
    : QObject(parent), m_panel(panel), m_clock(clock)
{
}

QCoro::Task<std::optional<AssistantExecutionResult>> AIConversationRunCoordinator::execute(
    AIAssistantTurnRequest turn, AssistantStore& store, bool streamingEnabled, AppConfiguration configuration,
    Operation operation)
{
    const QList<AssistantConversationTurn> previousTurns = turn.previousConversationTurns();
    qsizetype historyImages = 0;
    for (const AssistantConversationTurn& previous : previousTurns)
        historyImages += previous.existingImagePaths().size();
    const qsizetype ownImages = turn.effectiveImageURLs().size();
    const QString mode = streamingEnabled ? QStringLiteral("stream") : QStringLiteral("nonstream");

    const QUuid id = turn.id;
    // The entry must be in place before the operation starts, since receive drops deltas whose id
    // it cannot find. Inserting an id that is already there replaces its entry.
    m_runs.insert(id, ActiveRun {.id = id, .startedAt = m_clock.now(), .streamingEnabled = streamingEnabled});
    m_panel.beginResponseRun(id, store, turn.prompt, turn.imageURLs, streamingEnabled);
    store.updateAssistantTurn(id, AIAssistantTurnPhase::running, std::nullopt);
    ORVANE_LOG(QStringLiteral("aiConversation run begin id=") + uuidText(id) + QStringLiteral(" model=") + turn.model
               + QStringLiteral(" origin=") + toString(turn.origin) + QStringLiteral(" images=%1 historyImages=%2 mode=")
                     .arg(ownImages)
                     .arg(historyImages)
               + mode + QStringLiteral(" promptLength=%1").arg(turn.prompt.size()));

    QPointer<AIConversationRunCoordinator> guard(this);
    AssistantStore* storePointer = &store;
    // The handler can be called after the coordinator is gone and then does nothing. The store is
    // captured as a plain pointer, so it has to outlive the operation.
    LLMDeltaHandler onDelta = [guard, id, storePointer](QString delta) -> QCoro::Task<> {
        if (guard)
            guard->receive(delta, id, *storePointer);
        co_return;
    };
    auto awaited2 = runOperation(std::move(operation), std::move(onDelta));
    const std::optional<AssistantExecutionResult> result = co_await std::move(awaited2);
    // No member may be used after the await until this check has passed. If the coordinator is
    // gone, the caller still gets its result, but no final phase is reported.
    if (!guard)
        co_return result;
    const auto found = m_runs.constFind(id);
    if (found == m_runs.constEnd())
        co_return result;
    // Copied before the removal, which invalidates the iterator. From the removal on, a late delta
    // for this id is ignored and cannot reopen the streaming display.
    const ActiveRun run = *found;
    m_runs.remove(id);

    const QDateTime now = m_clock.now();
    const qint64 totalMs = run.startedAt.msecsTo(now);
    // Time to the first text, with -1 for a run that received none. A start at 10:00:00.000 and a
    // first delta at 10:00:00.450 give 450; a clock that was set back in between gives 0.
    const qint64 firstTextMs = run.firstDeltaAt ? std::max<qint64>(0, run.startedAt.msecsTo(*run.firstDeltaAt)) : -1;
    // Images in the history count as well: a text-only turn with two earlier images still on
    // record is summarized under the screenVision service.
    const OpenAIRequestScene scene = ownImages > 0 || historyImages > 0 ? OpenAIRequestScene::screenVision
                                                                        : OpenAIRequestScene::assistant;
    const QUrl baseURL = configuration.openAIBaseURL(scene);
    const QString service = QStringLiteral(" provider=") + AppConfiguration::providerName(baseURL) + QStringLiteral(" host=")
        + (baseURL.host().isEmpty() ? QStringLiteral("nil") : baseURL.host()) + QStringLiteral(" model=") + turn.model
        + QStringLiteral(" ttftMs=%1 totalMs=%2 deltas=%3 receivedChars=%4")
              .arg(firstTextMs)
              .arg(totalMs)
              .arg(run.deltaCount)
              .arg(run.accumulatedText.size());

    if (!result) {
        store.updateAssistantTurn(id, AIAssistantTurnPhase::failed,
                                  store.lastCaptureMessage().value_or(QStringLiteral(L10N_MARK("请求未返回可用结果"))));
        // Nothing more streams into this run, and it no longer holds the panel.
        m_panel.abandonResponseRun(id);
        ORVANE_LOG(QStringLiteral("aiConversation run failed id=") + uuidText(id) + QStringLiteral(" mode=") + mode + service);
        co_return std::nullopt;
    }

    AIAssistantTurnPhase phase = AIAssistantTurnPhase::completed;
    switch (result->status) {
    case AssistantExecutionStatus::completed:
        phase = AIAssistantTurnPhase::completed;
        break;
    // A question and a confirmation both wait for the user and share one phase; the detail text
    // below keeps the exact status.
    case AssistantExecutionStatus::needsInput:
    case AssistantExecutionStatus::needsConfirmation:
        phase = AIAssistantTurnPhase::needsInput;
        break;
    case AssistantExecutionStatus::failed:
        phase = AIAssistantTurnPhase::failed;
        break;
    }
    store.updateAssistantTurn(id, phase,
                              QStringLiteral("status=") + toString(result->status)
                                  + QStringLiteral(" answerChars=%1").arg(result->answerText.size()));
    // A result with status failed also ends here, because it carries an answer to display.
    // Abandoning is reserved for runs that returned no result.
    m_panel.finishResponseRun(id);
    m_panel.refreshUnreadIndicator(store);
    ORVANE_LOG(QStringLiteral("aiConversation run finished id=") + uuidText(id) + QStringLiteral(" phase=") + toString(phase)
               + QStringLiteral(" status=") + toString(result->status) + QStringLiteral(" mode=") + mode + service);
    co_return result;
}

// The panel receives the whole text so far, not the fragment: the deltas "Hel" and "lo" lead to
// updates with "Hel" and "Hello". Empty deltas are skipped and so do not count as the first text.
void AIConversationRunCoordinator::receive(const QString& delta, const QUuid& runID, AssistantStore& store)
{
    if (delta.isEmpty())
        return;
    const auto found = m_runs.find(runID);
    if (found == m_runs.end())
        return;
    const bool first = found->deltaCount == 0;
    if (first)
        found->firstDeltaAt = m_clock.now();
    found->accumulatedText += delta;
    ++found->deltaCount;
    // Copied before the calls into the store and the panel; the iterator is not used after this
    // line, so a change to m_runs during those calls does no harm.
    const QString text = found->accumulatedText;
    if (first)
        store.updateAssistantTurn(runID, AIAssistantTurnPhase::streaming, std::nullopt);
    m_panel.updateStreamingResponse(text, runID);
}
