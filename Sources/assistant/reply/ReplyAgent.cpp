/*
 * Drafts a reply with the model and pastes it into the app the user came from, without sending it.
 * A run goes through generation, a check that the draft is complete and in the right language, one
 * time-limited look at the front window, and only then the insertion. The look is compared with a
 * lease taken from the request and the model's observation, and doubt counts as a refusal.
 * Failures along the way become outcomes with a status, a text for the user and a diagnostic; a
 * draft that could not be inserted is also handed over to be kept.
 */
#include "assistant/reply/ReplyAgent.h"

#include "assistant/conversation/AssistantChatPanel.h"
#include "assistant/reply/ReplyAgentServices.h"
#include "assistant/reply/ReplyContextAssembler.h"
#include "assistant/reply/ReplyConversationIdentityMatcher.h"
#include "assistant/reply/ReplyLanguageDetector.h"
#include "assistant/tools/WebToolError.h"
#include "configuration/L10n.h"
#include "configuration/L10nFill.h"
#include "diagnostics/AppLogger.h"
#include "llm/client/CancellationToken.h"

#include <QCoro/QCoroSignal>

// Without a usable draft the stored text is shown alone; otherwise the draft follows it. For an
// inserted reply a short sentence takes the place of the stored text, because that text already
// carries the translation or the draft, which would then appear twice.
QString ReplyExecutionOutcome::displayText() const
{
    if (!draft || draft->cleanedDraft().isEmpty())
        return userFacingText;
    const QString first
        = status == ReplyExecutionStatus::inserted ? QStringLiteral(L10N_MARK("已写入输入框，未发送。")) : userFacingText;
    const QString translation = draft->cleanedChineseTranslation();
    // If the language calls for a translation but none came back, the plain form below is used,
    // with no empty heading.
    if (needsChineseTranslation(draft->targetLanguage) && !translation.isEmpty())
        return L10n::fill(L10N_MARK("{0}\n\n回复草稿（未发送）：\n{1}\n\n中文对照：\n{2}"), first, draft->cleanedDraft(),
                          translation);
    return L10n::fill(L10N_MARK("{0}\n\n回复草稿（未发送）：\n{1}"), first, draft->cleanedDraft());
}

namespace ReplyAgent {
namespace {

using namespace std::chrono_literals;

QString traceText(const QUuid& id)
{
    return id.toString(QUuid::WithoutBraces).toUpper();
}

// A turn can run without a panel, in which case the status is dropped.
void setStatus(const AssistantTurnContext& turn, const QString& status)
{
    if (turn.panel)
        turn.panel->updatePendingInteractionStatus(status);
}

// One bounded read of the target: settled once, by the read or by the deadline.
struct TargetRace {
    bool settled = false;
    // Empty both before the race is settled and after the deadline won, so only settled tells
    // whether it is over.
    std::optional<ReplyTargetReading> reading;
    // Serves purely as a wake-up signal for the waiting coroutine; cancelling it does not stop the
    // read.
    std::shared_ptr<CancellationToken> done = CancellationToken::make();

