/*
 * Asks a language model which terms in a user's correction of a transcript deserve a place in the
 * dictionary review list. extractCandidates checks the configuration, sends buildUserPrompt's text
 * with the system prompt, and decodes the reply in two layers: the service's envelope, then the
 * JSON the model wrote inside it. The decoding helpers signal a mismatch by throwing
 * DecodingFailure, which extractCandidates logs and turns into an LLMClientError. Every failure
 * after the begin line is logged once and then rethrown.
 */
#include "llm/polishing/DictionaryReviewExtractionService.h"

#include "configuration/L10n.h"
#include "configuration/PromptLibrary.h"
#include "diagnostics/AppLogger.h"
#include "llm/client/LLMClientError.h"
#include "llm/client/LLMDecodingError.h"
#include "llm/client/LLMErrorResponse.h"
#include "llm/client/LLMHttpTransfer.h"
#include "llm/client/LLMResponsesResponse.h"
#include "llm/client/LLMText.h"
#include "llm/polishing/PolishingRecords.h"
#include "llm/polishing/PolishingSession.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace DictionaryReviewExtractionService {

namespace {

// Shared by the key, the configuration check, the reasoning settings and the base URL, so that all
// four are looked up for the same scene.
constexpr auto scene = OpenAIRequestScene::dictionaryReview;

// Where a body stopped fitting its record: "kind=<kind> path=<path>".
struct DecodingFailure {
    // Thrown by value and not derived from std::exception, so a handler for std::exception would
    // miss it; callers have to catch this type by name.
    QString kind;
    QStringList path;

    QString summary() const
    {
        return QStringLiteral("kind=") + kind + QStringLiteral(" path=")
               + (path.isEmpty() ? QStringLiteral("$") : path.join(QLatin1Char('.')));
    }
};

// Reads a required or optional member, throwing the failure that names it.
QJsonValue member(const QJsonObject& object, const QString& key, QStringList path, bool required)
{
    // An absent key reads as undefined and an explicit null as null, which is how the two failures
    // are told apart. With `required` false, both come back to the caller, which has to test for
    // them.
    const QJsonValue value = object.value(key);
    path.append(key);
    if (value.isUndefined() && required)
        throw DecodingFailure{QStringLiteral("keyNotFound"), path};
    if (value.isNull() && required)
        throw DecodingFailure{QStringLiteral("valueNotFound"), path};
    return value;
}

QString requiredString(const QJsonObject& object, const QString& key, const QStringList& path)
{
    const QJsonValue value = member(object, key, path, true);
    // Numbers and booleans are refused rather than converted, and the path is extended with the
    // key because member only extended its own copy.
    if (!value.isString())
        throw DecodingFailure{QStringLiteral("typeMismatch"), path + QStringList{key}};
    return value.toString();
}

std::optional<QString> optionalString(const QJsonObject& object, const QString& key, const QStringList& path)
{
    const QJsonValue value = member(object, key, path, false);
    // Absent and null mean the same here, but a value of another type still throws: a reason of 5
    // fails instead of being dropped.
    if (value.isUndefined() || value.isNull())
        return std::nullopt;
    if (!value.isString())
        throw DecodingFailure{QStringLiteral("typeMismatch"), path + QStringList{key}};
    return value.toString();
}

QJsonObject rootObject(const QByteArray& bytes)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    // An empty body is not valid JSON and ends here too. Root failures carry an empty path, which
    // the summary prints as "$".
    if (error.error != QJsonParseError::NoError)
        throw DecodingFailure{QStringLiteral("dataCorrupted"), {}};
    if (!document.isObject())
        throw DecodingFailure{QStringLiteral("typeMismatch"), {}};
    return document.object();
}

LLMResponsesResponse decodeEnvelope(const QByteArray& body)
{
    const QJsonObject object = rootObject(body);
    // Checked before the record's own decoder runs, so that a missing, null or wrongly typed
    // "output" gets its own kind of failure.
    const QJsonValue output = member(object, QStringLiteral("output"), {}, true);
    if (!output.isArray())
        throw DecodingFailure{QStringLiteral("typeMismatch"), {QStringLiteral("output")}};
    try {
        return LLMResponsesResponse::fromJson(object);
    } catch (const LLMDecodingError&) {
        // The decoder's own detail is not passed on: whichever element it rejected, the failure
        // names "output" as a whole.
        throw DecodingFailure{QStringLiteral("typeMismatch"), {QStringLiteral("output")}};
    }
}

