/*
 * Runs the optional web research and then the draft call, and decodes the draft call's answer into
 * a Generation. The order matters because the research text is built into the draft's user prompt.
 * Errors are not caught between the steps, so a research call that throws ends the run before a
 * draft is requested. The panel, when there is one, gets a new status before each call.
 */
#include "assistant/reply/ReplyDraftService.h"

#include "assistant/conversation/AssistantChatPanel.h"
#include "assistant/conversation/MultimodalChatService.h"
#include "assistant/reply/ReplyDraftPrompts.h"
#include "assistant/tools/WebToolPlanner.h"
#include "configuration/L10n.h"
#include "configuration/PromptLibrary.h"
#include "diagnostics/AppLogger.h"

#include <QJsonDocument>

QString ReplyAgentError::invalidModelOutputDescription()
{
    return QStringLiteral(L10N_MARK("模型没有返回有效的回复任务结构。"));
}

// The pointer leads into m_what, so it holds only while the exception object lives. Building the
// text here instead would return a pointer to a destroyed temporary.
const char* ReplyAgentError::what() const noexcept
{
    return m_what.constData();
}

namespace ReplyDraftService {
namespace {

QString contextJSON(const ReplyTaskContext& context)
{
    // Qt writes object keys sorted.
    return QString::fromUtf8(QJsonDocument(context.toJson()).toJson(QJsonDocument::Indented));
}

void setStatus(const AssistantTurnContext& turn, const QString& status)
{
    // A turn may have no panel; the run then goes on without showing its status.
    if (turn.panel)
        turn.panel->updatePendingInteractionStatus(status);
}

} // namespace

// The draft is mandatory and the observation is best effort. An observation without confidence,
// for example, is dropped while the draft beside it is kept.
Generation Generation::fromJson(const QJsonObject& object, const Clock& clock)
{
    const JsonReader json(object, clock);
    Generation generation {.draft = json.required<ReplyDraft>("draft")};
    const QJsonValue observation = object.value(QStringLiteral("observation"));
    if (observation.isObject()) {
        try {
            generation.observation = ReplyContextAssembler::ScreenObservation::fromJson(observation.toObject(), clock);
        } catch (const JsonDecodingError&) {
            generation.observation.reset();
        }
    }
    return generation;
}

// Both parameters are taken by value so that they live in the coroutine frame across each
// co_await; environment below is a reference into request and relies on this.
QCoro::Task<Generation> generate(AssistantTurnContext turn, ReplyDraftRequest request)
{
    const AppConfiguration& configuration = turn.configuration();
    const QString contextText = contextJSON(request.context);
    const bool webEnabled = request.needFrame.requiredContext.contains(RequiredContext::web);
    const QString answerSystem = PromptLibrary::text(PromptLibrary::Key::assistantAnswerSystem, configuration);

    std::optional<QString> research;
    if (webEnabled) {
        setStatus(turn, QStringLiteral(L10N_MARK("正在查证回复所需资料...")));
        const QString instruction = request.context.userInstruction;
        // The research answer is wanted whole, as input for the next prompt, so streaming is off.
        // Automatic tool choice leaves it to the model whether to search at all.
        MultimodalAnswerRequest researchRequest {
            .screenshotURLs = request.screenshotURLs,
            .historyTurns = request.historyTurns,
            .needFrame = request.needFrame,
            .contextPackage = request.contextPackage,
            .model = configuration.openAIModel(OpenAIRequestScene::webSearch),
            .traceID = request.traceID,
            .timeout = request.timeoutSeconds,
            .streamingEnabled = false,
            .systemPromptOverride = answerSystem + ReplyDraftPrompts::researchSystemSuffix(),
            .userPromptOverride = instruction + QLatin1Char('\n')
                + WebToolPlanner::temporalContext(instruction, turn.clock().now()),
            .scene = OpenAIRequestScene::webSearch,
            .maxOutputTokens = 1600,
            .tools = QList<LLMResponsesTool> {LLMResponsesTool {QStringLiteral("web_search")}},
            .toolChoice = LLMResponsesToolChoice::automatic(),
        };
        auto awaited = MultimodalChatService::answer(turn.tools.llm, turn.temporaryRoot, researchRequest);
        research = co_await std::move(awaited);
    }

    setStatus(turn, QStringLiteral(L10N_MARK("正在生成回复草稿...")));
    // webEnabled picks the status sentence in the system prompt. It agrees with research at this
    // point, because the branch above has either filled research or was never entered.
    const QString systemPrompt = ReplyDraftPrompts::draftSystemPrompt(
        answerSystem, PromptLibrary::text(PromptLibrary::Key::replyAgentSystem, configuration), webEnabled);
    const EnvironmentContext& environment = request.contextPackage.environment;
    const QString userPrompt = ReplyDraftPrompts::userPrompt(request.context.userInstruction, contextText,
                                                             environment.selectedText, environment.focusedTextPreview,
                                                             research);
    // When the configuration yields no reasoning setting, an explicit effort of "none" goes into
    // the request.
    const LLMResponsesReasoning reasoning = LLMClient::reasoningPayload(configuration, OpenAIRequestScene::assistant)
                                                .value_or(LLMResponsesReasoning {QStringLiteral("none")});
    ORVANE_LOG(QStringLiteral("replyDraft request trace=") + request.traceID.toString(QUuid::WithoutBraces).toUpper()
               + QStringLiteral(" webEnabled=") + (webEnabled ? QStringLiteral("true") : QStringLiteral("false"))
               + QStringLiteral(" contextExtraction=combined generationOCR=false mode=stream-buffered reasoning=")
               + reasoning.effort);

    // The draft is asked once: this call's runtime allows a single attempt.
    LLMCallContext draftCall = turn.tools.llm;
    // Set on a copy, so the turn's own call context, which the research call uses, keeps its retry
    // policy.
    draftCall.runtime.retryPolicy = LLMRetryPolicy(1);
    MultimodalAnswerRequest draftRequest {
        .screenshotURLs = request.screenshotURLs,
        .historyTurns = request.historyTurns,
        .needFrame = request.needFrame,
        .contextPackage = request.contextPackage,
        .model = request.model,
        .traceID = request.traceID,
        .timeout = request.timeoutSeconds,
        .streamingEnabled = configuration.assistantStreamingEnabled(),
        .systemPromptOverride = systemPrompt,
        .userPromptOverride = userPrompt,
        .scene = OpenAIRequestScene::assistant,
        .maxOutputTokens = 3200,
        .reasoning = reasoning,
    };
    auto awaited = MultimodalChatService::answer(draftCall, turn.temporaryRoot, draftRequest);
    const QString answer = co_await std::move(awaited);

    // Two kinds of failure are kept apart: an answer from which no JSON can be extracted throws
    // ReplyAgentError, while text that does not parse, or parses to something other than an
    // object, such as an array, throws JsonDecodingError.
    const QByteArray bytes = LLMClient::extractJSON(answer).toUtf8();
    if (bytes.isEmpty())
        throw ReplyAgentError();
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        throw JsonDecodingError(parseError.errorString());
    if (!document.isObject())
        throw JsonDecodingError(QStringLiteral("expected an object"));
    // Passes the turn's clock on, since the default would decode with the system clock.
    co_return Generation::fromJson(document.object(), turn.clock());
}

} // namespace ReplyDraftService
