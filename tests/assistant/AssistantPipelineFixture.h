/*
 * Runs the assistant's turn pipeline for tests against simulated parts: a loopback HTTP peer
 * answers the model requests, a recording panel keeps the calls made on it, and a simulated clock
 * gives the time. A test sets the routing, the frame change or the screen it wants, queues a reply
 * on the server and calls submit, which builds a new context from the fixture's present state and
 * waits for the turn to end. The outcome is then read from the store, the panel and the server,
 * which successive turns of one fixture share.
 */
#pragma once

#include "assistant/turns/AIChatConversationService.h"
#include "assistant/turns/AIConversationRunCoordinator.h"
#include "assistant/conversation/AssistantChatPanel.h"
#include "assistant/conversation/AssistantTurnContext.h"
#include "assistant/routing/NeedUnderstandingService.h"
#include "configuration/ZenuCloudSnapshotStore.h"
#include "diagnostics/DiagnosticLogging.h"
#include "platform/PrivateFiles.h"
#include "platform/simulated/SimulatedClock.h"
#include "screen/ScreenCaptureTestSupport.h"
#include "store/AssistantStore.h"
#include "support/AwaitTask.h"
#include "support/LoopbackHttpServer.h"

#include <QBuffer>
#include <QJsonArray>
#include <QJsonDocument>

#include <memory>

namespace pipeline {

inline QByteArray deltaEvent(const QString& text)
{
    // Compact output has no line break, so the whole event fits on one data line of an event
    // stream; quotes and newlines inside the text are escaped by the JSON writer.
    return QJsonDocument(QJsonObject {{"type", "response.output_text.delta"}, {"delta", text}}).toJson(QJsonDocument::Compact);
}

// The output list is empty, so the answer text can only come from the deltas sent before this
// event.
inline const QByteArray completedEvent = R"({"type":"response.completed","response":{"status":"completed","output":[]}})";

// A streamed Responses answer in the given pieces.
inline LoopbackHttpReply streamedAnswer(const QStringList& pieces)
{
    QList<QByteArray> events;
    for (const QString& piece : pieces)
        events.append(deltaEvent(piece));
    // The completed event must come last: two pieces give three events, and an empty list of
    // pieces gives this one alone.
    events.append(completedEvent);
    return LoopbackHttpReply::sse(events);
}

// A plain (not streamed) Responses answer.
inline LoopbackHttpReply plainAnswer(const QString& text)
{
    return LoopbackHttpReply::json(
        200, {{"status", "completed"},
              {"output", QJsonArray {QJsonObject {{"type", "message"},
                                                  {"content", QJsonArray {QJsonObject {{"type", "output_text"}, {"text", text}}}}}}}});
}

// Soft noise of its own per seed: a PNG that a JPEG copy makes smaller.
inline QByteArray pngBytes(int width, int height, int seed)
{
    QImage image(width, height, QImage::Format_RGB32);
    // Unsigned arithmetic wraps, so any seed is fine, and the same seed and size always give the
    // same pixels; seed 0 starts from state 1.
    quint32 state = quint32(seed) * 2654435761u + 1;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            state = state * 1664525u + 1013904223u;
            // The top four bits give a noise of 0 to 15 for red and green. Blue has no noise but
            // carries the seed: the pixel at (0, 0) has blue 3 for seed 3, so pictures of nearby
            // seeds differ.
            const int noise = int(state >> 28);
            image.setPixel(x, y, qRgb((x + noise) % 256, (y * 2 + noise) % 256, (x + y + seed) % 256));
        }
    QByteArray bytes;
    // The buffer writes straight into the byte array, which is declared first and so outlives it.
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

template <typename T>
QCoro::Task<T> ready(T value)
{
    // Finishes without suspending, so a fixed value can stand where a hook has to return a task.
    co_return value;
}

// The pipeline on the simulated platform: a temporary store, a loopback Responses peer,
// a scripted clock, a recording panel, scripted routing and time-outs a hundredth long.
struct PipelineFixture {
    // Comes first because the initializer of screenService already uses its services. Members are
    // destroyed in reverse order, so the coordinator and the store go before the panel and the
    // platform.
    SimulatedCapture capture;
    ZenuCloudSnapshotStore cloud;
    LoopbackHttpServer server;
    RecordingAssistantChatPanel panel;
    std::shared_ptr<ScreenCaptureService> screenService = std::make_shared<ScreenCaptureService>(capture.root.services());
    std::unique_ptr<AssistantStore> store;
    std::unique_ptr<AIConversationRunCoordinator> coordinator;
    // What the routing answers; the text-only answer unless a test changes it.
    AssistRoutingDecision routing {false, false, false, 0.8, QStringLiteral("vek"), {}};
    // The base for captured environments; the hook in context() copies it, so a capture never
    // changes it.
    EnvironmentContext environment {.frontmostAppName = QStringLiteral("Notes"), .processIdentifier = 4242};
    QList<EnvironmentCaptureRequest> environmentRequests;
    QList<QList<AssistantNote>> routingConversations;
    // Changes the frames the routing services make.
    std::function<void(TaskFrame&)> adjustFrame;

