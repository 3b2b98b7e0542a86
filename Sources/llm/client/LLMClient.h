#pragma once

#include "configuration/AppConfiguration.h"
#include "configuration/OpenAIRequestScene.h"
#include "llm/client/CancellationToken.h"
#include "llm/client/LLMAttempt.h"
#include "llm/client/LLMResponsesRequest.h"
#include "llm/client/LLMRetryPolicy.h"
#include "platform/Clock.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QNetworkAccessManager>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

// An earlier turn of a conversation handed to the text entry point.
struct LLMConversationMessage {
    QString role;
    QString content;
};

// What a run lends the client for its calls: the retry policy in force, the clock of
// back-off sleeps and timings, the jitter source, the run's cancellation and the shared
// network session.
struct LLMRuntime {
    LLMRetryPolicy retryPolicy;
    Clock* clock = &Clock::system();
    // A number in [0, 1] per back-off; empty draws a uniform random one.
    std::function<double()> jitterUnit;
    std::shared_ptr<CancellationToken> cancellation;
    // Plain and chat requests share it; null uses the process-wide one.
    QNetworkAccessManager* network = nullptr;

    double nextJitterUnit() const;
    QNetworkAccessManager& sharedNetwork() const;
    bool isCancelled() const { return cancellation && cancellation->isCancelled(); }
};

// One scene's service as resolved for a call: where to send, with which key, and the
// facts the request-begin line reports about where they came from.
struct LLMEndpoint {
    QString scene; // the scene's raw value
    QString apiKey;
    QUrl baseURL;
    std::optional<LLMResponsesReasoning> reasoning; // the scene's reasoning option on the wire
    bool sceneSpecificAPIKey = false;
    bool sceneSpecificBaseURL = false;
    bool cloudConfigured = false; // the cloud document in effect resolves the scene
    int configRevision = 0;
    // Display name of the service behind a URL, for log lines.
    std::function<QString(const QUrl&)> providerName;

    QString providerFor(const QUrl& url) const;
};

// A chat/completions call.
struct LLMChatCall {
    QString systemPrompt;
    QString userPrompt;
    QString model;
    double timeout = 60;
    std::optional<int> maxOutputTokens;
    bool streamingEnabled = false;
    QList<LLMConversationMessage> conversation;
    std::optional<QUuid> traceID;
    LLMDeltaHandler onDelta;
};

// What a caller hands the entry points: the configuration of its run (pinned cloud
// document included) and the runtime of its calls.
struct LLMCallContext {
    AppConfiguration configuration;
    LLMRuntime runtime;
    // The default gateway's free model, whose assistant requests go to chat/completions;
    // empty when there is none.
    QString gatewayFreeModel;
};

// A text request: system prompt, earlier turns and user prompt.
struct LLMTextRequest {
    QString systemPrompt;
    QString userPrompt;
    double timeout = 60;
    std::optional<QString> model; // absent: the scene's model
    std::optional<int> maxOutputTokens;
    bool streamingEnabled = false;
    QList<LLMConversationMessage> conversation;
    OpenAIRequestScene scene = OpenAIRequestScene::assistant;
    std::optional<QUuid> traceID;
    LLMDeltaHandler onDelta;
};

// A prepared Responses request.
struct LLMResponseCall {
    LLMResponsesRequest payload;
    double timeout = 60;
    bool streamingEnabled = false;
    OpenAIRequestScene scene = OpenAIRequestScene::assistant;
    std::optional<QUuid> traceID;
    LLMDeltaHandler onDelta;
};

// The model client: stateless operations over OpenAI-compatible services. Every
// operation runs in its caller's coroutine and returns the answer text.
class LLMClient {
public:
    // MARK: entry points