    void settle(std::optional<ReplyTargetReading> value)
    {
        // The result is stored before the token fires, so whoever is woken by the signal finds it
        // in place.
        settled = true;
        reading = std::move(value);
        done->cancel();
    }
};

// Holds the services and the race by shared pointer, since a slow read may finish long after
// boundedRead has returned.
QCoro::Task<> readInto(std::shared_ptr<ReplyAgentServices> services, std::shared_ptr<TargetRace> race)
{
    auto awaited = services->readTarget();
    ReplyTargetReading reading = co_await std::move(awaited);
    // A reading after the deadline is dropped.
    if (!race->settled)
        race->settle(std::move(reading));
}

// Nothing cuts the sleep short when the read wins, so the clock must live until the bound has
// passed. The check then finds the race settled and leaves the reading alone.
QCoro::Task<> deadline(Clock& clock, std::chrono::milliseconds bound, std::shared_ptr<TargetRace> race)
{
    co_await clock.sleep(bound);
    if (!race->settled)
        race->settle(std::nullopt);
}

QCoro::Task<std::optional<ReplyTargetReading>> boundedRead(std::shared_ptr<ReplyAgentServices> services, Clock& clock)
{
    const auto race = std::make_shared<TargetRace>();
    // Both tasks start running at the call and go on without being awaited. With a bound of 500
    // ms, a read that takes 200 ms settles the race and the deadline later does nothing; one that
    // takes 800 ms is dropped, and the result is empty.
    readInto(services, race);
    deadline(clock, services->targetReadDeadline, race);
    // A read that completes at once has already fired the signal, and waiting for it now would
    // last until the backstop.
    if (!race->settled) {
        // A backstop in case neither side ever answers.
        const auto ended = co_await qCoro(race->done.get(), &CancellationToken::cancelled, 30s);
        Q_UNUSED(ended);
    }
    co_return race->reading;
}

// Also builds the outcome of a successful insertion, despite its name; the status alone tells them
// apart.
ReplyExecutionOutcome refusedOutcome(ReplyExecutionStatus status, const ReplyTaskContext& context, const ReplyDraft& draft,
                                     const QString& text, const QString& diagnostic)
{
    return {.status = status, .context = context, .draft = draft, .userFacingText = text, .diagnostic = diagnostic};
}

// Names the app reported by the insertion, or the one from the context when that is missing or
// empty. The user then gets something to check the draft by: its translation, else the draft
// itself if it is in Chinese, else a note that no translation was produced.
QString confirmationText(const ReplyTaskContext& context, const ReplyDraft& draft, const std::optional<QString>& appName)
{
    const QString name = appName && !appName->isEmpty() ? *appName : context.appName;
    const ReplyLanguage target = draft.targetLanguage;
    QString check = draft.cleanedChineseTranslation();
    if (check.isEmpty())
        check = target == ReplyLanguage::chinese ? draft.cleanedDraft() : QStringLiteral(L10N_MARK("未能生成中文对照。"));
    if (needsChineseTranslation(target))
        return L10n::fill(L10N_MARK("已写入 {0} 输入框，未发送。\n\n中文对照：\n{1}"), name, check);
    return L10n::fill(L10N_MARK("已写入 {0} 输入框，未发送。\n\n{1}"), name, check);
}

// Shown before the paste, so the wording says that nothing has been written yet.
QString previewText(const ReplyDraft& draft)
{
    const QString translation = draft.cleanedChineseTranslation();
    if (needsChineseTranslation(draft.targetLanguage) && !translation.isEmpty())
        return L10n::fill(L10N_MARK("草稿已生成，尚未写入或发送。\n\n回复草稿（未发送）：\n{0}\n\n中文对照：\n{1}"),
                          draft.cleanedDraft(), translation);
    return L10n::fill(L10N_MARK("草稿已生成，尚未写入或发送。\n\n回复草稿（未发送）：\n{0}"), draft.cleanedDraft());
}

// Only a confirmed paste counts as inserted. The kinds that go through failed get the status that
// makes keptIfRefused hand the draft over.
ReplyExecutionOutcome outcomeOfInsertion(const TargetInsertionResult& result, const ReplyTaskContext& context,
                                         const ReplyDraft& draft, const KeptTextPlaces& places)
{
    using Kind = TargetInsertionResult::Kind;
    const auto failed = [&](const QString& text, const QString& diagnostic) {
        return refusedOutcome(ReplyExecutionStatus::insertionFailed, context, draft, text, diagnostic);
    };
    switch (result.kind) {
    case Kind::confirmed:
        return refusedOutcome(ReplyExecutionStatus::inserted, context, draft, confirmationText(context, draft, result.appName),
                              QStringLiteral("inserted language=") + toString(draft.targetLanguage)
                                  + QStringLiteral(" targetVerification=verified"));
    // The paste was started but nobody saw it arrive, so it is treated as a failure and the user
    // is asked to look at the input box.
    case Kind::dispatched:
    case Kind::scheduled:
        return failed(QStringLiteral(L10N_MARK("粘贴尚未确认，文字已保留，请检查输入框。")), QStringLiteral("unconfirmed"));
    case Kind::retained:
    case Kind::blocked:
        // No voice bar shows a draft.
        return failed(places.fill(result.reason, false), QStringLiteral("input-unavailable"));
    case Kind::missingAccessibility:
        return failed(QStringLiteral(L10N_MARK("草稿已生成，但没有辅助功能权限，未能写入输入框。")),
                      QStringLiteral("missing-accessibility"));
    case Kind::noTargetApp:
        return failed(QStringLiteral(L10N_MARK("草稿已生成，但目标 App 已丢失，未能写入。")), QStringLiteral("no-target-app"));
    // Leaves the switch for the generation failure below. That status is not passed on for
    // keeping, as there is no text to keep.
    case Kind::emptyText:
        break;
    }
    return refusedOutcome(ReplyExecutionStatus::generationFailed, context, draft,
                          QStringLiteral(L10N_MARK("没有生成可写入的回复正文。")), QStringLiteral("empty-draft"));
}

// A draft that did not reach the composer stays copyable with the others.
ReplyExecutionOutcome keptIfRefused(const ReplyAgentServices& services, const QString& text, ReplyExecutionOutcome outcome)
{
    // The callback is optional. The user-facing text goes along as the reason the draft was not
    // delivered.
    if (outcome.status == ReplyExecutionStatus::insertionFailed && services.keepUndelivered)
        services.keepUndelivered(text, outcome.userFacingText);
    return outcome;
}

bool isBlank(const std::optional<QString>& text)
{
    return !text || text->trimmed().isEmpty();
}

} // namespace

// Records where the draft belongs: the app and process come from the environment of the request,
// the conversation from the assembled context. The time is stored in UTC.
ReplyTargetLease lease(const ReplyTaskContext& context, const EnvironmentContext& environment, const QDateTime& now)
{
    return {.channel = context.channel,
            .bundleIdentifier = environment.bundleIdentifier,
            .processIdentifier = environment.processIdentifier,
            .conversationID = context.conversationID,
            .conversationTitle = context.conversationTitle,
            .conversationGroup = context.conversationGroup,
            .topic = context.topic,
            .sourceScreenshotFingerprint = context.sourceScreenshotFingerprint,
            .createdAt = now.toUTC()};
}

// An empty result means the draft may be written. The checks run from the app to the conversation,
// and each refusal says either that the target is known to differ or that it could not be
// confirmed.
std::optional<TargetRefusal> verifyTarget(const ReplyTargetLease& lease, const EnvironmentContext& environment,
                                          const std::optional<ReplyTargetReading>& reading, const QString& draft)
{
    const TargetRefusal changed {QStringLiteral("conversation-changed"),
                                 QStringLiteral(L10N_MARK("当前会话已切换，草稿没有写入。请回到原会话后重试。"))};
    const TargetRefusal unverified {QStringLiteral("conversation-unverified"),
                                    QStringLiteral(L10N_MARK("无法确认当前会话，草稿没有写入。"))};
    // Covers the read that missed its deadline as well as one that could not tell which app is in
    // front.
    if (!reading || (!reading->frontProcessIdentifier && !reading->frontBundleIdentifier))
        return unverified;
    // The process decides when it is known, the bundle only when it is not. If the request came
    // from process 812 and 907 is now in front, that is a change even with the same bundle, as
    // after a restart of the app.
    const bool sameApplication = environment.processIdentifier
        ? reading->frontProcessIdentifier == environment.processIdentifier
        : (environment.bundleIdentifier && reading->frontBundleIdentifier == environment.bundleIdentifier);
    if (!sameApplication)
        return changed;
    // A pasted line break runs the line in a terminal.
    if (reading->isTerminal && (draft.contains(QLatin1Char('\n')) || draft.contains(QLatin1Char('\r'))))
        return TargetRefusal {QStringLiteral("terminal-multiline"),
                              QStringLiteral(L10N_MARK("终端窗口不自动写入多行草稿，请手动复制。"))};
    const bool leaseHasTitle = !isBlank(lease.conversationTitle);
    const bool windowHoldsTitle = leaseHasTitle && reading->windowTitle
        && ReplyConversationIdentityMatcher::hasTextEvidence(*lease.conversationTitle, *reading->windowTitle);
    // For these channels the same app is not enough, because it may now show another conversation.
    // A lease without a title has nothing to compare and is refused.
    if (requiresConversationLease(lease.channel)) {
        if (!leaseHasTitle)
            return unverified;
        // A conversation title that was read settles the matter either way; the window title is
        // consulted only when there is none.
        if (reading->conversationTitle) {
            // The conversation read here carries no group or topic.
            const bool same = ReplyConversationIdentityMatcher::matches(std::nullopt, lease.conversationTitle, std::nullopt,
                                                                        std::nullopt, std::nullopt, reading->conversationTitle,
                                                                        std::nullopt, std::nullopt);
            return same ? std::nullopt : std::optional<TargetRefusal>(changed);
        }
        return windowHoldsTitle ? std::nullopt : std::optional<TargetRefusal>(unverified);
    }
    // Other channels accept either the lease title within the window title or a window title
    // unchanged since the request.
    if (windowHoldsTitle || (reading->windowTitle && environment.windowTitle && *reading->windowTitle == *environment.windowTitle))
        return std::nullopt;
    if (reading->windowTitle && environment.windowTitle)
        return changed;
    return unverified;
}

// Generation runs before the target is read, since the user may switch windows while the model
// writes. The insertion is reached only by a draft that passed the checks on status, language and
// target.
QCoro::Task<ReplyExecutionOutcome> execute(AssistantTurnContext turn, ReplyAgentRequest request)
{
    // Every model call of the run reads one cloud configuration.
    if (!turn.isPinned())
        turn = turn.pinned();
    // This shared pointer keeps the services alive across the awaits, and with them the recognizer
    // used by reference below.
    const std::shared_ptr<ReplyAgentServices> services = turn.reply;
    LanguageRecognizer& recognizer = *services->recognizer;

    // Assembled without an observation, as the model has not answered yet. It feeds the generation
    // and is also the context reported if that fails.
    const ReplyTaskContext first = ReplyContextAssembler::assemble(request.instruction, request.screenshotURL,
                                                                   request.environment, std::nullopt, recognizer);
    // The reading before the paste has its deadline; what it needs starts while the model writes.
    if (services->prepareTargetRead)
        services->prepareTargetRead();
    setStatus(turn, QStringLiteral(L10N_MARK("正在生成回复草稿...")));
    std::optional<ReplyDraftService::Generation> generation;
    // Held so that a generation error ends as an outcome with a readable text instead of an
    // exception for the caller.
    std::exception_ptr failure;
    try {
        auto awaited = ReplyDraftService::generate(turn, {.context = first,
                                                          .needFrame = request.needFrame,
                                                          .screenshotURLs = request.screenshotURLs,
                                                          .historyTurns = request.historyTurns,
                                                          .contextPackage = request.contextPackage,
                                                          .model = request.model,
                                                          .traceID = request.traceID});
        generation = co_await std::move(awaited);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!generation) {
        co_return ReplyExecutionOutcome {
            .status = ReplyExecutionStatus::generationFailed,
            .context = first,
            .userFacingText = L10n::fill(L10N_MARK("回复草稿生成失败：{0}"), WebToolFailure::localizedDescription(failure)),
            .diagnostic = QStringLiteral("generation-failed")};
    }

    // Assembled again with what the model observed. The lease is built from this version, so the
    // conversation title checked later can come from the observation.
    const ReplyTaskContext second = ReplyContextAssembler::assemble(request.instruction, request.screenshotURL,
                                                                    request.environment, generation->observation, recognizer);
    const ReplyDraft draft = generation->draft;
    // The model's own question is shown when it has one; a blank one is replaced by a general
    // request to name the message.
    if (!draft.isExecutable()) {
        const QString question = draft.clarificationQuestion.value_or(QString()).trimmed();
        co_return refusedOutcome(ReplyExecutionStatus::needsClarification, second, draft,
                                 question.isEmpty()
                                     ? QStringLiteral(L10N_MARK("当前回复对象或所需事实不够明确，请告诉我具体要回复哪条消息。"))
                                     : question,
                                 QStringLiteral("draft-status=") + toString(draft.status));
    }
    const QString text = draft.cleanedDraft();
    // Checked before the target is touched, so a draft in the wrong language never reaches the
    // input box.
    if (!ReplyLanguageDetector::draftMatchesTarget(text, draft.targetLanguage, recognizer)) {
        co_return refusedOutcome(ReplyExecutionStatus::needsClarification, second, draft,
                                 QStringLiteral(L10N_MARK("回复语言与目标消息不一致，我没有写入输入框。请重试。")),
                                 QStringLiteral("language-mismatch target=") + toString(draft.targetLanguage));
    }

    const ReplyTargetLease target = lease(second, request.environment, turn.clock().now());
    // The draft is put on the panel before the paste, so the user can see it even if the target is
    // refused.
    if (turn.panel)
        turn.panel->showPendingReplyDraft(request.traceID, previewText(draft),
                                          QStringLiteral(L10N_MARK("正在写入草稿，不会自动发送...")));
    // Read as late as possible: after it there is no other wait before the insertion starts. Slow
    // work added in between would let the window change after it was checked.
    auto awaitedReading = boundedRead(services, turn.clock());
    const std::optional<ReplyTargetReading> reading = co_await std::move(awaitedReading);
    const std::optional<TargetRefusal> refusal = verifyTarget(target, request.environment, reading, text);
    ORVANE_LOG(QStringLiteral("replyDraft insertion trace=") + traceText(request.traceID) + QStringLiteral(" targetVerification=")
               + (refusal ? refusal->diagnostic : QStringLiteral("verified"))
               + QStringLiteral(" screenshotRecapture=false modelVerification=false sendAutomatically=false"));
    if (refusal)
        co_return keptIfRefused(*services, text,
                                refusedOutcome(ReplyExecutionStatus::insertionFailed, second, draft, refusal->userFacingText,
                                               refusal->diagnostic));

    auto awaitedInsert = services->insert(text);
    const TargetInsertionResult result = co_await std::move(awaitedInsert);
    // The permission is asked for only once an insertion has failed for lack of it. This run does
    // not try again; its draft is kept like other failed insertions.
    if (result.kind == TargetInsertionResult::Kind::missingAccessibility && services->requestAccessibilityIfNeeded)
        services->requestAccessibilityIfNeeded();
    co_return keptIfRefused(*services, text, outcomeOfInsertion(result, second, draft, services->places));
}

} // namespace ReplyAgent
