/*
 * Turns a text request or a ready-made payload into one model call. textResponse() and the
 * two-argument response() first check the scene's key and configuration, so a bad setup throws
 * before a request is sent. The key, base URL, reasoning and cloud details are then gathered in an
 * LLMEndpoint, which goes to the chat-completions path or the Responses path. The four-argument
 * response() does no such check, because its caller supplies the key and URL.
 */
#include "llm/client/LLMClient.h"

#include "configuration/ConfigurationText.h"
#include "diagnostics/AppLogger.h"
#include "llm/client/LLMClientError.h"

#include <QDir>

namespace {

// Shortens the home folder to "~" in the path that the error text shows: with home /home/me,
// "/home/me/app/openai-api-key.txt" becomes "~/app/openai-api-key.txt".
LLMClientError missingKey(const AppConfiguration& configuration)
{
    QString path = configuration.applicationSupportFolder() + QStringLiteral("/openai-api-key.txt");
    const QString home = QDir::homePath();
    // The added slash keeps a sibling such as /home/media from matching the home /home/me. The cut
    // below starts at home.size(), so the slash itself stays in the path.
    if (path.startsWith(home + QLatin1Char('/')))
        path = QStringLiteral("~") + path.mid(home.size());
    return LLMClientError::missingAPIKey(configuration.requiresAccountBackend(), path);
}

// The key of the scene, or the error when there is none or the configuration does not fit.
QString checkedKey(const AppConfiguration& configuration, OpenAIRequestScene scene, const QString& model)
{
    const auto key = ConfigurationText::usableCredential(configuration.openAIAPIKey(scene));
    if (!key)
        throw missingKey(configuration);
    // Tested after the key, so a scene with neither a key nor a fitting model reports the missing
    // key. The log gets a fixed reason only; the issue text travels in the exception.
    if (const auto issue = configuration.openAIConfigurationIssue(scene, model)) {
        ORVANE_LOG(QStringLiteral("llm request rejected scene=") + toString(scene) + QStringLiteral(" reason=configurationMismatch"));
        throw LLMClientError::requestFailed(*issue);
    }
    return *key;
}

LLMResponsesInput textInput(const QString& role, const QString& text)
{
    return {role, {{QStringLiteral("input_text"), text, std::nullopt}}};
}

} // namespace

// No option gives no reasoning setting at all, a disabled option gives an explicit "none", and an
// enabled one without an effort gives "medium". Callers must keep the first two cases apart.
std::optional<LLMResponsesReasoning> LLMClient::reasoningPayload(const AppConfiguration& configuration, OpenAIRequestScene scene)
{
    const auto option = configuration.reasoning(scene);
    if (!option)
        return std::nullopt;
    if (!option->enabled)
        return LLMResponsesReasoning{QStringLiteral("none")};
    return LLMResponsesReasoning{option->effort.value_or(QStringLiteral("medium"))};
}

bool LLMClient::routesToChatCompletions(OpenAIRequestScene scene, const QString& model, const QString& gatewayFreeModel)
{
    // The assistant scene needs an exact match. The emptiness test stops an empty model name from
    // matching a free model that is not set.
    if (scene == OpenAIRequestScene::assistant)
        return !gatewayFreeModel.isEmpty() && model == gatewayFreeModel;
    // Matches by prefix or suffix, case-sensitively: "perplexity/x" and "x:online" go to chat
    // completions, "x:online-2" does not.
    if (scene == OpenAIRequestScene::webSearch)
        return model.startsWith(QLatin1String("perplexity/")) || model.endsWith(QLatin1String(":online"));
    return false;
}