    static QCoro::Task<QString> textResponse(LLMCallContext context, LLMTextRequest request);
    // The scene's key and base URL; the scene's reasoning is added when the payload has none.
    static QCoro::Task<QString> response(LLMCallContext context, LLMResponseCall call);
    // The same with an explicit base URL and key; nothing is checked.
    static QCoro::Task<QString> response(LLMCallContext context, LLMResponseCall call, QUrl baseURL, QString apiKey);
    // The scene's reasoning option on the wire: the configured effort or "medium" when
    // enabled, "none" when disabled, absent when the scene sets none.
    static std::optional<LLMResponsesReasoning> reasoningPayload(const AppConfiguration& configuration, OpenAIRequestScene scene);
    // Whether a text request of this scene and model goes to chat/completions.
    static bool routesToChatCompletions(OpenAIRequestScene scene, const QString& model, const QString& gatewayFreeModel);
    // The endpoint of a scene with the given key and base URL, with the facts its logs report.
    static LLMEndpoint endpoint(const AppConfiguration& configuration, OpenAIRequestScene scene, QString apiKey, QUrl baseURL);

    // MARK: exchanges

    // Plain Responses request under the retry loop (mode "nonstream").
    static QCoro::Task<QString> completeResponse(LLMRuntime runtime, LLMEndpoint endpoint, LLMResponsesRequest payload,
                                                 double timeout, std::optional<QUuid> traceID);
    static QCoro::Task<QString> completeResponseAttempt(LLMRuntime runtime, LLMEndpoint endpoint, LLMResponsesRequest payload,
                                                        double timeout, std::optional<QUuid> traceID, int attempt,
                                                        int maximumAttempts);
    // Streamed Responses request under the retry loop (mode "stream").
    static QCoro::Task<QString> streamResponse(LLMRuntime runtime, LLMEndpoint endpoint, LLMResponsesRequest payload,
                                               double timeout, std::optional<QUuid> traceID, LLMDeltaHandler onDelta);
    static QCoro::Task<QString> streamResponseAttempt(LLMRuntime runtime, LLMEndpoint endpoint, LLMResponsesRequest payload,
                                                      double timeout, std::optional<QUuid> traceID, int attempt,
                                                      int maximumAttempts, LLMDeltaHandler onDelta);
    // chat/completions, plain or streamed, under the retry loop.
    static QCoro::Task<QString> chatCompletionResponse(LLMRuntime runtime, LLMEndpoint endpoint, LLMChatCall call);
    static QCoro::Task<QString> chatCompletionResponseAttempt(LLMRuntime runtime, LLMEndpoint endpoint, LLMChatCall call,
                                                              int attempt, int maximumAttempts);
    // Streamed Responses with the plain fall-back when the service cannot stream.
    static QCoro::Task<QString> streamedOrPlain(LLMRuntime runtime, LLMEndpoint endpoint, LLMResponsesRequest payload,
                                                double timeout, bool streamingEnabled, std::optional<QUuid> traceID,
                                                LLMDeltaHandler onDelta);

    // MARK: retry loop

    using AttemptOperation = std::function<QCoro::Task<QString>(int attempt, int maximumAttempts)>;
    static QCoro::Task<QString> performWithRetry(LLMRuntime runtime, QString mode, QString scene, QString model,
                                                 std::optional<QUuid> traceID, AttemptOperation operation);
    // The failure kind of an attempt's error; absent for errors that are never repeated.
    static std::optional<LLMRetryFailure> retryFailure(std::exception_ptr error);
    // The error callers see once the loop gives up.
    static std::exception_ptr normalizedTransportError(std::exception_ptr error);

    // MARK: logs and helpers

    static void logRequestStart(const LLMResponsesRequest& payload, const QString& mode, double timeout,
                                const LLMEndpoint& endpoint, const std::optional<QUuid>& traceID, const QUrl& url,
                                qsizetype bodyBytes, int attempt, int maximumAttempts);
    // `baseURL` with a path component appended; refuses plain http except to loopback,
    // because the request carries the key.
    static QUrl endpointURL(const QUrl& baseURL, const QString& component);
    // The JSON part of a model answer.
    static QString extractJSON(const QString& text);
};