DictionaryReviewExtractionResult decodeModelOutput(const QString& json)
{
    // Decoding is all or nothing: one malformed candidate rejects the whole answer, including the
    // candidates already read. A second candidate without its name fails with "kind=keyNotFound
    // path=candidates.Index 1.canonical".
    const QJsonObject object = rootObject(json.toUtf8());
    DictionaryReviewExtractionResult result;
    const QJsonValue shouldReview = member(object, QStringLiteral("should_review"), {}, true);
    if (!shouldReview.isBool())
        throw DecodingFailure{QStringLiteral("typeMismatch"), {QStringLiteral("should_review")}};
    result.shouldReview = shouldReview.toBool();
    result.ignoredReason = optionalString(object, QStringLiteral("ignored_reason"), {});
    // Required even when should_review is false; an empty array is accepted.
    const QJsonValue candidates = member(object, QStringLiteral("candidates"), {}, true);
    if (!candidates.isArray())
        throw DecodingFailure{QStringLiteral("typeMismatch"), {QStringLiteral("candidates")}};
    const QJsonArray list = candidates.toArray();
    for (qsizetype i = 0; i < list.size(); ++i) {
        // The index in the path is zero-based and is passed down to the helpers, so a failure
        // names the candidate as well as the member.
        const QStringList path{QStringLiteral("candidates"), QStringLiteral("Index %1").arg(i)};
        if (!list[i].isObject())
            throw DecodingFailure{QStringLiteral("typeMismatch"), path};
        const QJsonObject candidate = list[i].toObject();
        DictionaryReviewCandidate decoded;
        decoded.canonical = requiredString(candidate, QStringLiteral("canonical"), path);
        const QJsonValue aliases = member(candidate, QStringLiteral("aliases"), path, true);
        if (!aliases.isArray())
            throw DecodingFailure{QStringLiteral("typeMismatch"), path + QStringList{QStringLiteral("aliases")}};
        const QJsonArray aliasList = aliases.toArray();
        for (qsizetype j = 0; j < aliasList.size(); ++j) {
            // An empty alias list passes, but a null or a number inside it fails the answer.
            if (!aliasList[j].isString())
                throw DecodingFailure{QStringLiteral("typeMismatch"),
                                      path + QStringList{QStringLiteral("aliases"), QStringLiteral("Index %1").arg(j)}};
            decoded.aliases.append(aliasList[j].toString());
        }
        const QJsonValue confidence = candidate.value(QStringLiteral("confidence"));
        // Absent or null leaves the record's default in place. A number is stored as received,
        // with no range applied here.
        if (!confidence.isUndefined() && !confidence.isNull()) {
            if (!confidence.isDouble())
                throw DecodingFailure{QStringLiteral("typeMismatch"), path + QStringList{QStringLiteral("confidence")}};
            decoded.confidence = confidence.toDouble();
        }
        decoded.reason = optionalString(candidate, QStringLiteral("reason"), path);
        result.candidates.append(decoded);
    }
    return result;
}

QString clampedOrNil(const std::optional<QString>& text, int max)
{
    // The word "nil" fills an empty section, so the prompt keeps all its headings whatever the app
    // supplied.
    return clamp(text, max).value_or(QStringLiteral("nil"));
}

LLMClientError missingKey(const AppConfiguration& configuration)
{
    QString path = configuration.applicationSupportFolder() + QStringLiteral("/openai-api-key.txt");
    const QString home = QDir::homePath();
    // The slash is part of the comparison so that only whole folder names match: with home
    // /home/ann, a path under /home/anna stays as it is, while /home/ann/x becomes ~/x.
    if (path.startsWith(home + QLatin1Char('/')))
        path = QStringLiteral("~") + path.mid(home.size());
    return LLMClientError::missingAPIKey(configuration.requiresAccountBackend(), path);
}

} // namespace