    PipelineFixture()
    {
        // Has to precede remakeStore(), since a store takes the logging switch as it stands when
        // the store is made.
        DiagnosticLogging::setEnabled(false);
        clock().setNow(QDateTime(QDate(2025, 6, 2), QTime(9, 0), Qt::UTC));
        writeSetting("openai-api-key.txt", "sk-local");
        // Points the model client at the loopback peer, so the requests turn up in
        // server.requests().
        writeSetting("openai-base-url.txt", server.baseUrl() + "/v1");
        writeSetting("openai-model-assistant.txt", "gpt-answer");
        // Frame and pixel size are equal, so one point is one pixel, and the pointer set below
        // lies inside this only display.
        const ShareableDisplay display {.displayID = 1, .frame = QRectF(0, 0, 320, 240), .pixelSize = QSize(320, 240)};
        capture.screen->setContent({.windows = {}, .displays = {display}});
        capture.screen->setPointer(QPointF(10, 10));
        remakeStore();
        coordinator = std::make_unique<AIConversationRunCoordinator>(panel, clock());
    }
    // The switch is static and outlives the fixture, so a test that turned logging on must not
    // pass it to the next one.
    ~PipelineFixture() { DiagnosticLogging::setEnabled(false); }

    // A store that reads the logging switch as it is now.
    void remakeStore()
    {
        // Destroys the old store before a new one opens the same file. Pointers taken from the
        // store earlier dangle after this.
        store.reset();
        AssistantStore::Collaborators collaborators;
        collaborators.platform = capture.root.services();
        store = std::make_unique<AssistantStore>(std::move(collaborators), capture.root.orvaneFolder() + "/store.json");
    }

    // The cast is unchecked; it holds because the services come from the simulated platform.
    SimulatedClock& clock() { return static_cast<SimulatedClock&>(*capture.root.services().clock); }
    void writeSetting(const QString& file, const QString& value)
    {
        PrivateFiles::ensureFolder(capture.root.orvaneFolder());
        PrivateFiles::writeAtomically(capture.root.orvaneFolder() + QLatin1Char('/') + file, value.toUtf8());
    }
    QString folder(const QString& name) const
    {
        // The name may be a nested path such as "inbox/sub.png"; the folder is created even though
        // the method is const.
        const QString path = capture.root.filePath(name);
        PrivateFiles::ensureFolder(path);
        return path;
    }
    // A PNG file of its own content in the test's "inbox" folder.
    QUrl image(const QString& name, int seed, int width = 400, int height = 300)
    {
        const QString path = folder("inbox") + QLatin1Char('/') + name;
        PrivateFiles::writeAtomically(path, pngBytes(width, height, seed));
        return QUrl::fromLocalFile(path);
    }
    QUrl bytesFile(const QString& name, const QByteArray& bytes)
    {
        // The bytes are written as given, whatever the name's ending, so a test can make empty,
        // huge or non-picture files.
        const QString path = folder("inbox") + QLatin1Char('/') + name;
        PrivateFiles::writeAtomically(path, bytes);
        return QUrl::fromLocalFile(path);
    }

    // The context points back into the fixture, so the fixture must outlive it and any task begun
    // with it.
    AssistantTurnContext context()
    {
        AssistantTurnContext c {
            .tools = ToolContext {LLMCallContext {AppConfiguration(capture.root.services(), ZenuConfigurationContext(cloud)), {}, {}}}};
        c.tools.llm.runtime.clock = &clock();
        c.tools.llm.runtime.retryPolicy = LLMRetryPolicy(1, 0, 0);
        c.tools.screenCapture = screenService;
        c.panel = &panel;
        c.coordinator = coordinator.get();
        c.screenshotFolder = screenService->screenshotStorageFolder();
        c.temporaryRoot = folder("tmp");
        // Lets a test with a silent peer reach its deadline soon, in real time.
        c.timings = AssistantTurnTimings {}.scaled(0.01);
        c.routing.captureEnvironment = [this](EnvironmentCaptureRequest request) {
            environmentRequests.append(request);
            // Works on a copy: the request's own values are laid over the base, and clipboard text
            // is added only when the request asks for it.
            EnvironmentContext result = environment;
            result.wakeSource = request.wakeSource;
            result.recentIntent = request.recentIntent;
            result.screenshotPath = request.screenshotPath;
            if (request.includeClipboard)
                result.clipboardPreview = QStringLiteral("剪贴板里的内容");
            return ready(result);
        };
        // Ignores the text and the environment. It reads the routing member when called, so a
        // change between two submits takes effect.
        c.routing.decideRouting = [this](QString, EnvironmentContext, QList<AssistantNote> notes) {
            routingConversations.append(notes);
            return ready(routing);
        };
        // Tested while the context is built, so adjustFrame must be set before submit() or
        // context(); if it is empty, the hook keeps its default.
        if (adjustFrame)
            c.routing.assistFrame = [this](QString rawText, EnvironmentContext environment, AssistRoutingDecision decision,
                                           ContentSource source, AssistantSpace space) {
                // Builds the real frame first and then edits it, so a test changes only the fields
                // it names.
                TaskFrame frame = NeedUnderstandingService::assistFrame(rawText, environment, decision, source, space);
                adjustFrame(frame);
                return frame;
            };
        return c;
    }

    std::optional<AssistantExecutionResult> submit(AssistantSubmission submission)
    {
        // Blocks until the turn has ended, so its results can be checked right after. An empty
        // optional means that the turn gave no result, as with a blank prompt.
        return awaitValue(AIChatConversationService::submit(context(), *store, std::move(submission)));
    }

    // The notes of the timeline, oldest first.
    QList<AssistantNote> notes() const { return store->snapshot().notes; }
    // The JSON bodies the peer received.
    QList<QJsonObject> requestBodies() const
    {
        QList<QJsonObject> bodies;
        for (const LoopbackHttpRequest& request : server.requests())
            bodies.append(request.json());
        return bodies;
    }
};

} // namespace pipeline