LLMEndpoint LLMClient::endpoint(const AppConfiguration& configuration, OpenAIRequestScene scene, QString apiKey, QUrl baseURL)
{
    LLMEndpoint result;
    result.scene = toString(scene);
    result.apiKey = std::move(apiKey);
    result.baseURL = std::move(baseURL);
    result.reasoning = reasoningPayload(configuration, scene);
    result.sceneSpecificAPIKey = configuration.hasSceneSpecificOpenAIAPIKey(scene);
    result.sceneSpecificBaseURL = configuration.hasSceneSpecificOpenAIBaseURL(scene);
    // Uses result.scene, so the scene name must be set before this point. Without a snapshot,
    // cloudConfigured and configRevision keep the values a new LLMEndpoint has.
    if (const auto snapshot = configuration.context().snapshot()) {
        result.cloudConfigured = snapshot->resolved(result.scene).has_value();
        result.configRevision = int(snapshot->revision);
    }
    result.providerName = [](const QUrl& url) { return AppConfiguration::providerName(url); };
    return result;
}

QCoro::Task<QString> LLMClient::textResponse(LLMCallContext context, LLMTextRequest request)
{
    const AppConfiguration& configuration = context.configuration;
    const OpenAIRequestScene scene = request.scene;
    // The request's model wins over the scene's configured one. The same resolved name is then
    // used for the check, the routing and the payload.
    const QString model = request.model.value_or(configuration.openAIModel(scene));
    const QString apiKey = checkedKey(configuration, scene, model);
    const LLMEndpoint target = endpoint(configuration, scene, apiKey, configuration.openAIBaseURL(scene));

    if (routesToChatCompletions(scene, model, context.gatewayFreeModel)) {
        LLMChatCall call;
        call.systemPrompt = request.systemPrompt;
        call.userPrompt = request.userPrompt;
        call.model = model;
        call.timeout = request.timeout;
        call.maxOutputTokens = request.maxOutputTokens;
        call.streamingEnabled = request.streamingEnabled;
        call.conversation = request.conversation;
        call.traceID = request.traceID;
        call.onDelta = request.onDelta;
        QString answer = co_await chatCompletionResponse(context.runtime, target, call);
        co_return answer;
    }

    // Order matters to the model: system prompt first, then the earlier turns as given, and the
    // new user prompt last.
    QList<LLMResponsesInput> input;
    input.append(textInput(QStringLiteral("system"), request.systemPrompt));
    for (const auto& turn : request.conversation)
        input.append(textInput(turn.role, turn.content));
    input.append(textInput(QStringLiteral("user"), request.userPrompt));
    // The stream flag is either true or absent, never an explicit false.
    const LLMResponsesRequest payload{model,
                                      input,
                                      request.maxOutputTokens,
                                      request.streamingEnabled ? std::optional<bool>(true) : std::nullopt,
                                      std::nullopt,
                                      std::nullopt,
                                      target.reasoning};
    QString answer = co_await streamedOrPlain(context.runtime, target, payload, request.timeout, request.streamingEnabled,
                                              request.traceID, request.onDelta);
    co_return answer;
}

// Takes the key and base URL from the scene's configuration, checks them against the payload's own
// model, and leaves the sending to the overload below.
QCoro::Task<QString> LLMClient::response(LLMCallContext context, LLMResponseCall call)
{
    const AppConfiguration& configuration = context.configuration;
    const QString apiKey = checkedKey(configuration, call.scene, call.payload.model);
    const QUrl baseURL = configuration.openAIBaseURL(call.scene);
    QString answer = co_await response(context, call, baseURL, apiKey);
    co_return answer;
}

// The key and URL are used as given, while reasoning and the cloud details still come from the
// configuration of the scene.
QCoro::Task<QString> LLMClient::response(LLMCallContext context, LLMResponseCall call, QUrl baseURL, QString apiKey)
{
    const LLMEndpoint target = endpoint(context.configuration, call.scene, apiKey, baseURL);
    const LLMResponsesRequest payload = call.payload.withReasoningIfMissing(target.reasoning);
    QString answer = co_await streamedOrPlain(context.runtime, target, payload, call.timeout, call.streamingEnabled, call.traceID,
                                              call.onDelta);
    co_return answer;
}
