#include "screen/ocr/VisionAnalysisService.h"

#include "configuration/ConfigurationText.h"
#include "configuration/L10n.h"
#include "configuration/PromptLibrary.h"
#include "diagnostics/AppLogger.h"
#include "llm/client/LLMAttempt.h"
#include "llm/client/LLMClientError.h"
#include "llm/client/LLMHttpTransfer.h"
#include "llm/client/LLMText.h"
#include "llm/client/ResponsesRequest.h"
#include "platform/BackgroundWork.h"
#include "platform/PrivateFiles.h"
#include "screen/images/MultimodalImagePreprocessor.h"
#include "screen/ocr/VisionAnalysisError.h"

#include <QDir>
#include <QElapsedTimer>
#include <QJsonDocument>

namespace VisionAnalysisService {

namespace {

constexpr auto scene = OpenAIRequestScene::screenVision;
// Screenshots larger than this are refused rather than sent twice inline.
constexpr qint64 maximumScreenshotBytes = 64LL * 1024 * 1024;

QString defaultInstruction()
{
    return QStringLiteral("请看下屏幕内容，并用中文简洁说明。");
}

// Everything one request needs, built before anything is sent.
struct VisionRequest {
    QString label; // "screenVision.answer" or "screenVision.placement"
    QUrl url;
    QString apiKey;
    QString model;
    QByteArray body;
    std::chrono::milliseconds timeout;
    QString provider;

