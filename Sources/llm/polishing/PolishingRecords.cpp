/*
 * Turns prompts, an endpoint and the reasoning settings into a chat/completions body, and reads a
 * reply sent as one JSON object back into records. The host and model checks feed
 * `reasoningEffort`, whose result goes into the request and also into the word `thinkingMode`
 * returns. `makeRequest` takes such a word but uses it only when there are no settings, and
 * `encode` then writes the fields that are set. The functions share no state.
 */
#include "llm/polishing/PolishingRecords.h"

#include "configuration/ServiceHosts.h"
#include "llm/client/LLMDecodingError.h"
#include "llm/client/LLMText.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>
#include <cmath>

namespace VoiceTranscriptPolishingService {

// Leaves the escaping to Qt: a JSON document's root here is an array or object, so the text goes
// in as the only element of an array and the brackets are cut off. The quotation marks stay in the
// result, so callers add none.
QString jsonStringLiteral(const QString& text)
{
    const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(array.mid(1, array.size() - 2));
}

// 1.0 to 1.2509 gives 250; a `to` earlier than `from` gives 0.
qint64 millisecondsBetween(double from, double to)
{
    return std::max<qint64>(0, qint64(std::trunc((to - from) * 1000.0)));
}

bool isOpenRouterEndpoint(const QUrl& endpoint)
{
    return endpoint.host().toLower() == QLatin1String(ServiceHosts::openRouterAPI);
}

bool isDeepSeekEndpoint(const QUrl& endpoint)
{
    return endpoint.host().toLower() == QLatin1String(ServiceHosts::deepSeekAPI);
}

namespace {

// Goes by the model name, so a DeepSeek model served by another host is recognised too.
bool isDeepSeekModel(const QString& model)
{
    return model.toLower().contains(QLatin1String("deepseek"));
}

// "low" and "max" pass through; any other effort, "medium" included, becomes "high".
QString deepSeekEffort(const QString& effort)
{
    if (effort == QLatin1String("low") || effort == QLatin1String("max"))
        return effort;
    return QStringLiteral("high");
}

} // namespace

// OpenRouter gets nothing here because `makeRequest` puts its effort in the "reasoning" object.
// Elsewhere a missing effort counts as "medium", which a DeepSeek host or model turns into "high".
std::optional<QString> reasoningEffort(const QUrl& endpoint, const QString& model,
                                       const std::optional<ZenuCloudReasoning>& settings)
{
    if (!settings || isOpenRouterEndpoint(endpoint))
        return std::nullopt;
    const QString effort = settings->effort.value_or(QStringLiteral("medium"));
    if (isDeepSeekEndpoint(endpoint)) {
        if (!settings->enabled)
            return std::nullopt;
        return deepSeekEffort(effort);
    }
    // Switched off, a DeepSeek model gets no effort and the "thinking" field of `makeRequest` says
    // "disabled"; other models get "none".
    if (!settings->enabled) {
        if (isDeepSeekModel(model))
            return std::nullopt;
        return QStringLiteral("none");
    }
    return isDeepSeekModel(model) ? deepSeekEffort(effort) : effort;
}

// Settings win over the scene. The switch is tested before the effort, since `reasoningEffort` can
// answer "none" where this word has to be "disabled".
QString thinkingMode(OpenAIRequestScene scene, const QUrl& endpoint, const QString& model,
                     const std::optional<ZenuCloudReasoning>& settings)
{
    if (settings) {
        if (!settings->enabled)
            return QStringLiteral("disabled");
        if (const auto effort = reasoningEffort(endpoint, model, settings))
            return *effort;
        // Reached for OpenRouter, where `reasoningEffort` returns nothing even with reasoning on.
        return settings->effort.value_or(QStringLiteral("medium"));
    }
    if (scene != OpenAIRequestScene::voiceTranscriptPolishing)
        return QStringLiteral("provider_default");
    const QString lowerModel = model.toLower();
    if (isDeepSeekEndpoint(endpoint) || (lowerModel.contains(QLatin1String("deepseek")) && lowerModel.contains(QLatin1String("flash")))
        || isOpenRouterEndpoint(endpoint))
        return QStringLiteral("disabled");
    return QStringLiteral("provider_default");
}

// The `thinkingMode` parameter hides the function of that name and matters only without settings,
// and then only as "disabled". With reasoning enabled and no effort set, a DeepSeek host gets
// thinking "enabled" and reasoning_effort "high".
PolishingRequest makeRequest(const QString& model, const QString& systemPrompt, const QString& userText, const QUrl& endpoint,
                             const std::optional<ZenuCloudReasoning>& settings, const QString& thinkingMode)
{
    PolishingRequest request;
    request.model = model;
    request.messages = {{QStringLiteral("system"), systemPrompt}, {QStringLiteral("user"), userText}};
    request.stream = true;
    // OpenRouter gets this object in either case; without settings it says enabled false.
    if (isOpenRouterEndpoint(endpoint))
        request.reasoning = settings ? PolishingReasoning{settings->enabled, settings->effort} : PolishingReasoning{false, std::nullopt};
    if (settings)
        request.thinking = PolishingThinking{settings->enabled ? QStringLiteral("enabled") : QStringLiteral("disabled")};
    else if (thinkingMode == QLatin1String("disabled"))
        request.thinking = PolishingThinking{QStringLiteral("disabled")};
    request.reasoningEffort = reasoningEffort(endpoint, model, settings);
    return request;
}

} // namespace VoiceTranscriptPolishingService

