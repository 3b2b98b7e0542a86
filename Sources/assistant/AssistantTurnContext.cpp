/*
 * Answers the routing steps of a turn: each step calls the function installed in `routing` when
 * there is one, and otherwise fills a plain result from its arguments. The results build on each
 * other: the environment goes into the routing decision, both go into the need frame, and the
 * frame and environment go into the context package. Scaling the timings and pinning the
 * configuration work on copies, so the object they are called on stays unchanged.
 */
#include "assistant/AssistantTurnContext.h"

#include <cmath>

namespace {

// Rounds to the nearest millisecond but never returns less than 1, so a small factor cannot turn a
// wait into none: 260 at factor 0.001 gives 0.26, which rounds to 0 and comes back as 1.
int scaledMilliseconds(int milliseconds, double factor)
{
    return std::max(1, int(std::lround(milliseconds * factor)));
}

// The request is a by-value copy. Only its four durations change; every other setting passes
// through as given.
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
    // Starting from a full copy means a field not named below keeps its value, so a new time-out
    // needs its own line here. The second-based values have no lower bound, unlike the millisecond
    // ones.
    AssistantTurnTimings result = *this;
    result.routerAnswerTimeoutSeconds *= factor;
    result.imageAnswerTimeoutSeconds *= factor;
    result.liveBurst = scaledRequest(liveBurst, factor);
    result.captureTool = scaledRequest(captureTool, factor);
    return result;
}

AssistantTurnContext AssistantTurnContext::pinned() const
{
    AssistantTurnContext result = *this;
    // The snapshot exists only in the returned copy, so a run has to use that copy for its whole
    // length to keep one configuration.
    result.tools.llm.configuration = tools.llm.configuration.withSnapshot();
    return result;
}

// The request is taken by value and so lives in the coroutine frame across suspension. The
// installed function may be a coroutine lambda whose captures stay inside `routing`, so this
// context must live until the task completes.
QCoro::Task<EnvironmentContext> AssistantTurnContext::captureEnvironment(EnvironmentCaptureRequest request) const
{
    if (routing.captureEnvironment) {
        auto awaited = routing.captureEnvironment(request);
        co_return co_await std::move(awaited);
    }
    EnvironmentContext environment {.capturedAt = clock().now(),
                                    .screenshotPath = request.screenshotPath,
                                    .wakeSource = request.wakeSource,
                                    .recentIntent = request.recentIntent};
    co_return environment;
}

QCoro::Task<AssistRoutingDecision> AssistantTurnContext::decideRouting(QString text, EnvironmentContext environment,
                                                                       QList<AssistantNote> recentConversation,
                                                                       bool hasImages) const
{
    // An installed function is not told about `hasImages`; that flag counts only in the fallback
    // below.
    if (routing.decideRouting) {
        auto awaited2 = routing.decideRouting(text, environment, recentConversation);
        co_return co_await std::move(awaited2);
    }
    // Text, environment and notes play no part here: two calls with the same `hasImages` get the
    // same decision.
    const AssistRoutingDecision legacy(hasImages, false, false, 0, QStringLiteral("legacy"), {});
    co_return legacy;
}

TaskFrame AssistantTurnContext::assistFrame(const QString& rawText, const EnvironmentContext& environment,
                                            const AssistRoutingDecision& decision, ContentSource source,
                                            AssistantSpace space) const
{
    if (routing.assistFrame)
        return routing.assistFrame(rawText, environment, decision, source, space);
    // Two context kinds are required in any case; the screen joins as a third only when the
    // decision includes it.
    QList<RequiredContext> required {RequiredContext::environment, RequiredContext::recentConversation};
    if (decision.includeScreen())
        required.append(RequiredContext::screen);
    // Without an interpretation step the raw text doubles as the goal. Designated initializers
    // must follow the declaration order of the members, so a new field goes in at its declared
    // place.
    return TaskFrame {.rawText = rawText,
                      .surfaceIntent = AssistantIntent::assistantChat,
                      .trueGoal = rawText,
                      .object = environment.frontmostAppName.value_or(QStringLiteral("当前任务")),
                      .source = source,
                      .target = AnswerTarget::chatAndOverlay,
                      .requiredContext = required,
                      .confidence = decision.confidence(),
                      .suggestedAction = QStringLiteral("answerInChat"),
                      .space = space,
                      .createdAt = clock().now()};
}

ContextPackage AssistantTurnContext::assemble(const QString& rawUserText, const TaskFrame& needFrame,
                                              const EnvironmentContext& environment, const AssistantSnapshot& snapshot,
                                              const QList<AssistantNote>& conversationNotes) const
{
    if (routing.assemble)
        return routing.assemble(rawUserText, needFrame, environment, snapshot, conversationNotes);
    // The frame and the snapshot are not consulted here; the notes go in complete and in the order
    // given.
    return ContextPackage {.recentConversation = conversationNotes,
                           .environment = environment,
                           .rawUserText = rawUserText,
                           .assembledAt = clock().now()};
}
