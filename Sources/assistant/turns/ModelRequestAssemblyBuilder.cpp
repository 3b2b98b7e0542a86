/*
 * Turns one assistant turn into a record of its model request: route, model, both prompts, image
 * paths and named fields, each flagged as sent or not. The coroutine entry point gives up early
 * when diagnostics are disabled; otherwise it awaits a web plan and passes it, with the
 * configuration and the clock's time, to the synchronous builder. There the plan decides between
 * the web-search form and the ordinary answer form before the fields are filled. No state is kept
 * between calls.
 */
#include "assistant/turns/ModelRequestAssemblyBuilder.h"

#include "assistant/conversation/AssistantPromptAssembly.h"
#include "assistant/conversation/AssistantTurnContext.h"
#include "assistant/turns/TurnScreenshotPreparation.h"
#include "configuration/PromptLibrary.h"
#include "diagnostics/DiagnosticLogging.h"
#include "screen/images/MultimodalImagePreprocessor.h"

#include <QFileInfo>

namespace ModelRequestAssemblyBuilder {
namespace {

// Puts one item on each line, so a list of two paths becomes two lines; an empty list reads 无
// instead of leaving a blank value.
QString listOrNone(const QStringList& items)
{
    return items.isEmpty() ? QStringLiteral("无") : items.join(QLatin1Char('\n'));
}

// Only an absent value becomes nil. A present but empty string stays empty, so the record keeps
// the two apart.
QString valueOrNil(const std::optional<QString>& value)
{
    return value.value_or(QStringLiteral("nil"));
}

// `name` is decoded as Latin-1 and has to stay within that range, while the Chinese summaries
// arrive as UTF-16 literals. `sent` is merely recorded; it filters nothing here.
ModelRequestAssemblyField field(const char* name, bool sent, const char16_t* summary, const QString& value)
{
    return {.name = QString::fromLatin1(name), .sentToModel = sent, .summary = QString::fromUtf16(summary), .value = value};
}

} // namespace

// Runs without suspending, so the referenced arguments need to live only for the call. `now` is
// both the capture time and the reference time of the search prompt, which keeps the two
// consistent within a record.
ModelRequestAssemblySnapshot build(const AIAssistantTurnRequest& turn, const TaskFrame& taskFrame,
                                   const ContextPackage& contextPackage, const QString& route,
                                   const std::optional<QString>& aggregateJoinedPeopleSessionSummary,
                                   const std::optional<WebToolPlan>& plan, const AppConfiguration& configuration,
                                   const QDateTime& now)
{
    const QList<AssistantConversationTurn> history = turn.previousConversationTurns();
    QStringList historyImagePaths;
    for (const AssistantConversationTurn& previous : history)
        historyImagePaths.append(previous.existingImagePaths());
    const QList<QUrl> effectiveURLs = turn.effectiveImageURLs();
    // The turn's effective images come first, then those of earlier turns in history order, with
    // repeats kept. One effective URL and two history images give three paths here, while
    // request.currentTurnImageCount still reads 1.
    const QStringList effectivePaths = TurnScreenshotPreparation::filePaths(effectiveURLs) + historyImagePaths;

    // Missing routing counts as no reply draft, and a missing plan rules the search form out. A
    // search plan with even one entry in missingInfo therefore still takes the ordinary form.
    const bool webSearchForm = taskFrame.missingInfo.isEmpty()
        && !(turn.assistRouting && turn.assistRouting->draftReply()) && plan && plan->startsWithSearch();
    QString userPrompt;
    QString effectiveRoute = route;
    QString model = turn.model;
    // Prompt, route and model have to switch together, or the record would mix two kinds of
    // request. The search prompt holds just the raw text and the temporal context; contextPackage
    // and the session summary enter only the other branch.
    if (webSearchForm) {
        userPrompt = taskFrame.rawText + QLatin1Char('\n') + WebToolPlanner::temporalContext(taskFrame.rawText, now);
        effectiveRoute = QStringLiteral("assistant_web_search");
        model = configuration.openAIModel(OpenAIRequestScene::webSearch);
    } else {
        userPrompt = AssistantPromptAssembly::buildAssistantUserPrompt(taskFrame, contextPackage,
                                                                       aggregateJoinedPeopleSessionSummary);
    }

    const QString conversationText = AssistantPromptAssembly::assistantConversationText(history);
    // QFileInfo reports size 0 for a file that does not exist, so a vanished image adds nothing
    // instead of failing the record. Files of 300000 and 200000 bytes plus a missing one total
    // 500000; a path listed twice counts twice.
    qint64 effectiveBytes = 0;
    for (const QString& path : effectivePaths)
        effectiveBytes += QFileInfo(path).size();
    // Decided from the combined list, so a turn without images of its own still counts as sending
    // when history supplies some. The policy text and the flags of the three effective-image
    // fields follow from it.
    const bool sendsImages = !effectivePaths.isEmpty();
    const QString policy = sendsImages
        ? QStringLiteral("AI 图片统一持久化为 JPEG；待转换图片最长边 %1 px、质量 %2；合规 JPEG 直接复用；转换失败时兼容原图")
              .arg(MultimodalImagePreprocessor::defaultMaximumDimension)
              .arg(QString::asprintf("%.2f", MultimodalImagePreprocessor::defaultJPEGQuality))
        : QStringLiteral("无");
    QStringList requiredContext;
    for (RequiredContext context : taskFrame.requiredContext)
        requiredContext.append(toString(context));
    const EnvironmentContext& environment = contextPackage.environment;
    const QStringList currentPaths = TurnScreenshotPreparation::filePaths(turn.imageURLs);
    // A 12-character preview is recorded as chars=12 and an empty one as chars=0, while an absent
    // preview stays null and later reads nil.
    const std::optional<QString> clipboard = environment.clipboardPreview
        ? std::optional<QString>(QStringLiteral("chars=%1").arg(environment.clipboardPreview->size()))
        : std::nullopt;

    // Designated initializers must keep the declaration order of the snapshot's members. Most
    // flags are fixed per field; those of current, history and effective images depend on whether
    // there is anything to send. request.contextImagePaths always reads 无, although the
    // contextImagePaths member keeps the turn's own list.
    return {
        .capturedAt = now,
        .route = effectiveRoute,
        .model = model,
        .conversationSessionID = turn.conversationSessionID,
        .currentImagePaths = currentPaths,
        .contextImagePaths = TurnScreenshotPreparation::filePaths(turn.contextImageURLs),
        .effectiveImagePaths = effectivePaths,
        .fields = {
            field("taskFrame.rawText", true, u"用户原话", taskFrame.rawText),
            field("taskFrame.intent", true, u"任务卡意图", toString(taskFrame.surfaceIntent)),
            field("taskFrame.trueGoal", true, u"任务卡目标", taskFrame.trueGoal),
            field("taskFrame.object", true, u"任务对象", taskFrame.object),
            field("taskFrame.target", true, u"输出目标", toString(taskFrame.target)),
            field("taskFrame.riskLevel", true, u"风险等级", toString(taskFrame.riskLevel)),
            field("taskFrame.requiredContext", false, u"声明需要的上下文", requiredContext.join(QStringLiteral(", "))),
            field("taskFrame.suggestedAction", false, u"建议动作", taskFrame.suggestedAction),
            field("taskFrame.missingInfo", false, u"缺失信息", listOrNone(taskFrame.missingInfo)),
            field("context.recentConversation", true, u"最近对话回放",
                  conversationText.isEmpty() ? QStringLiteral("暂无") : conversationText),
            field("context.historyTurnCount", true, u"完整历史轮数", QString::number(history.size())),
            field("context.environment.frontmostAppName", true, u"当前环境 App", valueOrNil(environment.frontmostAppName)),
            field("context.environment.bundleIdentifier", false, u"当前环境 Bundle", valueOrNil(environment.bundleIdentifier)),
            field("context.environment.windowTitle", false, u"当前环境窗口标题", valueOrNil(environment.windowTitle)),
            field("context.environment.selectedText", true, u"当前选中文字", valueOrNil(environment.selectedText)),
            field("context.environment.focusedTextPreview", true, u"输入框附近文本",
                  valueOrNil(environment.focusedTextPreview)),
            field("context.environment.clipboardPreview", false, u"剪贴板内容", valueOrNil(clipboard)),
            field("request.currentImagePaths", !turn.imageURLs.isEmpty(), u"当前轮图片", listOrNone(currentPaths)),
            field("request.contextImagePaths", false, u"旧版继承图片字段（不再发送）", QStringLiteral("无")),
            field("request.imageOwnership", true, u"图片归属策略", QStringLiteral("perTurn")),
            field("request.currentTurnImageCount", true, u"当前轮图片数", QString::number(effectiveURLs.size())),
            field("request.historyImagePaths", !historyImagePaths.isEmpty(), u"历史轮次图片文件",
                  listOrNone(historyImagePaths)),
            field("request.effectiveImagePaths", sendsImages, u"最终实际上传的图片文件（按轮次）", listOrNone(effectivePaths)),
            field("request.imageUploadPolicy", sendsImages, u"图片持久化和上传格式", policy),
            field("request.effectiveImageBytes", sendsImages, u"上传前图片文件总字节", QString::number(effectiveBytes)),
        },
        .systemPrompt = PromptLibrary::text(PromptLibrary::Key::assistantAnswerSystem, configuration),
        .userPrompt = userPrompt,
    };
}

// Arguments are taken by value because the coroutine can suspend while planning and still needs
// them afterwards; references could outlive the caller's objects.
QCoro::Task<std::optional<ModelRequestAssemblySnapshot>> buildIfLogging(
    AIAssistantTurnRequest turn, TaskFrame taskFrame, ContextPackage contextPackage, QString route,
    std::optional<QString> aggregateJoinedPeopleSessionSummary, AssistantTurnContext context)
{
    if (!DiagnosticLogging::isEnabled())
        co_return std::nullopt;
    auto awaited = WebToolPlanner::plan(taskFrame, context.tools.resolver);
    const std::optional<WebToolPlan> plan = co_await std::move(awaited);
    // The clock is read after the plan has arrived, so the recorded time does not include the wait
    // for the planner. The configuration and time passed here last until build returns.
    co_return build(turn, taskFrame, contextPackage, route, aggregateJoinedPeopleSessionSummary, plan,
                    context.configuration(), context.clock().now());
}

} // namespace ModelRequestAssemblyBuilder