using VoiceTranscriptPolishingService::jsonStringLiteral;

// Built by hand because QJsonObject sorts its keys and would lose the documented order. Each
// optional field brings its own leading comma, which works because "stream" is always written
// before them. Text values must go through `jsonStringLiteral`, or a quotation mark in a prompt
// would break the body.
QByteArray PolishingRequest::encode() const
{
    QString json = QStringLiteral("{\"model\":") + jsonStringLiteral(model) + QStringLiteral(",\"messages\":[");
    for (qsizetype i = 0; i < messages.size(); ++i) {
        if (i > 0)
            json += QLatin1Char(',');
        json += QStringLiteral("{\"role\":") + jsonStringLiteral(messages[i].role) + QStringLiteral(",\"content\":")
                + jsonStringLiteral(messages[i].content) + QLatin1Char('}');
    }
    json += QStringLiteral("],\"stream\":") + (stream ? QStringLiteral("true") : QStringLiteral("false"));
    if (reasoning) {
        json += QStringLiteral(",\"reasoning\":{\"enabled\":") + (reasoning->enabled ? QStringLiteral("true") : QStringLiteral("false"));
        if (reasoning->effort)
            json += QStringLiteral(",\"effort\":") + jsonStringLiteral(*reasoning->effort);
        json += QLatin1Char('}');
    }
    if (thinking)
        json += QStringLiteral(",\"thinking\":{\"type\":") + jsonStringLiteral(thinking->type) + QLatin1Char('}');
    if (reasoningEffort)
        json += QStringLiteral(",\"reasoning_effort\":") + jsonStringLiteral(*reasoningEffort);
    json += QLatin1Char('}');
    return json.toUtf8();
}

// Each choice needs both strings, so one malformed choice fails the whole reply even when the
// first is well formed. An empty "choices" array decodes, and `text` is then empty.
PolishingResponse PolishingResponse::decode(const QByteArray& body)
{
    const QJsonObject object = LLMDecodingError::requireObject(LLMDecodingError::parse(body), QStringLiteral("the body"));
    PolishingResponse response;
    for (const QJsonValue& choiceValue : LLMDecodingError::requireArray(object, QStringLiteral("choices"), QStringLiteral("the body"))) {
        const QJsonObject choice = LLMDecodingError::requireObject(choiceValue, QStringLiteral("a choice"));
        const QJsonObject message = LLMDecodingError::requireObject(choice.value(QStringLiteral("message")), QStringLiteral("\"message\""));
        response.choices.append({LLMDecodingError::requireString(message, QStringLiteral("role"), QStringLiteral("\"message\"")),
                                 LLMDecodingError::requireString(message, QStringLiteral("content"), QStringLiteral("\"message\""))});
    }
    return response;
}

// The text is counted, not written out. Each `arg` call fills the lowest placeholder numbers left,
// so the calls must keep the order of the fields.
QString TranslationResult::diagnosticSummary() const
{
    return QStringLiteral("request=%1 mode=%2 responseMs=%3 firstDataMs=%4 firstEventMs=%5 ttftMs=%6 totalMs=%7 deltas=%8 "
                          "receivedBytes=%9 outputChars=%10")
        .arg(requestID, mode)
        .arg(responseStartMs)
        .arg(firstDataMs)
        .arg(firstEventMs ? QString::number(*firstEventMs) : QStringLiteral("nil"))
        .arg(timeToFirstTokenMs)
        .arg(totalMs)
        .arg(deltaCount)
        .arg(receivedBytes)
        .arg(LLMText::characterCount(text));
}