std::optional<QString> clamp(const std::optional<QString>& text, int max)
{
    if (!text)
        return std::nullopt;
    // Trimming comes before both tests, so text of nothing but whitespace counts as absent and
    // outer spaces do not use up the limit.
    const QString trimmed = LLMText::trimmed(*text);
    if (trimmed.isEmpty())
        return std::nullopt;
    if (LLMText::characterCount(trimmed) <= max)
        return trimmed;
    // The dots come on top of `max`: a limit of 220 can yield 223 characters.
    return LLMText::leadingCharacters(trimmed, max) + QStringLiteral("...");
}

QString buildUserPrompt(const DictionaryReviewExtractionContext& correction)
{
    QStringList timeline;
    // States are numbered from 1 in the order given. The number is filled in before the label and
    // text are appended, so a "%1" in the user's words is left alone.
    for (qsizetype i = 0; i < correction.textStates.size(); ++i)
        timeline.append(QStringLiteral("%1. ").arg(i + 1) + correction.textStates[i].label + QStringLiteral("：")
                        + clampedOrNil(correction.textStates[i].text, 220));
    // Each section has its own limit, from 80 characters for the app name to 900 for each full
    // text, which keeps a long document from swelling the request. The number of timeline states
    // is not limited here. The headings are what tells the model which text is which, so a change
    // to them has to agree with the system prompt.
    return QStringLiteral("请根据这次用户修改语音转录文字的多状态样本，提取值得加入词典审核列表的候选词条。\n\nApp:\n")
           + clampedOrNil(correction.frontmostAppName, 80) + QStringLiteral("\n\nWindow:\n") + clampedOrNil(correction.windowTitle, 140)
           + QStringLiteral("\n\n语音转录原文:\n") + clampedOrNil(correction.asrOriginalText, 220) + QStringLiteral("\n\n局部改前片段:\n")
           + clampedOrNil(correction.originalFragment, 120) + QStringLiteral("\n\n局部改后片段:\n")
           + clampedOrNil(correction.correctedFragment, 120) + QStringLiteral("\n\n完整改前文本:\n")
           + clampedOrNil(correction.fullOriginalText, 900) + QStringLiteral("\n\n完整改后文本:\n")
           + clampedOrNil(correction.fullCorrectedText, 900) + QStringLiteral("\n\n文本状态时间线:\n")
           + (timeline.isEmpty() ? QStringLiteral("无") : timeline.join(QLatin1Char('\n')))
           + QStringLiteral("\n\n补充说明：\n- 改前文字是语音转录结果\n- 后面的文本状态里可能混有输入法中间态\n- 请判断哪个状态才是真正稳定的最终写法");
}