    QString fields() const
    {
        return QStringLiteral("scene=") + label + QStringLiteral(" mode=nonstream provider=") + provider
               + QStringLiteral(" host=") + llmHostOf(url) + QStringLiteral(" model=") + model;
    }
};

VisionRequest buildRequest(const AppConfiguration& configuration, const QString& label, PromptLibrary::Key key,
                           const QUrl& url, const QString& apiKey, const QString& dataURL, const QString& instruction,
                           std::chrono::milliseconds timeout)
{
    QString userInstruction = instruction.trimmed();
    if (userInstruction.isEmpty())
        userInstruction = defaultInstruction();
    const QString prompt =
        PromptLibrary::text(key, configuration).replace(QStringLiteral("{{userInstruction}}"), userInstruction);
    ResponsesRequest payload;
    payload.model = configuration.openAIModel(scene);
    payload.input = {{QStringLiteral("user"),
                      {{QStringLiteral("input_text"), prompt, std::nullopt},
                       {QStringLiteral("input_image"), std::nullopt, dataURL}}}};
    payload.reasoning = LLMClient::reasoningPayload(configuration, scene);
    return {label, url, apiKey, payload.model, payload.encoded(), timeout, AppConfiguration::providerName(url)};
}

QNetworkRequest networkRequest(const VisionRequest& request)
{
    QNetworkRequest built = LLMHttpTransfer::makeRequest(request.url);
    built.setRawHeader("Authorization", "Bearer " + request.apiKey.toUtf8());
    built.setRawHeader("Content-Type", "application/json");
    return built;
}

void logBegin(const VisionRequest& request)
{
    ORVANE_LOG(QStringLiteral("llm request begin ") + request.fields() + QStringLiteral(" timeoutSec=")
               + QString::number(request.timeout.count() / 1000) + QStringLiteral(" bodyBytes=")
               + QString::number(request.body.size()));
}

void logCompleted(const VisionRequest& request, const QElapsedTimer& started, const QString& text)
{
    ORVANE_LOG(QStringLiteral("llm request completed ") + request.fields() + QStringLiteral(" ttftMs=-1 totalMs=")
               + QString::number(started.elapsed()) + QStringLiteral(" outputChars=")
               + QString::number(LLMText::characterCount(text)));
}

void logFailed(const VisionRequest& request, const QElapsedTimer& started)
{
    ORVANE_LOG(QStringLiteral("llm request ended status=failed ") + request.fields() + QStringLiteral(" ttftMs=-1 totalMs=")
               + QString::number(started.elapsed()));
}

void logFallback(std::exception_ptr error)
{
    ORVANE_LOG(QStringLiteral("overlay placement fallback message=") + llmFailureDescription(error));
}

// One POST, read whole: the status (absent for a non-HTTP reply) and the body.
struct Reply {
    std::optional<int> status;
    QByteArray body;
};

QCoro::Task<Reply> exchange(QNetworkAccessManager* network, VisionRequest request,
                            std::shared_ptr<CancellationToken> cancellation)
{
    LLMHttpTransfer transfer(*network, networkRequest(request), request.body, {request.timeout, request.timeout},
                             std::move(cancellation));
    co_await transfer.waitForHead();
    Reply reply;
    reply.body = co_await transfer.readAll();
    reply.status = transfer.statusCode();
    co_return reply;
}

bool isFailureStatus(const std::optional<int>& status)
{
    return status && (*status < 200 || *status > 299);
}

QCoro::Task<QString> analyzeAnswer(QNetworkAccessManager* network, VisionRequest request)
{
    logBegin(request);
    QElapsedTimer started;
    started.start();
    try {
        QCoro::Task<Reply> sending = exchange(network, request, nullptr);
        const Reply reply = co_await std::move(sending);
        if (isFailureStatus(reply.status)) {
            const QString message = LLMErrorResponse::messageIn(reply.body)
                                        .value_or(QStringLiteral(L10N_MARK("OpenAI 请求失败：HTTP {0}"))
                                                      .replace(QStringLiteral("{0}"), QString::number(*reply.status)));
            throw VisionAnalysisError::requestFailed(message);
        }
        const QString text = ResponsesResponse::decode(reply.body).outputText().trimmed();
        if (text.isEmpty())
            throw VisionAnalysisError::emptyResponse();
        logCompleted(request, started, text);
        co_return text;
    } catch (...) {
        logFailed(request, started);
        throw;
    }
}

QCoro::Task<std::optional<OverlayPlacementSuggestion>> analyzeOverlayPlacement(
    QNetworkAccessManager* network, VisionRequest request, std::shared_ptr<CancellationToken> cancellation)
{
    logBegin(request);
    QElapsedTimer started;
    started.start();
    Reply reply;
    try {
        QCoro::Task<Reply> sending = exchange(network, request, cancellation);
        reply = co_await std::move(sending);
    } catch (...) {
        logFailed(request, started);
        logFallback(std::current_exception());
        co_return std::nullopt;
    }
    if (isFailureStatus(reply.status)) {
        ORVANE_LOG(QStringLiteral("overlay placement request failed http=") + QString::number(*reply.status));
        logFailed(request, started);
        co_return std::nullopt;
    }
    QString text;
    try {
        text = ResponsesResponse::decode(reply.body).outputText().trimmed();
    } catch (...) {
        logFailed(request, started);
        logFallback(std::current_exception());
        co_return std::nullopt;
    }
    const std::optional<QByteArray> json = extractJSONObjectData(text);
    if (!json) {
        ORVANE_LOG(QStringLiteral("overlay placement parse failed reason=no-json"));
        logFailed(request, started);
        co_return std::nullopt;
    }
    std::optional<OverlayPlacementSuggestion> placement;
    try {
        QJsonParseError parseError{};
        const QJsonDocument document = QJsonDocument::fromJson(*json, &parseError);
        if (!document.isObject())
            throw JsonDecodingError(QStringLiteral("The data couldn’t be read because it isn’t in the correct format. ")
                                    + parseError.errorString());
        placement = OverlayPlacementSuggestion::fromJson(document.object());
    } catch (...) {
        logFailed(request, started);
        logFallback(std::current_exception());
        co_return std::nullopt;
    }
    logCompleted(request, started, text);
    ORVANE_LOG(QStringLiteral("overlay placement x=%1 y=%2 w=%3 h=%4 side=%5 confidence=%6")
                   .arg(placement->x, 0, 'f', 3)
                   .arg(placement->y, 0, 'f', 3)
                   .arg(placement->width, 0, 'f', 3)
                   .arg(placement->height, 0, 'f', 3)
                   .arg(toString(placement->preferredSide))
                   .arg(placement->confidence, 0, 'f', 2));
    co_return placement;
}

QString keyFilePath(const AppConfiguration& configuration)
{
    QString path = configuration.applicationSupportFolder() + QStringLiteral("/openai-api-key.txt");
    const QString home = QDir::homePath();
    if (path.startsWith(home + QLatin1Char('/')))
        path = QStringLiteral("~") + path.mid(home.size());
    return path;
}

// The data URL of the screenshot, typed by its bytes.
QString readScreenshot(const QString& path)
{
    QString refusal;
    const std::optional<QByteArray> bytes = PrivateFiles::readRegularFile(path, maximumScreenshotBytes, &refusal);
    if (!bytes)
        throw VisionScreenshotReadError(path, refusal);
    const QString type = MultimodalImagePreprocessor::mimeTypeOfBytes(*bytes).value_or(QStringLiteral("image/png"));
    return QStringLiteral("data:") + type + QStringLiteral(";base64,") + QString::fromLatin1(bytes->toBase64());
}

} // namespace

std::optional<QByteArray> extractJSONObjectData(const QString& text)
{
    const qsizetype first = text.indexOf(QLatin1Char('{'));
    const qsizetype last = text.lastIndexOf(QLatin1Char('}'));
    if (first < 0 || last < 0 || last < first)
        return std::nullopt;
    return text.mid(first, last - first + 1).toUtf8();
}

QCoro::Task<VisionAnalysisOutcome> analyze(LLMCallContext context, QUrl screenshotURL, QString instruction,
                                           Timeouts timeouts)
{
    // One snapshot for both requests.
    const AppConfiguration configuration =
        context.configuration.context().isPinned() ? context.configuration : context.configuration.withSnapshot();

    const auto apiKey = ConfigurationText::usableCredential(configuration.openAIAPIKey(scene));
    if (!apiKey)
        throw VisionAnalysisError::missingAPIKey(keyFilePath(configuration));
    if (const auto issue = configuration.openAIConfigurationIssue(scene, configuration.openAIModel(scene)))
        throw VisionAnalysisError::requestFailed(*issue);
    QUrl url;
    try {
        // The key travels: https, or http to this machine only.
        url = LLMClient::endpointURL(configuration.openAIBaseURL(scene), QStringLiteral("responses"));
    } catch (const LLMClientError& error) {
        throw VisionAnalysisError::requestFailed(error.errorDescription());
    }

    // Reading, Base64 and both bodies stay off the calling thread.
    const QString path = screenshotURL.toLocalFile();
    std::function<std::pair<VisionRequest, VisionRequest>()> building = [configuration, path, url, key = *apiKey,
                                                                          instruction, timeouts] {
        const QString dataURL = readScreenshot(path);
        return std::pair{buildRequest(configuration, QStringLiteral("screenVision.answer"), PromptLibrary::Key::screenAnswer,
                                      url, key, dataURL, instruction, timeouts.answer),
                         buildRequest(configuration, QStringLiteral("screenVision.placement"),
                                      PromptLibrary::Key::screenPlacement, url, key, dataURL, instruction,
                                      timeouts.placement)};
    };
    QCoro::Task<std::pair<VisionRequest, VisionRequest>> built = runInBackground(std::move(building));
    const std::pair<VisionRequest, VisionRequest> requests = co_await std::move(built);

    QNetworkAccessManager* network = &context.runtime.sharedNetwork();
    auto placementCancellation = std::make_shared<CancellationToken>();
    // Both start now and run side by side.
    QCoro::Task<QString> answering = analyzeAnswer(network, requests.first);
    QCoro::Task<std::optional<OverlayPlacementSuggestion>> placing =
        analyzeOverlayPlacement(network, requests.second, placementCancellation);

    std::exception_ptr answerFailure;
    QString answer;
    try {
        answer = co_await std::move(answering);
    } catch (...) {
        answerFailure = std::current_exception();
        placementCancellation->cancel();
    }
    // Awaited in every case, so no request outlives the call.
    const std::optional<OverlayPlacementSuggestion> placement = co_await std::move(placing);
    if (answerFailure)
        std::rethrow_exception(answerFailure);
    co_return VisionAnalysisOutcome{answer, placement};
}

} // namespace VisionAnalysisService
