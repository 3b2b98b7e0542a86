#include "assistant/conversation/AssistantTurnContext.h"

#include "assistant/routing/NeedUnderstandingService.h"

#include <cmath>

namespace {

// The floor of 1 keeps a shrunken duration from reaching zero: 1500 at factor 0.01 gives 15, but
// at 0.0001 the 0.15 rounds to 0 and is raised to 1.
int scaledMilliseconds(int milliseconds, double factor)
{
    return std::max(1, int(std::lround(milliseconds * factor)));
}

// Works on its own copy and touches durations only, so the mode, the frame limits and the stop
// rule stay as they were.
ScreenCaptureRequest scaledRequest(ScreenCaptureRequest request, double factor)
{
    request.interCaptureDelayMs = scaledMilliseconds(request.interCaptureDelayMs, factor);
    request.initialActivityWindowMs = scaledMilliseconds(request.initialActivityWindowMs, factor);
    request.inactivityTimeoutMs = scaledMilliseconds(request.inactivityTimeoutMs, factor);
    request.maxDurationMs = scaledMilliseconds(request.maxDurationMs, factor);
    return request;
}

} // namespace

AssistantTurnTimings AssistantTurnTimings::scaled(double factor) const
{
    AssistantTurnTimings result = *this;
    result.routerAnswerTimeoutSeconds *= factor;
    result.webSearchAnswerTimeoutSeconds *= factor;
    // This value is itself a multiplier, so scaling it shortens the research wait indirectly: at
    // factor 0.1 the default 1 becomes 0.1, a tenth of the policy's time.
    result.webResearchTimeoutScale *= factor;
    result.imageAnswerTimeoutSeconds *= factor;
    result.liveBurst = scaledRequest(liveBurst, factor);
    result.captureTool = scaledRequest(captureTool, factor);
    return result;
}

AssistantTurnContext AssistantTurnContext::pinned() const
{
    AssistantTurnContext result = *this;
    // The rest of the copy, including the raw panel and coordinator pointers, still refers to the
    // same objects as this context.
    result.tools.llm.configuration = tools.llm.configuration.withSnapshot();
    return result;
}

QCoro::Task<EnvironmentContext> AssistantTurnContext::captureEnvironment(EnvironmentCaptureRequest request) const
{
    if (routing.captureEnvironment) {
        auto awaited = routing.captureEnvironment(request);
        co_return co_await std::move(awaited);
    }
    if (routing.contextEngine) {
        ContextCaptureOptions options {.wakeSource = request.wakeSource,
                                       .application = request.application,
                                       .recentIntent = request.recentIntent,
                                       .includeClipboard = request.includeClipboard,
                                       .includeFocusedContext = request.includeFocusedContext};
        // The request carries a plain path but the engine's option is a URL, hence the conversion;
        // without a path the option keeps its default.
        if (request.screenshotPath)
            options.screenshotURL = QUrl::fromLocalFile(*request.screenshotPath);
        auto capturing = ContextEngine::capture(*routing.contextEngine, options);
        co_return co_await std::move(capturing);
    }
    EnvironmentContext environment {.capturedAt = clock().now(),
                                    .screenshotPath = request.screenshotPath,
                                    .wakeSource = request.wakeSource,
                                    .recentIntent = request.recentIntent};
    co_return environment;
}

QCoro::Task<AssistRoutingDecision> AssistantTurnContext::decideRouting(QString text, EnvironmentContext environment,
                                                                       QList<AssistantNote> recentConversation) const
{
    if (routing.decideRouting) {
        auto awaited = routing.decideRouting(text, environment, recentConversation);
        co_return co_await std::move(awaited);
    }
    auto deciding = AssistRoutingService::decide(tools.llm, text, environment, recentConversation, routing.remoteDecision);
    co_return co_await std::move(deciding);
}

TaskFrame AssistantTurnContext::assistFrame(const QString& rawText, const EnvironmentContext& environment,
                                            const AssistRoutingDecision& decision, ContentSource source,
                                            AssistantSpace space) const
{
    if (routing.assistFrame)
        return routing.assistFrame(rawText, environment, decision, source, space);
    return NeedUnderstandingService::assistFrame(rawText, environment, decision, source, space);
}

ContextPackage AssistantTurnContext::assemble(const QString& rawUserText, const TaskFrame& needFrame,
                                              const EnvironmentContext& environment, const AssistantSnapshot& snapshot,
                                              const QList<AssistantNote>& conversationNotes) const
{
    if (routing.assemble)
        return routing.assemble(rawUserText, needFrame, environment, snapshot, conversationNotes);
    return ContextEngine::assemble(configuration(), rawUserText, needFrame, environment, snapshot, conversationNotes);
}
