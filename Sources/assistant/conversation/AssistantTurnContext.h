#pragma once

#include "assistant/routing/AssistRoutingService.h"
#include "assistant/routing/ContextEngine.h"
#include "assistant/tools/ToolContext.h"
#include "model/assistant/AssistRoutingDecision.h"
#include "model/assistant/AssistantSnapshot.h"
#include "model/context/ContextPackage.h"
#include "model/context/EnvironmentContext.h"
#include "model/assistant/TaskFrame.h"
#include "platform/screen/ScreenshotBurst.h"

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>

class AssistantChatPanel;
class AIConversationRunCoordinator;
struct ReplyAgentServices;

// The waits and limits of one assistant turn, in one table so tests can shrink them.
struct AssistantTurnTimings {
    // The router's model answer.
    double routerAnswerTimeoutSeconds = 60;
    // The answer of an image turn.
    double imageAnswerTimeoutSeconds = 20;
    // The web step's search-plan answer; a fetch plan's answer waits the research policy's
    // time multiplied by the scale.
    double webSearchAnswerTimeoutSeconds = 35;
    double webResearchTimeoutScale = 1;
    // The scrolling burst that replaces a single automatic screenshot.
    ScreenCaptureRequest liveBurst {.mode = ScreenCaptureMode::automatic,
                                    .maxFrames = 12,
                                    .interCaptureDelayMs = 260,
                                    .stableFrameThreshold = 3,
                                    .initialActivityWindowMs = 4000,
                                    .inactivityTimeoutMs = 1500,
                                    .maxDurationMs = 12000,
                                    .stopOnInactivity = true};
    // The router's screen-capture tool: the request's own defaults in mode auto.
    ScreenCaptureRequest captureTool {.mode = ScreenCaptureMode::automatic};

    // Every time-out and burst duration multiplied by `factor`; the frame limits stay.
    AssistantTurnTimings scaled(double factor) const;
};

// What the environment capture is asked for.
struct EnvironmentCaptureRequest {
    QString wakeSource;
    // The application the request is about; none: the remembered target, else the front one.
    std::optional<RunningApplication> application;
    std::optional<AssistantIntent> recentIntent;
    std::optional<QString> screenshotPath;
    bool includeClipboard = false;
    bool includeFocusedContext = true;
};

// The routing services a turn asks: what the user was looking at, whether the request
// needs the screen, the web or a reply draft, its need frame and its context package. The
// context engine, the routing service and need understanding answer unless a function
// below stands in for them (tests script them).
struct AssistantRoutingServices {
    // Where environment captures read; none: the request's own facts only.
    std::optional<ContextEngineServices> contextEngine;
    // Stands in for the decision service behind the routing service.
    AssistRemoteDecision remoteDecision;

    std::function<QCoro::Task<EnvironmentContext>(EnvironmentCaptureRequest)> captureEnvironment;
    std::function<QCoro::Task<AssistRoutingDecision>(QString text, EnvironmentContext environment,
                                                     QList<AssistantNote> recentConversation)>
        decideRouting;
    std::function<TaskFrame(QString rawText, EnvironmentContext environment, AssistRoutingDecision routing,
                            ContentSource source, AssistantSpace space)>
        assistFrame;
    std::function<ContextPackage(QString rawUserText, TaskFrame needFrame, EnvironmentContext environment,
                                 AssistantSnapshot snapshot, QList<AssistantNote> conversationNotes)>
        assemble;
};

// What one assistant turn carries down its calls: the model client's context (the pinned
// cloud configuration among it) and the tools', the routing services, the chat panel and
// the run coordinator, the folders and the time table. Copied into every coroutine; the
// pointers outlive every turn.
struct AssistantTurnContext {
    ToolContext tools;
    AssistantRoutingServices routing;
    AssistantChatPanel* panel = nullptr;
    AIConversationRunCoordinator* coordinator = nullptr;
    // Reply drafts into chat applications; none: a reply request is answered like any image turn.
    std::shared_ptr<ReplyAgentServices> reply;
    // Where conversation images are kept, and where request copies are prepared.
    QString screenshotFolder;
    QString temporaryRoot;
    AssistantTurnTimings timings;

    const AppConfiguration& configuration() const { return tools.llm.configuration; }
    Clock& clock() const { return tools.clock(); }
    bool isPinned() const { return tools.llm.configuration.context().isPinned(); }
    // This context with the configuration pinned for a run (an existing pin is kept).
    AssistantTurnContext pinned() const;

    // The routing services, or the stand-ins installed in `routing`.
    QCoro::Task<EnvironmentContext> captureEnvironment(EnvironmentCaptureRequest request) const;
    QCoro::Task<AssistRoutingDecision> decideRouting(QString text, EnvironmentContext environment,
                                                     QList<AssistantNote> recentConversation) const;
    TaskFrame assistFrame(const QString& rawText, const EnvironmentContext& environment,
                          const AssistRoutingDecision& routing, ContentSource source, AssistantSpace space) const;
    ContextPackage assemble(const QString& rawUserText, const TaskFrame& needFrame, const EnvironmentContext& environment,
                            const AssistantSnapshot& snapshot, const QList<AssistantNote>& conversationNotes) const;
};
