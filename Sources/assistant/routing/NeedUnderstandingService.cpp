/*
 * Turns the user's words into a task frame that states the goal, the context to gather, the risk
 * and the suggested action. A rule-based frame is built first from the local intent decision. For
 * assistant requests, where the caller permits it, a language model is then asked for a better
 * frame as JSON. The local frame supplies the prompt's hints, fills gaps in the model's answer and
 * replaces it when the call or the decoding fails. Both kinds pass through the same validation
 * before they are returned. A separate synchronous path builds a frame straight from a routing
 * decision, without the model or that validation.
 */
#include "assistant/routing/NeedUnderstandingService.h"

#include "assistant/tools/PermissionGate.h"
#include "assistant/routing/PhraseText.h"
#include "assistant/tools/WebToolPlanner.h"
#include "configuration/PromptLibrary.h"
#include "diagnostics/AppLogger.h"
#include "llm/client/LLMAttempt.h"
#include "llm/client/LLMText.h"
#include "store/AssistantStore.h"

#include <QJsonDocument>
#include <QPointer>
#include <QTimeZone>

#include <algorithm>
#include <cmath>

namespace NeedUnderstandingService {
namespace {

using PhraseText::phrases;

const QStringList clipboardWords = phrases({"剪贴板", "刚复制", "复制的内容", "我复制", "粘贴板", "clipboard"});
const QStringList screenshotPhrases = phrases(
    {"截图", "截屏", "帮我截图", "帮我截屏", "抓一下屏幕", "截一下当前屏幕", "capture screen", "take screenshot"});
const QStringList workWords = phrases({"工作", "项目", "邮件", "会议"});
const QStringList workAppWords = phrases({"mail", "slack", "teams", "notion"});
// Action names accepted from the model besides the ToolName strings. A name in neither set is
// replaced by the local suggestion during validation.
const QStringList extraActions =
    phrases({"answerInChatWithScreen", "draftReply", "searchWeb", "answerAggregateSession", "captureScreen"});

// Case-sensitive, so callers pass lowercased text and the lists hold lowercase words.
bool contains(const QString& text, const QStringList& list)
{
    for (const QString& word : list) {
        if (text.contains(word))
            return true;
    }
    return false;
}

bool hasSelection(const EnvironmentContext& environment)
{
    return environment.selectedText && !environment.selectedText->isEmpty();
}

void append(QList<RequiredContext>& list, RequiredContext context)
{
    list.append(context);
}

// The user's words outrank the app, and the app outranks the selected space. Work words are tested
// first: "家里的项目" contains both "家" and "项目" and gives work. With no match in the text and no known
// app, the selected space stands.
AssistantSpace spaceFor(const QString& rawText, const EnvironmentContext& environment, AssistantSpace selected)
{
    const QString lower = rawText.toLower();
    if (contains(lower, workWords))
        return AssistantSpace::work;
    if (lower.contains(QStringLiteral("生活")) || lower.contains(QStringLiteral("家")))
        return AssistantSpace::personal;
    if (lower.contains(QStringLiteral("个人")))
        return AssistantSpace::personal;
    if (!environment.frontmostAppName)
        return selected;
    const QString app = environment.frontmostAppName->toLower();
    if (contains(app, workAppWords))
        return AssistantSpace::work;
    if (app.contains(QStringLiteral("messages")) || app.contains(QStringLiteral("wechat")))
        return AssistantSpace::personal;
    if (app.contains(QStringLiteral("notes")))
        return AssistantSpace::personal;
    return selected;
}

// The arguments are taken by value because the web test can suspend the coroutine, and references
// to a caller's temporaries could dangle by the time it resumes.
QCoro::Task<TaskFrame> fallbackNeedFrame(NeedUnderstandingContext context, QString rawText, IntentDecision decision,
                                         EnvironmentContext environment, AssistantSpace selectedSpace)
{
    TaskFrame frame;
    frame.rawText = rawText;
    frame.missingInfo = {};
    frame.riskLevel = RiskLevel::low;
    frame.requiresConfirmation = false;
    frame.space = spaceFor(rawText, environment, selectedSpace);
    frame.createdAt = QDateTime::currentDateTimeUtc();
    frame.confidence = decision.confidence;
    QString defaultObject;
    const ContentSource voiceOrSelection =
        environment.selectedText ? ContentSource::selectedText : ContentSource::voice;

    // Tested before the intent, so "帮我截图" asks for a capture even if the gate took it for
    // dictation. The fixed 0.96 then replaces the gate's confidence.
    if (requestsDirectScreenshot(rawText)) {
        frame.surfaceIntent = AssistantIntent::toolActionCandidate;
        frame.trueGoal = QStringLiteral("截取当前屏幕内容，必要时自动补抓滚动后的后续画面");
        defaultObject = QStringLiteral("当前页面");
        frame.source = ContentSource::screen;
        frame.target = AnswerTarget::chatAndOverlay;
        frame.requiredContext = {RequiredContext::environment, RequiredContext::screen};
        frame.suggestedAction = QStringLiteral("captureScreen");
        frame.confidence = 0.96;
    } else {
        switch (decision.intent) {
        case LocalIntent::dictation:
            frame.surfaceIntent = AssistantIntent::dictation;
            frame.trueGoal = QStringLiteral("把用户的话整理成可直接使用的文本");
            defaultObject = QStringLiteral("当前输入框");
            frame.source = voiceOrSelection;
            frame.target = AnswerTarget::targetApp;
            // True for a known lack of focus and also for an unknown focus, since an empty
            // optional is unequal to true. In both cases the environment is needed to find out
            // where the text should go.
            if (environment.hasFocusedTextInput != true)
                frame.requiredContext = {RequiredContext::environment};
            frame.suggestedAction = QStringLiteral("insertText");
            break;
        case LocalIntent::assistantChat: {
            frame.surfaceIntent = AssistantIntent::assistantChat;
            frame.trueGoal = QStringLiteral("理解用户给 AI 的请求，并在不误触发上下文动作的前提下先提供帮助");
            defaultObject = QStringLiteral("当前任务");
            frame.source = voiceOrSelection;
            frame.target = AnswerTarget::overlay;
            frame.requiredContext = {RequiredContext::environment, RequiredContext::recentConversation};
            QCoro::Task<bool> webTest = WebToolPlanner::requiresWebAccess(rawText, context.resolver, context.resolveDeadline);
            if (co_await std::move(webTest))
                append(frame.requiredContext, RequiredContext::web);
            // This is the one intent whose local frame can list the selection or the clipboard.
            // The prompt builder reads this list to decide whether their text may be quoted, so an
            // entry added here also widens what the model is sent.
            if (hasSelection(environment))
                append(frame.requiredContext, RequiredContext::selectedText);
            if (mentionsClipboard(rawText))
                append(frame.requiredContext, RequiredContext::clipboard);
            frame.suggestedAction = QStringLiteral("answerInChat");
            break;
        }
        case LocalIntent::screenUnderstanding:
            frame.surfaceIntent = AssistantIntent::screenUnderstanding;
            frame.trueGoal = QStringLiteral("理解当前屏幕内容");
            defaultObject = QStringLiteral("当前页面");
            frame.source = ContentSource::screen;
            frame.target = AnswerTarget::chatAndOverlay;
            frame.requiredContext = {RequiredContext::environment, RequiredContext::screen};
            frame.suggestedAction = QStringLiteral("analyzeScreen");
            break;
        case LocalIntent::replyFromContext:
            frame.surfaceIntent = AssistantIntent::replyFromContext;
            frame.trueGoal = QStringLiteral("根据当前屏幕或对话内容生成可发送的回复草稿");
            defaultObject = QStringLiteral("当前会话");
            frame.source = ContentSource::screen;
            frame.target = AnswerTarget::chatAndOverlay;
            frame.requiredContext = {RequiredContext::environment, RequiredContext::screen,
                                     RequiredContext::recentConversation};
            frame.suggestedAction = QStringLiteral("draftReply");
            break;
        case LocalIntent::knowledgeQA: {
            frame.surfaceIntent = AssistantIntent::knowledgeQA;
            frame.trueGoal = QStringLiteral("解释当前内容并直接回答用户问题");
            defaultObject = QStringLiteral("当前页面");
            frame.source = ContentSource::screen;
            frame.target = AnswerTarget::chatAndOverlay;
            frame.requiredContext = {RequiredContext::environment, RequiredContext::screen};
            QCoro::Task<bool> webTest = WebToolPlanner::requiresWebAccess(rawText, context.resolver, context.resolveDeadline);
            if (co_await std::move(webTest))
                append(frame.requiredContext, RequiredContext::web);
            frame.suggestedAction = QStringLiteral("answerInChat");
            break;
        }
        }
    }
    // The app's name wins over the default object of each case; the default is used only when the
    // frontmost app is unknown.
    frame.object = environment.frontmostAppName.value_or(defaultObject);
    co_return frame;
}

// Lays out the request, the environment, up to three recent notes and the local result as one
// prompt. The local frame has to be complete by then, because it decides which notes fit and which
// texts are included.
QString buildPrompt(const QString& rawText, const EnvironmentContext& environment, const AssistantSnapshot& snapshot,
                    const TaskFrame& fallback, const std::optional<QList<AssistantNote>>& assistantConversationNotes)
{
    QList<AssistantNote> notes;
    // A supplied list is used as it is, in its own order, so its first three notes should be the
    // ones that matter. A supplied empty list still counts as supplied: the prompt then says "无"
    // and the snapshot's notes aren't consulted.
    if (assistantConversationNotes) {
        notes = *assistantConversationNotes;
    } else {
        for (const AssistantNote& note : snapshot.notes) {
            if (note.space == fallback.space || note.space == AssistantSpace::global)
                notes.append(note);
        }
        // Newest first, so that the cut to three keeps the latest notes. The stable sort leaves
        // notes with equal times in snapshot order.
        std::stable_sort(notes.begin(), notes.end(),
                         [](const AssistantNote& a, const AssistantNote& b) { return a.createdAt > b.createdAt; });
    }
    QStringList lines;
    // At most three notes of 300 leading characters each, which keeps a long conversation from
    // swelling the prompt.
    for (const AssistantNote& note : notes.mid(0, 3)) {
        lines.append(QStringLiteral("- [") + toString(note.resolvedRole()) + QStringLiteral("] ")
                     + LLMText::leadingCharacters(note.text, 300));
    }
    const auto orNil = [](const std::optional<QString>& text) { return text.value_or(QStringLiteral("nil")); };
    // Selected text is included only when the local frame asks for it, and the clipboard below
    // follows the same rule. "nil" in the prompt can therefore mean either absent or held back.
    const std::optional<QString> selection =
        fallback.requiredContext.contains(RequiredContext::selectedText) ? environment.selectedText : std::nullopt;
    const std::optional<QString> clipboard =
        fallback.requiredContext.contains(RequiredContext::clipboard) ? environment.clipboardPreview : std::nullopt;
    const QString focus = environment.hasFocusedTextInput
                              ? (*environment.hasFocusedTextInput ? QStringLiteral("true") : QStringLiteral("false"))
                              : QStringLiteral("nil");
    return QStringLiteral("用户原话：\n") + rawText + QStringLiteral("\n\n本地上下文：\n前台 App：")
           + orNil(environment.frontmostAppName) + QStringLiteral("\nbundle id：") + orNil(environment.bundleIdentifier)
           + QStringLiteral("\n输入焦点：") + focus + QStringLiteral("\n选中文字：") + orNil(selection)
           + QStringLiteral("\n剪贴板：") + orNil(clipboard) + QStringLiteral("\n最近意图：")
           + (environment.recentIntent ? toString(*environment.recentIntent) : QStringLiteral("nil"))
           + QStringLiteral("\n\n\n最近对话：\n") + (lines.isEmpty() ? QStringLiteral("无") : lines.join(QLatin1Char('\n')))
           + QStringLiteral("\n\n参考本地门控结果：\n") + toString(fallback.surfaceIntent) + QStringLiteral(" / ")
           + toString(fallback.target) + QStringLiteral(" / ") + toString(fallback.riskLevel)
           + QStringLiteral("\n\n请直接输出 JSON。");
}

// Brings a frame, local or from the model, into a consistent state. The steps depend on their
// order: the caller's demands come first, then the source, then risk and confirmation, and the
// target last. The local frame acts as the source of missing values and as the lower bound for
// risk.
TaskFrame validateNeedFrame(TaskFrame frame, const QString& rawText, const TaskFrame& fallback, bool forceAssistantMode,
                            bool requireScreenContext, const std::optional<ContentSource>& sourceOverride)
{
    // The user's own words replace whatever the model returned as raw text.
    frame.rawText = rawText;
    if (LLMText::trimmed(frame.trueGoal).isEmpty())
        frame.trueGoal = fallback.trueGoal;
    if (LLMText::trimmed(frame.object).isEmpty())
        frame.object = fallback.object;
    frame.confidence = std::clamp(frame.confidence, 0.0, 1.0);
    QStringList missing;
    for (const QString& entry : std::as_const(frame.missingInfo)) {
        const QString trimmed = LLMText::trimmed(entry);
        if (!trimmed.isEmpty())
            missing.append(trimmed);
    }
    frame.missingInfo = missing;
    // A dictation frame is rebuilt as a chat request, since its goal, target and action would
    // otherwise still be about inserting text. Other intents keep theirs and only gain the recent
    // conversation.
    if (forceAssistantMode) {
        if (frame.surfaceIntent == AssistantIntent::dictation) {
            frame.surfaceIntent = AssistantIntent::assistantChat;
            frame.trueGoal = QStringLiteral("直接回答用户当前请求，并结合最近对话理解追问");
            frame.target = AnswerTarget::overlay;
            frame.suggestedAction = QStringLiteral("answerInChat");
            frame.requiredContext = {RequiredContext::environment, RequiredContext::recentConversation};
        } else if (!frame.requiredContext.contains(RequiredContext::recentConversation)) {
            frame.requiredContext.append(RequiredContext::recentConversation);
        }
    }
    // Runs after the forced assistant mode, which changes the result when both flags are set: a
    // dictation frame has already become assistantChat and keeps that intent, gaining the screen.
    // With this flag alone it becomes screenUnderstanding. A possible duplicate screen entry is
    // removed at the end.
    if (requireScreenContext) {
        frame.requiredContext.append(RequiredContext::screen);
        if (frame.surfaceIntent == AssistantIntent::dictation)
            frame.surfaceIntent = AssistantIntent::screenUnderstanding;
        // Only a voice or unknown source gives way to the screen; a more specific one, such as
        // selected text, is kept.
        if (frame.source == ContentSource::voice || frame.source == ContentSource::unknown)
            frame.source = ContentSource::screen;
        if (frame.target == AnswerTarget::targetApp || frame.target == AnswerTarget::chat)
            frame.target = AnswerTarget::chatAndOverlay;
    }
    // A reply is always a draft shown to the user, so its fields are fixed here whatever the model
    // said. This precedes the permission check, which can still raise the risk and ask for
    // confirmation.
    if (frame.surfaceIntent == AssistantIntent::replyFromContext) {
        frame.target = AnswerTarget::chatAndOverlay;
        frame.riskLevel = RiskLevel::low;
        frame.requiresConfirmation = false;
        frame.suggestedAction = QStringLiteral("draftReply");
    }
    // After the screen rule, so the caller's source has the last word. The permission check below
    // then sees the final source.
    if (sourceOverride)
        frame.source = *sourceOverride;
    const std::optional<ActionPermissionDecision> permission = PermissionGate::evaluate(frame);
    // The highest level wins, so neither the model nor the gate can lower the local one. std::max
    // compares the enumerators by value, so RiskLevel has to stay ordered from low to high. For
    // example, a model answer of low with a gate answer of high ends as high, and that alone
    // requires confirmation.
    RiskLevel risk = std::max(frame.riskLevel, fallback.riskLevel);
    if (permission)
        risk = std::max(risk, permission->riskLevel);
    frame.riskLevel = risk;
    frame.requiresConfirmation = frame.requiresConfirmation || fallback.requiresConfirmation
                                 || (permission && permission->outcome == ActionPermissionOutcome::requireConfirmation)
                                 || risk == RiskLevel::high;
    QStringList allowed;
    for (const ToolName name : allCases<ToolName>())
        allowed.append(toString(name));
    allowed += extraActions;
    if (!allowed.contains(frame.suggestedAction))
        frame.suggestedAction = fallback.suggestedAction;
    // Comes after the other target assignments, since a frame that needs confirmation must not
    // keep a target such as the overlay.
    if (frame.requiresConfirmation)
        frame.target = AnswerTarget::confirmation;
    // Environment always comes first, and each entry appears once in the order first seen:
    // {screen, environment, screen} becomes {environment, screen}.
    QList<RequiredContext> rebuilt {RequiredContext::environment};
    for (const RequiredContext entry : std::as_const(frame.requiredContext)) {
        if (!rebuilt.contains(entry))
            rebuilt.append(entry);
    }
    frame.requiredContext = rebuilt;
    return frame;
}

} // namespace

// Ignores case by itself, so callers can pass the raw text: "Clipboard" matches the entry
// "clipboard".
bool mentionsClipboard(const QString& text)
{
    for (const QString& word : clipboardWords) {
        if (text.contains(word, Qt::CaseInsensitive))
            return true;
    }
    return false;
}

bool requestsDirectScreenshot(const QString& text)
{
    return contains(LLMText::trimmed(text).toLower(), screenshotPhrases);
}

// Extracts the JSON from a model reply and turns it into a frame. An empty result covers invalid
// JSON, a top level that isn't an object, a createdAt that isn't a number and a failure in
// TaskFrame::fromJson; the caller then falls back to the local frame.
std::optional<TaskFrame> decodeNeedFrame(const QString& reply)
{
    const QString json = LLMClient::extractJSON(reply);
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    QJsonObject object = document.object();
    std::optional<QDateTime> createdAt;
    if (object.contains(QStringLiteral("createdAt"))) {
        // take removes the key, so TaskFrame::fromJson never sees the model's time. The number is
        // read as seconds since the start of 2001 in UTC: 86400 means 2 January 2001. A string or
        // null here rejects the whole reply, while a number out of range costs only the time.
        const QJsonValue value = object.take(QStringLiteral("createdAt"));
        if (!value.isDouble())
            return std::nullopt;
        // A model may write any number: only a time between the years 1 and 9999 is taken,
        // anything else is left out as if absent (a cast of 1e300 to milliseconds is undefined).
        static const QDateTime reference(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC);
        // About 10,140 years either way, enough to reach both ends of the accepted range. In
        // milliseconds that is 3.2e14, far below the qint64 maximum of about 9.2e18, and the year
        // check then draws the exact line.
        constexpr double limitSeconds = 320'000'000'000.0;
        const double seconds = value.toDouble();
        if (std::isfinite(seconds) && std::abs(seconds) < limitSeconds) {
            const QDateTime time = reference.addMSecs(qint64(std::llround(seconds * 1000.0)));
            if (time.isValid() && time.date().year() >= 1 && time.date().year() <= 9999)
                createdAt = time;
        }
    }
    try {
        TaskFrame frame = TaskFrame::fromJson(object);
        if (createdAt)
            frame.createdAt = *createdAt;
        return frame;
    } catch (...) {
        return std::nullopt;
    }
}

// Builds the frame directly from a routing decision made elsewhere. The goal is simply the user's
// own words, and the routing supplies the confidence and chooses between a draft reply and a chat
// answer. Nothing is validated afterwards, so the context list is put together here with
// environment first and no duplicates.
TaskFrame assistFrame(const QString& rawText, const EnvironmentContext& environment, const AssistRoutingDecision& routing,
                      ContentSource source, AssistantSpace space)
{
    TaskFrame frame;
    frame.createdAt = QDateTime::currentDateTimeUtc();
    frame.rawText = rawText;
    frame.trueGoal = rawText;
    frame.surfaceIntent = routing.draftReply() ? AssistantIntent::replyFromContext : AssistantIntent::assistantChat;
    frame.object = environment.frontmostAppName.value_or(QStringLiteral("当前任务"));
    frame.source = source;
    frame.space = space;
    frame.target = AnswerTarget::chatAndOverlay;
    frame.requiredContext = {RequiredContext::environment, RequiredContext::recentConversation};
    if (routing.includeScreen())
        frame.requiredContext.append(RequiredContext::screen);
    if (routing.needsSearch())
        frame.requiredContext.append(RequiredContext::web);
    if (hasSelection(environment))
        frame.requiredContext.append(RequiredContext::selectedText);
    if (mentionsClipboard(rawText))
        frame.requiredContext.append(RequiredContext::clipboard);
    frame.missingInfo = {};
    frame.riskLevel = RiskLevel::low;
    frame.confidence = routing.confidence();
    frame.suggestedAction = routing.draftReply() ? QStringLiteral("draftReply") : QStringLiteral("answerInChat");
    frame.requiresConfirmation = false;
    return frame;
}

// Works out the local frame first and returns it, validated, whenever the model isn't asked or
// gives nothing usable. The store may be null: the snapshot is then empty and the space global.
// Apart from the store pointer the arguments are copies, because they have to outlive the
// suspensions.
QCoro::Task<TaskFrame> understand(NeedUnderstandingContext context, QString rawText, EnvironmentContext environment,
                                  AssistantStore* store, std::optional<IntentDecision> localDecision,
                                  bool forceAssistantMode, bool requireScreenContext,
                                  std::optional<ContentSource> sourceOverride, bool allowRemoteUnderstanding,
                                  std::optional<QList<AssistantNote>> assistantConversationNotes)
{
    // The model call sees one cloud document.
    if (!context.llm.configuration.context().isPinned())
        context.llm.configuration = context.llm.configuration.withSnapshot();
    // The store can be destroyed while the coroutine is suspended. The snapshot and the space are
    // read before the first await, and later uses go through this guard, which turns null when the
    // store is deleted.
    QPointer<AssistantStore> guard(store);
    const AssistantSnapshot snapshot = store ? store->snapshot() : AssistantSnapshot {};
    const AssistantSpace selectedSpace = store ? store->selectedSpace() : AssistantSpace::global;

    // A decision the caller has already made is reused, which avoids a second run of the gate and
    // keeps both in agreement.
    const IntentDecision decision = localDecision ? *localDecision : LocalIntentGate::decide(rawText, environment, snapshot);
    QCoro::Task<TaskFrame> building = fallbackNeedFrame(context, rawText, decision, environment, selectedSpace);
    const TaskFrame fallback = co_await std::move(building);
    // The captures are references to locals and parameters in the coroutine frame, so the lambda
    // must not outlive this call. Every return goes through it, which gives local and model frames
    // the same rules.
    const auto validated = [&](const TaskFrame& frame) {
        return validateNeedFrame(frame, rawText, fallback, forceAssistantMode, requireScreenContext, sourceOverride);
    };

    // Dictation isn't sent to the model, even when remote understanding is allowed. The log names
    // "gate" for that case and "screenFastPath" whenever the caller has ruled the model out.
    if (!allowRemoteUnderstanding || decision.primaryMode != PrimaryInputMode::aiAssistant) {
        AppLogger::shared().log([&] {
            return QStringLiteral("needUnderstanding local source=")
                   + (allowRemoteUnderstanding ? QStringLiteral("gate") : QStringLiteral("screenFastPath"))
                   + QStringLiteral(" intent=") + toString(fallback.surfaceIntent);
        });
        co_return validated(fallback);
    }

    LLMTextRequest request;
    request.systemPrompt = PromptLibrary::text(PromptLibrary::Key::needUnderstandingSystem, context.llm.configuration);
    request.userPrompt = buildPrompt(rawText, environment, snapshot, fallback, assistantConversationNotes);
    request.scene = OpenAIRequestScene::needUnderstanding;
    std::optional<QString> reply;
    // A failed request is caught and kept for the debug entry, not thrown on to the caller, who
    // gets the local frame instead.
    std::exception_ptr failure;
    try {
        QCoro::Task<QString> asking = LLMClient::textResponse(context.llm, std::move(request));
        reply = co_await std::move(asking);
    } catch (...) {
        failure = std::current_exception();
    }
    if (reply) {
        if (const std::optional<TaskFrame> decoded = decodeNeedFrame(*reply))
            co_return validated(*decoded);
        // The debug entry records the length of an undecodable reply and not its text.
        const int count = LLMText::characterCount(*reply);
        if (guard) {
            guard->appendDebug([&] {
                return QStringLiteral("needUnderstanding fallback reason=decodeFailed outputChars=") + QString::number(count);
            });
        }
        co_return validated(fallback);
    }
    // Reached only when the request threw, so failure is set here.
    if (guard) {
        guard->appendDebug(
            [&] { return QStringLiteral("needUnderstanding fallback reason=") + llmFailureDescription(failure); });
    }
    co_return validated(fallback);
}

} // namespace NeedUnderstandingService