QCoro::Task<DictionaryReviewExtractionResult> extractCandidates(LLMCallContext context, DictionaryReviewExtractionContext correction,
                                                                double timeout)
{
    // One cloud document for model, key and base URL.
    context.configuration = context.configuration.withSnapshot();
    // Refers to the coroutine's own context, which lives until the coroutine ends, so it may be
    // used after a co_await.
    const AppConfiguration& configuration = context.configuration;
    const QString model = configuration.dictionaryReviewModel();
    // Key and configuration are checked before anything is built, so these two failures come
    // without a begin line in the log.
    const std::optional<QString> apiKey = configuration.openAIAPIKey(scene);
    if (!apiKey)
        throw missingKey(configuration);
    if (const auto issue = configuration.openAIConfigurationIssue(scene, model))
        throw LLMClientError::requestFailed(*issue);

    LLMResponsesRequest payload;
    payload.model = model;
    payload.input = {
        {QStringLiteral("system"),
         {{QStringLiteral("input_text"), PromptLibrary::text(PromptLibrary::Key::dictionaryReviewSystem, configuration), std::nullopt}}},
        {QStringLiteral("user"), {{QStringLiteral("input_text"), buildUserPrompt(correction), std::nullopt}}},
    };
    payload.reasoning = LLMClient::reasoningPayload(configuration, scene);
    const QUrl url = LLMClient::endpointURL(configuration.openAIBaseURL(scene), QStringLiteral("responses"));
    const QByteArray body = payload.encoded();

    QNetworkRequest request = LLMHttpTransfer::makeRequest(url);
    request.setRawHeader("Authorization", "Bearer " + apiKey->toUtf8());
    request.setRawHeader("Content-Type", "application/json");

    Clock& clock = *context.runtime.clock;
    const double startedAt = clock.uptime();
    // Goes into the begin line and both end lines so they can be matched. It carries the host
    // rather than the full URL, and never the key.
    const QString identity = QStringLiteral("scene=dictionaryReview mode=nonstream provider=") + AppConfiguration::providerName(url)
                             + QStringLiteral(" host=") + (url.host().isEmpty() ? QStringLiteral("nil") : url.host())
                             + QStringLiteral(" model=") + model;
    // The clock is captured by reference and the start by value; both outlive the lambda, which is
    // only called within this coroutine.
    const auto elapsed = [&clock, startedAt] { return VoiceTranscriptPolishingService::millisecondsBetween(startedAt, clock.uptime()); };
    ORVANE_LOG(QStringLiteral("llm request begin ") + identity
               + QStringLiteral(" timeoutSec=%1 bodyBytes=%2").arg(qint64(std::max(timeout, 0.0))).arg(body.size()));

    // Holds whatever was thrown until the try block has been left. By then the transfer is
    // destroyed, and one place logs the failure for all causes.
    std::exception_ptr failure;
    DictionaryReviewExtractionResult result;
    try {
        // The one timeout serves as both of the transfer's limits.
        const auto limit = LLMHttpTransfer::timeoutFromSeconds(timeout);
        LLMHttpTransfer transfer(PolishingSession::network(context.runtime.network), request, body, {limit, limit},
                                 context.runtime.cancellation);
        co_await transfer.waitForHead();
        // The body is read before the status is judged because the service's error message is
        // inside it. If none is found, the text with the status number is used.
        const QByteArray reply = co_await transfer.readAll();
        const std::optional<int> status = transfer.statusCode();
        if (status && (*status < 200 || *status > 299))
            throw LLMClientError::requestFailed(
                LLMErrorResponse::messageIn(reply).value_or(QStringLiteral(L10N_MARK("词典 review 请求失败：HTTP {0}")).replace("{0}", QString::number(*status))));
        LLMResponsesResponse envelope;
        // Only DecodingFailure is translated. The log and the user's message get the kind and path
        // of the mismatch, not the reply's text.
        try {
            envelope = decodeEnvelope(reply);
        } catch (const DecodingFailure& decoding) {
            ORVANE_LOG(QStringLiteral("dictionaryReview decodeFailed stage=responseEnvelope bodyBytes=%1 ").arg(reply.size()) + decoding.summary());
            throw LLMClientError::requestFailed(QStringLiteral(L10N_MARK("词典提取接口返回格式不兼容（{0}）。")).replace("{0}", decoding.summary()));
        }
        const QString output = LLMText::trimmed(envelope.outputText());
        // Tested before decoding, so an answer without text is reported as empty and not as
        // wrongly formatted.
        if (output.isEmpty())
            throw LLMClientError::emptyResponse();
        try {
            result = decodeModelOutput(LLMClient::extractJSON(output));
        } catch (const DecodingFailure& decoding) {
            QStringList types;
            // The item types show what kind of output the service sent when its text could not be
            // used; an item without a type is listed as "legacy".
            for (const LLMResponsesOutput& item : envelope.output)
                types.append(item.type.value_or(QStringLiteral("legacy")));
            ORVANE_LOG(QStringLiteral("dictionaryReview decodeFailed stage=modelOutput outputTypes=") + types.join(QLatin1Char(','))
                       + QStringLiteral(" outputChars=%1 ").arg(LLMText::characterCount(output)) + decoding.summary());
            throw LLMClientError::requestFailed(QStringLiteral(L10N_MARK("词典提取结果格式不正确（{0}）。")).replace("{0}", decoding.summary()));
        }
        // Must follow the decoding, which replaces the whole result. It keeps the trimmed answer
        // as it was before extractJSON, and the completion line counts its characters.
        result.rawResponse = output;
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        ORVANE_LOG(QStringLiteral("llm request ended status=failed ") + identity + QStringLiteral(" ttftMs=-1 totalMs=%1").arg(elapsed()));
        // Rethrows the original exception, so callers still see its own type, including errors
        // raised by the transfer.
        std::rethrow_exception(failure);
    }
    ORVANE_LOG(QStringLiteral("llm request completed ") + identity
               + QStringLiteral(" ttftMs=-1 totalMs=%1 outputChars=%2").arg(elapsed()).arg(LLMText::characterCount(result.rawResponse)));
    co_return result;
}

} // namespace DictionaryReviewExtractionService
