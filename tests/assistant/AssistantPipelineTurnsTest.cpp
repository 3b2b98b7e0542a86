/*
 * Follows assistant turns through their later stages: the run coordinator's phases and panel
 * calls, the router's branches, counting sessions, multimodal requests, image turns, the request
 * record and the log. Some tests drive one part directly, with a scripted operation or a hand-made
 * request; the others submit a prompt and read the result back from store, panel and server. A
 * test that drives the coordinator itself must begin the turn in the store first, because the
 * phases are read from the store's active turns. Where logs are captured, the capture is made
 * after the fixture, whose constructor turns logging off.
 */
#include "AssistantPipelineFixture.h"

#include "assistant/turns/AssistantRequestRouter.h"
#include "assistant/turns/ModelRequestAssemblyBuilder.h"
#include "assistant/conversation/MultimodalChatService.h"
#include "llm/client/LLMClientError.h"
#include "llm/LogCapture.h"
#include "support/QtPrinters.h"

#include <gtest/gtest.h>

#include <QCoro/QCoroTimer>
#include <QDir>
#include <QDirIterator>
#include <QSet>

using namespace pipeline;

namespace {

// Plays the model's part in a run: it delivers the deltas through the coordinator's handler and
// notes the turn's phase before the first and after each one, so three deltas give four phases.
// The arguments are taken by value and live in the coroutine, but the store and the phase list are
// plain pointers and must outlive the task.
QCoro::Task<std::optional<AssistantExecutionResult>> scriptedRun(LLMDeltaHandler onDelta, QStringList deltas,
                                                                 std::optional<AssistantExecutionResult> result,
                                                                 AssistantStore* store, QUuid id,
                                                                 QList<AIAssistantTurnPhase>* phases)
{
    phases->append(store->activeAssistantTurns().value(id).phase);
    for (const QString& delta : deltas) {
        auto delivering = onDelta(delta);
        co_await std::move(delivering);
        // Read only after the handler's task has finished, so the phase already reflects this
        // delta.
        phases->append(store->activeAssistantTurns().value(id).phase);
    }
    co_return result;
}

AIAssistantTurnRequest turnOf(const QString& prompt)
{
    return AIAssistantTurnRequest {.prompt = prompt, .model = QStringLiteral("gpt-answer")};
}

// Writes each message as its role and part kinds, such as "user[text,image]", so one list
// comparison checks order, roles and image placement. Any part that is not an image counts as
// text.
QStringList roles(const QJsonObject& body)
{
    QStringList result;
    for (const QJsonValue& input : body.value("input").toArray()) {
        QStringList types;
        for (const QJsonValue& part : input.toObject().value("content").toArray())
            types.append(part.toObject().value("type").toString() == "input_image" ? "image" : "text");
        result.append(input.toObject().value("role").toString() + "[" + types.join(",") + "]");
    }
    return result;
}

// Searches all levels below the root but not the root itself, and an empty folder with that name
// counts as found.
bool anyFolderNamed(const QString& root, const QString& name)
{
    QDirIterator it(root, QDir::Dirs | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext())
        if (QFileInfo(it.next()).fileName() == name)
            return true;
    return false;
}

} // namespace

// MARK: runs

TEST(AssistantPipelineRuns, PhasesFollowTheRunAndEmptyDeltasDoNotCount)
{
    PipelineFixture f;
    LogCapture log;
    AIAssistantTurnRequest turn = turnOf("问题");
    // The turn must be active before the run starts; otherwise scriptedRun would look up an
    // unknown id and note the phase of a default-made turn.
    f.store->beginAssistantTurn(turn);
    QList<AIAssistantTurnPhase> phases;
    AssistantStore* store = f.store.get();
    const QUuid id = turn.id;
    const AssistantExecutionResult answer {.id = id, .status = AssistantExecutionStatus::completed, .answerText = "你好世界"};
    // Captures the locals by reference, which holds because awaitValue below waits for the run
    // inside this scope.
    auto operation = [&](LLMDeltaHandler onDelta) {
        return scriptedRun(std::move(onDelta), {"你好", "", "世界"}, answer, store, id, &phases);
    };
    const auto result = awaitValue(f.coordinator->execute(turn, *f.store, true, f.context().configuration(), operation));
    ASSERT_TRUE(result);
    // The run is running before the first delta and streaming from then on; the empty delta in the
    // middle does not move it back.
    EXPECT_EQ(phases, (QList<AIAssistantTurnPhase> {AIAssistantTurnPhase::running, AIAssistantTurnPhase::streaming,
                                                     AIAssistantTurnPhase::streaming, AIAssistantTurnPhase::streaming}));
    EXPECT_EQ(f.store->lastAssistantTurn()->phase, AIAssistantTurnPhase::completed);
    // Counts characters, not bytes: four characters here, which take twelve bytes in UTF-8.
    EXPECT_EQ(f.store->lastAssistantTurn()->detail, QStringLiteral("status=completed answerChars=4"));
    // Three deltas but two updates, as the empty one causes no panel call.
    EXPECT_EQ(f.panel.operations(), (QStringList {"beginResponseRun", "updateStreamingResponse", "updateStreamingResponse",
                                                  "finishResponseRun", "refreshUnreadIndicator"}));
    // An update carries the whole text so far, not just the newest piece.
    EXPECT_EQ(f.panel.calls("updateStreamingResponse").last().text, QStringLiteral("你好世界"));
    const QStringList finished = log.lines().filter("aiConversation run finished");
    ASSERT_EQ(finished.size(), 1);
    EXPECT_TRUE(finished[0].contains(" deltas=2 receivedChars=4")) << finished[0].toStdString();
    EXPECT_TRUE(finished[0].contains(" mode=stream ")) << finished[0].toStdString();
}

TEST(AssistantPipelineRuns, FinalPhaseByStatusAndARunWithoutResultIsAbandoned)
{
    struct Case {
        std::optional<AssistantExecutionStatus> status;
        AIAssistantTurnPhase phase;
        QString detail;
    };
    // Both kinds of waiting for the user end in the phase needsInput, and the detail keeps them
    // apart. A run without a result ends as failed and takes its detail from the store's last
    // capture message.
    const QList<Case> cases = {
        {AssistantExecutionStatus::needsConfirmation, AIAssistantTurnPhase::needsInput, "status=needsConfirmation answerChars=2"},
        {AssistantExecutionStatus::needsInput, AIAssistantTurnPhase::needsInput, "status=needsInput answerChars=2"},
        {AssistantExecutionStatus::failed, AIAssistantTurnPhase::failed, "status=failed answerChars=2"},
        {std::nullopt, AIAssistantTurnPhase::failed, "上一条状态"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.detail.toStdString());
        PipelineFixture f;
        LogCapture log;
        // Set beforehand so that the last case has a message to pick up; the other three must not
        // show it.
        f.store->setLastCaptureMessage(QStringLiteral("上一条状态"));
        AIAssistantTurnRequest turn = turnOf("问题");
        f.store->beginAssistantTurn(turn);
        QList<AIAssistantTurnPhase> phases;
        // Stays empty for the case without a status, which is how an operation reports that it has
        // no result.
        std::optional<AssistantExecutionResult> result;
        if (c.status)
            result = AssistantExecutionResult {.id = turn.id, .status = *c.status, .answerText = "答复"};
        AssistantStore* store = f.store.get();
        const QUuid id = turn.id;
        auto operation = [&](LLMDeltaHandler onDelta) { return scriptedRun(std::move(onDelta), {}, result, store, id, &phases); };
        // The coordinator returns the operation's result unchanged, the empty one included.
        EXPECT_EQ(awaitValue(f.coordinator->execute(turn, *f.store, false, f.context().configuration(), operation)), result);
        EXPECT_EQ(f.store->lastAssistantTurn()->phase, c.phase);
        EXPECT_EQ(f.store->lastAssistantTurn()->detail, c.detail);
        const QString closing = c.status ? QStringLiteral("finishResponseRun") : QStringLiteral("abandonResponseRun");
        // With no deltas the begin call is at index 0 and the closing call follows at index 1.
        EXPECT_EQ(f.panel.operations().value(1), closing);
        EXPECT_EQ(f.panel.calls(closing).value(0).runID, turn.id);
        // No delta arrived, so there is no time to a first one and the log shows -1.
        EXPECT_FALSE(log.lines().filter(" ttftMs=-1 ").isEmpty());
    }
}

TEST(AssistantPipelineRuns, TwoRunsKeepTheirOwnPhases)
{
    PipelineFixture f;
    AIAssistantTurnRequest first = turnOf("一");
    AIAssistantTurnRequest second = turnOf("二");
    f.store->beginAssistantTurn(first);
    f.store->beginAssistantTurn(second);
    LLMDeltaHandler firstDelta;
    QList<AIAssistantTurnPhase> phases;
    // The first run waits until the second has streamed and ended.
    auto held = std::make_shared<bool>(true);
    auto firstOperation = [&](LLMDeltaHandler onDelta) -> QCoro::Task<std::optional<AssistantExecutionResult>> {
        firstDelta = onDelta;
        // The inner lambda captures nothing and gets what it needs as arguments. Arguments are
        // copied into the coroutine, while captures would belong to the lambda object, which is
        // gone once the call returns and the coroutine is still suspended.
        return [](LLMDeltaHandler handler, std::shared_ptr<bool> gate, QUuid id) -> QCoro::Task<std::optional<AssistantExecutionResult>> {
            // Polls every 10 ms and gives up after 500 rounds, about five seconds, so a failure
            // elsewhere cannot hang the test.
            for (int waited = 0; *gate && waited < 500; ++waited)
                co_await QCoro::sleepFor(std::chrono::milliseconds(10));
            auto delivering = handler(QStringLiteral("旧"));
            co_await std::move(delivering);
            co_return AssistantExecutionResult {.id = id, .status = AssistantExecutionStatus::failed, .answerText = "失败"};
        }(onDelta, held, first.id);
    };
    AssistantStore* store = f.store.get();
    const QUuid secondID = second.id;
    const AssistantExecutionResult secondAnswer {.id = secondID, .answerText = "新的"};
    auto secondOperation = [&](LLMDeltaHandler onDelta) {
        return scriptedRun(std::move(onDelta), {"新的"}, secondAnswer, store, secondID, &phases);
    };
    // Started but not awaited: the task runs up to its first wait, so the coordinator already
    // counts one active run, and that run stays open while the second one goes from start to end.
    auto firstRun = f.coordinator->execute(first, *f.store, true, f.context().configuration(), firstOperation);
    EXPECT_EQ(f.coordinator->activeRunCount(), 1);
    awaitValue(f.coordinator->execute(second, *f.store, true, f.context().configuration(), secondOperation));
    *held = false;
    awaitValue(std::move(firstRun));
    // The last turn is the one that ended last, not the one begun last.
    EXPECT_EQ(f.store->lastAssistantTurn()->id, first.id);
    EXPECT_EQ(f.store->lastAssistantTurn()->phase, AIAssistantTurnPhase::failed);
    // Index 1 is the phase after the second run's only delta; the waiting first run must not have
    // affected it.
    EXPECT_EQ(phases.value(1), AIAssistantTurnPhase::streaming);
    // Every panel call names its own run; the panel shows the one it was given last.
    const auto begins = f.panel.calls("beginResponseRun");
    ASSERT_EQ(begins.size(), 2);
    EXPECT_EQ(begins[1].runID, second.id);
    // A text paired with the wrong run id would mean that the two runs share a buffer.
    for (const auto& update : f.panel.calls("updateStreamingResponse"))
        EXPECT_EQ(update.text, update.runID == first.id ? QStringLiteral("旧") : QStringLiteral("新的"));
}

// MARK: router

TEST(AssistantPipelineRouter, BranchesAnswerWithoutTheModelWhereTheyCan)
{
    struct Case {
        const char* name;
        QString prompt;
        std::function<void(TaskFrame&)> adjust;
        AssistantExecutionStatus status;
        QString answerStart;
        int modelRequests;
        // The answer is the program's text, shown in the interface language.
        bool composedByProgram;
    };
    // The first three rows are answered without a request. Dictation hands back the prompt itself,
    // so it does not count as composed by the program although no model took part. The last row
    // leaves the frame alone and reaches the model.
    const QList<Case> cases = {
        {"protected action", "帮我发消息给老王", [](TaskFrame& f) { f.surfaceIntent = AssistantIntent::toolActionCandidate; f.suggestedAction = "sendMessage"; },
         AssistantExecutionStatus::needsConfirmation, "这个需求涉及受保护动作，我先不直接执行。", 0, true},
        {"missing information", "订一张票", [](TaskFrame& f) { f.missingInfo = {"日期", "地点"}; },
         AssistantExecutionStatus::needsInput, "我还缺一点信息：日期、地点", 0, true},
        {"dictation", "原样写下这句", [](TaskFrame& f) { f.surfaceIntent = AssistantIntent::dictation; },
         AssistantExecutionStatus::completed, "原样写下这句", 0, false},
        {"model answer", "一加一等于几", {}, AssistantExecutionStatus::completed, "等于二", 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PipelineFixture f;
        f.adjustFrame = c.adjust;
        // Queued for the other branches too, so a request made by mistake gets an answer and shows
        // up in the count below.
        f.server.enqueue(streamedAnswer({QStringLiteral("等于二")}));
        const auto result = f.submit({.prompt = c.prompt});
        ASSERT_TRUE(result);
        EXPECT_EQ(result->status, c.status);
        EXPECT_TRUE(result->answerText.startsWith(c.answerStart)) << result->answerText.toStdString();
        EXPECT_EQ(f.server.requestCount(), c.modelRequests);
        // Both notes are stored whatever the branch; the answer is the assistant note.
        ASSERT_EQ(f.notes().size(), 2);
        // The user's note comes first and the answer second, and the stored answer equals the
        // returned text.
        EXPECT_EQ(f.notes()[1].text, result->answerText);
        EXPECT_EQ(f.notes()[1].composedByProgram, c.composedByProgram);
        EXPECT_EQ(result->id, f.store->lastAssistantTurn()->id);
        // Asking for confirmation must also leave one candidate in the store, so that there is
        // something to confirm later.
        if (QString(c.name) == "protected action") {
            ASSERT_EQ(f.store->snapshot().toolActionCandidates.size(), 1);
            EXPECT_EQ(f.store->snapshot().toolActionCandidates[0].status,
                      result->status == AssistantExecutionStatus::failed ? ToolActionStatus::denied : ToolActionStatus::awaitingConfirmation);
        }
    }
}

// "帮我截图" runs the capture tool, never the model: five changing screens give five shots,
// the answer counts them and names the first three, and the screenshot folder holds those
// five (the repeats that ended the burst are gone); a blank screen fails with the tool's
// own message.
TEST(AssistantPipelineRouter, TheCaptureBranchCountsItsShotsAndNamesTheFirstThree)
{
    // Draws a bar 40 pixels wide at a place set by the number: 1 covers x 40 to 79 and 5 covers
    // 200 to 239. Numbers up to 7 fit into the width of 320.
    const auto screenNumbered = [](int number) {
        QImage image = testPattern(320, 240);
        for (int x = 0; x < 40; ++x)
            image.setPixel(number * 40 + x, 100, qRgb(255, 0, 255));
        return image;
    };
    struct Case {
        const char* name;
        std::function<QImage(int grab)> screen;
        AssistantExecutionStatus status;
        QString answerStart;
        int shots;
    };
    // From the fifth grab on the picture stays the same, so the burst sees no more change and
    // stops with five different shots. The blank screen yields no shot at all.
    const QList<Case> cases = {
        {"five changing screens, then still", [&](int grab) { return screenNumbered(std::min(grab, 5)); },
         AssistantExecutionStatus::completed, "已完成截图。\n\n- 共截到 5 张\n- 停止原因：stable_after_scroll\n- 文件：", 5},
        {"a blank screen", [](int) { QImage blank(320, 240, QImage::Format_RGB32); blank.fill(Qt::black); return blank; },
         AssistantExecutionStatus::failed, "截图为空白帧，可能处于锁屏、睡眠或系统禁止采集状态。", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PipelineFixture f;
        // The grab source refers to the loop's case, which is sound because the fixture is
        // destroyed at the end of the same round.
        f.capture.screen->setGrabSource([&](int grab, QSize) { return c.screen(grab); });
        const auto result = f.submit({.prompt = QStringLiteral("帮我截图")});
        ASSERT_TRUE(result);
        EXPECT_EQ(result->status, c.status);
        EXPECT_EQ(result->disposition, ResultDisposition::showOverlayOnly);
        EXPECT_TRUE(result->answerText.startsWith(c.answerStart)) << result->answerText.toStdString();
        EXPECT_EQ(f.server.requestCount(), 0);
        EXPECT_EQ(f.notes().last().text, result->answerText);
        EXPECT_TRUE(f.notes().last().composedByProgram);
        const QDir folder(f.screenService->screenshotStorageFolder());
        const QStringList files = folder.entryList(QDir::Files);
        // For the blank screen this also checks that the failed attempt left no file behind.
        EXPECT_EQ(files.size(), c.shots);
        if (c.shots == 0)
            continue;
        // Takes all that follows the file label and splits it at the separator, so the names have
        // to be the last thing in the answer; later text would stick to the third name.
        const QStringList named = result->answerText.section(QStringLiteral("- 文件："), 1).split(QStringLiteral("、"));
        EXPECT_EQ(named.size(), 3) << result->answerText.toStdString();
        // Three names in the list could still be one name repeated, so they are also counted as a
        // set.
        EXPECT_EQ(QSet<QString>(named.cbegin(), named.cend()).size(), 3);
        for (const QString& name : named)
            EXPECT_TRUE(files.contains(name)) << name.toStdString();
    }
}

TEST(AssistantPipelineRouter, AModelThatNeverAnswersFailsAtTheDeadline)
{
    PipelineFixture f;
    // The peer sends no reply, so nothing but the pipeline's own deadline can end the turn.
    f.server.setDefaultReply(LoopbackHttpReply::silence());
    const auto result = f.submit({.prompt = QStringLiteral("一加一等于几")});
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, AssistantExecutionStatus::failed);
    // Only the first line is compared, which leaves the lines after it free to differ.
    EXPECT_EQ(result->answerText.section('\n', 0, 0), QStringLiteral("AI 请求失败，请重试。"));
    EXPECT_EQ(f.store->lastAssistantTurn()->phase, AIAssistantTurnPhase::failed);
    // A failed request still gives a result and a stored answer, unlike an attachment that ends
    // the turn before it begins.
    EXPECT_EQ(f.notes().last().text, result->answerText);
    EXPECT_TRUE(f.notes().last().composedByProgram);
}

// MARK: counting

TEST(AssistantPipelineCounting, AFollowUpAsksTheStoredCountWithoutTheModel)
{
    PipelineFixture f;
    f.routing = AssistRoutingDecision(true, false, false, 0.9, QStringLiteral("vek"), {});
    // The numbered names in this answer are what the count stores; the follow-up questions below
    // are answered from them.
    f.server.enqueue(streamedAnswer({QStringLiteral("新确认：\n1. 张三\n2. 李四\n当前累计去重人数：2")}));
    ASSERT_TRUE(f.submit({.prompt = QStringLiteral("Today 加群的人名"), .screenshotURLs = {f.image("list.png", 1)}}));
    ASSERT_EQ(f.store->snapshot().conversationSessions.size(), 2); // the chat and the count
    // The list screenshots are gone (pruned): the follow-ups are text turns.
    for (const AssistantNote& note : f.notes())
        for (const QString& path : note.screenshotPaths)
            QFile::remove(path);
    // Back to text-only routing, as the follow-ups bring no image.
    f.routing = AssistRoutingDecision(false, false, false, 0.9, QStringLiteral("vek"), {});

    struct Step {
        QString prompt;
        bool completesCount;
    };
    // The order matters: the first question only reads the count and leaves it open, and the
    // second one reads it and then closes it.
    for (const Step& step : {Step {"去重后到底多少", false}, Step {"一共多少人", true}}) {
        SCOPED_TRACE(step.prompt.toStdString());
        // Taken before the turn, because the server already holds the request that opened the
        // count.
        const qsizetype requests = f.server.requestCount();
        const auto result = f.submit({.prompt = step.prompt});
        ASSERT_TRUE(result);
        EXPECT_EQ(result->status, AssistantExecutionStatus::completed);
        EXPECT_EQ(result->disposition, ResultDisposition::showOverlayOnly);
        EXPECT_TRUE(result->answerText.contains(QStringLiteral("张三"))) << result->answerText.toStdString();
        EXPECT_EQ(f.server.requestCount(), requests);
        // A closed count is no longer found as the recent one, so the presence of a session tells
        // whether the step completed it.
        const auto open = f.store->recentAggregateJoinedPeopleSession(f.clock().now());
        EXPECT_EQ(!open.has_value(), step.completesCount);
    }

    // Half an hour later a counting keyword opens a new count.
    f.clock().advance(std::chrono::minutes(31));
    f.routing = AssistRoutingDecision(true, false, false, 0.9, QStringLiteral("vek"), {});
    f.server.enqueue(streamedAnswer({QStringLiteral("1. 王五")}));
    ASSERT_TRUE(f.submit({.prompt = QStringLiteral("today 多少人"), .screenshotURLs = {f.image("list2.png", 2)}}));
    const auto fresh = f.store->recentAggregateJoinedPeopleSession(f.clock().now());
    ASSERT_TRUE(fresh);
    // Only the new name is there: nothing from the closed count is carried over.
    EXPECT_EQ(fresh->aggregateJoinedPeopleState->confirmedNames, QStringList {QStringLiteral("王五")});
}

// MARK: multimodal

TEST(AssistantPipelineMultimodal, EveryImageGoesWithItsOwnTurn)
{
    PipelineFixture f;
    // The seeds differ, so the pictures differ in content and none can be taken for a duplicate of
    // another.
    const QString older = f.image("older.png", 1).toLocalFile();
    const QString newer = f.image("newer.png", 2).toLocalFile();
    const QList<AssistantConversationTurn> history {
        {.userText = "第一问", .userImages = {older}, .assistantText = "第一答"},
        {.userText = "第二问", .userImages = {newer}, .assistantText = " \n"},
    };
    // The service is called directly here and reads a plain JSON answer, not an event stream.
    f.server.enqueue(plainAnswer(QStringLiteral("看到了")));
    MultimodalAnswerRequest request {.screenshotURLs = {f.image("now.png", 3)},
                                     .historyTurns = history,
                                     .needFrame = TaskFrame {.rawText = "现在呢"},
                                     .model = "gpt-vision",
                                     .traceID = QUuid::createUuid()};
    EXPECT_EQ(awaitValue(MultimodalChatService::answer(f.context().tools.llm, f.folder("tmp"), request)), QStringLiteral("看到了"));
    ASSERT_EQ(f.server.requestCount(), 1);
    const QJsonObject body = f.requestBodies()[0];
    EXPECT_EQ(body.value("model").toString(), QStringLiteral("gpt-vision"));
    // A blank answer is no assistant message.
    EXPECT_EQ(roles(body), (QStringList {"system[text]", "user[text,image]", "assistant[text]", "user[text,image]", "user[text,image]"}));
    const QJsonArray input = body.value("input").toArray();
    // The text part comes before the image and says which turn the image belongs to; history turns
    // are numbered from 1.
    EXPECT_EQ(input[1].toObject().value("content").toArray()[0].toObject().value("text").toString(),
              QStringLiteral("历史第1轮用户消息（图片仅属于这一轮，供历史参考）：\n第一问"));
    // The current request is the last message and gets another label, so the model can tell its
    // image from the older ones.
    EXPECT_TRUE(input[4].toObject().value("content").toArray()[0].toObject().value("text").toString().startsWith(
        QStringLiteral("当前轮用户请求（仅以下图片属于当前轮）：\n当前轮用户请求：\n现在呢\n任务卡：")));
    EXPECT_TRUE(input[4].toObject().value("content").toArray()[1].toObject().value("image_url").toString().startsWith("data:image/"));
    // Passes if the folder was never made or has been emptied: the working copies must not outlast
    // the request.
    EXPECT_FALSE(anyFolderNamed(f.folder("tmp"), "MultimodalUploads") && !QDir(f.folder("tmp") + "/MultimodalUploads").isEmpty());
}

TEST(AssistantPipelineMultimodal, HistoryBudgetKeepsTwelveImagesAndSkipsOversizedOnes)
{
    PipelineFixture f;
    // The same bytes are used for all thirteen files and are no picture, so the limit can rest
    // neither on decoding nor on different content.
    const QByteArray megabyte(1000 * 1000, 'x');
    QList<AssistantConversationTurn> turns;
    for (int index = 0; index < 13; ++index)
        turns.append({.userText = QString::number(index), .userImages = {f.bytesFile(QStringLiteral("h%1.jpg").arg(index), megabyte).toLocalFile()}});
    const auto limited = MultimodalChatService::limitedHistoryTurns(turns);
    // Thirteen images against a limit of twelve leave out one. The turns themselves all remain, so
    // index 12 is still the newest.
    EXPECT_EQ(limited.skippedCount, 1);
    EXPECT_TRUE(limited.turns[0].userImages.isEmpty()); // the oldest turn's image is the one cut
    EXPECT_EQ(limited.turns[12].userImages.size(), 1);

    // 17 MiB, that is 17,825,792 bytes, is too much for this single file even with no other image
    // counted before it.
    const QString huge = f.bytesFile("huge.jpg", QByteArray(17 * 1024 * 1024, 'y')).toLocalFile();
    const QString small = f.bytesFile("small.jpg", QByteArray(1000, 'z')).toLocalFile();
    // The newest turn holds the file that is too big. Leaving it out must not end the selection,
    // so the small image of the older turn is still kept.
    const auto bySize = MultimodalChatService::limitedHistoryTurns({{.userText = "old", .userImages = {small}},
                                                                    {.userText = "new", .userImages = {huge}}});
    EXPECT_EQ(bySize.skippedCount, 1);
    EXPECT_EQ(bySize.turns[0].userImages, QStringList {small});
    EXPECT_TRUE(bySize.turns[1].userImages.isEmpty());
}

TEST(AssistantPipelineMultimodal, FailuresBeforeTheModelLeaveNoWorkingFolder)
{
    {
        SCOPED_TRACE("no key");
        PipelineFixture f;
        // Removed before the context is built, so the configuration finds no key file.
        QFile::remove(f.capture.root.orvaneFolder() + "/openai-api-key.txt");
        // A key from the environment would make the missing-key case impossible. The skip leaves
        // the whole test function, the second block included.
        if (qEnvironmentVariableIsSet("OPENAI_API_KEY") || qEnvironmentVariableIsSet("KORVELL_OPENAI_API_KEY_ASSISTANT"))
            GTEST_SKIP() << "a key is set in the environment";
        MultimodalAnswerRequest request {.screenshotURLs = {f.image("a.png", 1)}, .traceID = QUuid::createUuid()};
        // awaitTask hands the exception back as a value, so the test can look at it instead of
        // being ended by it.
        const auto outcome = awaitTask(MultimodalChatService::answer(f.context().tools.llm, f.folder("tmp"), request));
        ASSERT_TRUE(outcome.error);
        try {
            // Rethrown to get at the concrete type; an exception of any other type would leave
            // this block uncaught and fail the test.
            std::rethrow_exception(outcome.error);
        } catch (const LLMClientError& error) {
            EXPECT_TRUE(error.is(LLMClientError::Case::missingAPIKey));
        }
        // The key is checked before the working folder is made, so here the folder must not exist
        // at all.
        EXPECT_FALSE(anyFolderNamed(f.folder("tmp"), "MultimodalUploads"));
    }
    {
        SCOPED_TRACE("empty current image");
        PipelineFixture f;
        // A large valid picture stands before the empty file, so the request fails although its
        // first image is good.
        MultimodalAnswerRequest request {.screenshotURLs = {f.image("big.png", 4, 2000, 1500), f.bytesFile("empty.jpg", {})},
                                         .traceID = QUuid::createUuid()};
        const auto outcome = awaitTask(MultimodalChatService::answer(f.context().tools.llm, f.folder("tmp"), request));
        ASSERT_TRUE(outcome.error);
        try {
            std::rethrow_exception(outcome.error);
        } catch (const LLMClientError& error) {
            EXPECT_EQ(error.errorDescription(), QStringLiteral("图片附件已失效，请重新添加后再发送。"));
        }
        EXPECT_EQ(f.server.requestCount(), 0);
        // Here the folder may have been made already; what counts is that no copy stays in it.
        EXPECT_TRUE(QDir(f.folder("tmp") + "/MultimodalUploads").isEmpty());
    }
}

TEST(AssistantPipelineMultimodal, WithoutImagesToolsOrReasoningItIsATextRequest)
{
    PipelineFixture f;
    f.server.enqueue(plainAnswer(QStringLiteral("二")));
    // Neither the current request nor the history has an image, so the earlier turn can only show
    // up as text.
    MultimodalAnswerRequest request {.historyTurns = {{.userText = "前一问", .assistantText = "前一答"}},
                                     .needFrame = TaskFrame {.rawText = "一加一"},
                                     .model = "gpt-text",
                                     .traceID = QUuid::createUuid()};
    EXPECT_EQ(awaitValue(MultimodalChatService::answer(f.context().tools.llm, f.folder("tmp"), request)), QStringLiteral("二"));
    ASSERT_EQ(f.server.requestCount(), 1);
    const QByteArray body = f.server.requests()[0].body;
    // Looks through the raw bytes, so an image part is noticed wherever it stands in the body.
    EXPECT_FALSE(body.contains("input_image"));
    EXPECT_TRUE(QString::fromUtf8(body).contains(QStringLiteral("前一答")));
}

// MARK: image turns

TEST(AssistantPipelineImageTurn, RoadsEndWithTheirNotesAndStatus)
{
    struct Case {
        const char* name;
        std::function<void(TaskFrame&)> adjust;
        LoopbackHttpReply reply;
        AssistantExecutionStatus status;
        QString answerStart;
        QString lastCaptureMessage;
        bool answerNoteHasImages;
        bool composedByProgram;
    };
    // The first road stops at the missing information, so its reply is not needed. The second gets
    // its answer in two deltas that must be joined. In the third the peer stays silent until the
    // deadline.
    const QList<Case> cases = {
        {"blocked", [](TaskFrame& f) { f.missingInfo = {"日期"}; }, plainAnswer("unused"), AssistantExecutionStatus::needsInput,
         "我还缺一点信息：日期", "需要补充信息。", false, true},
        {"answer", {}, streamedAnswer({"图里是", "一只猫"}), AssistantExecutionStatus::completed, "图里是一只猫", "AI 对话已更新。", true, false},
        {"deadline", {}, LoopbackHttpReply::silence(), AssistantExecutionStatus::failed, "图片分析失败，请重试。\n", "AI 请求失败：", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PipelineFixture f;
        f.adjustFrame = c.adjust;
        // The first flag set and a picture attached take the turn down the image road.
        f.routing = AssistRoutingDecision(true, false, false, 0.9, QStringLiteral("vek"), {});
        // Set as the default rather than queued, so it holds for however many requests the road
        // makes.
        f.server.setDefaultReply(c.reply);
        const auto result = f.submit({.prompt = QStringLiteral("这是什么"), .screenshotURLs = {f.image("cat.png", 5)}});
        ASSERT_TRUE(result);
        EXPECT_EQ(result->status, c.status);
        EXPECT_TRUE(result->answerText.startsWith(c.answerStart)) << result->answerText.toStdString();
        // Only the start is compared, since the failure message goes on after its colon.
        EXPECT_TRUE(f.store->lastCaptureMessage().value_or("").startsWith(c.lastCaptureMessage));
        ASSERT_EQ(f.notes().size(), 2);
        EXPECT_EQ(f.notes()[0].screenshotPaths.size(), 1);
        // The user's note keeps its picture on all three roads, but the answer's note gets images
        // only when the model has really answered.
        EXPECT_EQ(!f.notes()[1].screenshotPaths.isEmpty(), c.answerNoteHasImages);
        EXPECT_EQ(f.notes()[1].composedByProgram, c.composedByProgram);
        EXPECT_EQ(f.panel.calls("showPersistedUserMessage").size(), 1);
    }
}

// MARK: request-assembly record

TEST(AssistantPipelineSnapshot, RecordedOnlyWhileLoggingAndNeverTheClipboardText)
{
    PipelineFixture f;
    AIAssistantTurnRequest turn = turnOf("一加一等于几");
    const TaskFrame frame {.rawText = "一加一等于几",
                           .requiredContext = {RequiredContext::environment, RequiredContext::recentConversation}};
    // The clipboard text has four characters, a space and four digits, which gives the nine that
    // the record may show in its place.
    const ContextPackage package {.environment = EnvironmentContext {.frontmostAppName = "Notes", .clipboardPreview = "秘密口令 1234"}};
    const AppConfiguration configuration = f.context().configuration();
    // The fixture has logging switched off, so this variant must return nothing.
    EXPECT_FALSE(awaitValue(ModelRequestAssemblyBuilder::buildIfLogging(turn, frame, package, "assistant_text", std::nullopt, f.context())));

    // The plain builder does not look at the logging switch and so can be tested directly.
    const auto record = ModelRequestAssemblyBuilder::build(turn, frame, package, "assistant_text", std::nullopt, std::nullopt,
                                                           configuration, f.clock().now());
    // Adding or removing a recorded field means changing this number too.
    ASSERT_EQ(record.fields.size(), 25);
    // Keyed by name; a name that is not in the record would read as a default field with an empty
    // value, and the comparisons below would fail.
    QHash<QString, ModelRequestAssemblyField> byName;
    for (const auto& field : record.fields)
        byName.insert(field.name, field);
    EXPECT_EQ(byName["context.environment.clipboardPreview"].value, QStringLiteral("chars=9"));
    // Searches the whole record as JSON, so the clipboard text is found in whichever field it
    // might appear.
    EXPECT_FALSE(QString::fromUtf8(QJsonDocument(record.toJson()).toJson()).contains(QStringLiteral("秘密口令")));
    EXPECT_EQ(byName["context.environment.bundleIdentifier"].value, QStringLiteral("nil"));
    EXPECT_EQ(byName["taskFrame.requiredContext"].value, QStringLiteral("environment, recentConversation"));
    // Empty image lists are recorded with a visible word instead of a blank, and are marked as not
    // sent to the model.
    for (const char* name : {"request.currentImagePaths", "request.historyImagePaths", "request.effectiveImagePaths", "request.imageUploadPolicy"}) {
        EXPECT_EQ(byName[name].value, QStringLiteral("无")) << name;
        EXPECT_FALSE(byName[name].sentToModel) << name;
    }
    EXPECT_EQ(byName["request.effectiveImageBytes"].value, QStringLiteral("0"));
    EXPECT_EQ(record.route, QStringLiteral("assistant_text"));

    // A search plan records the web-search form.
    const auto web = ModelRequestAssemblyBuilder::build(turn, frame, package, "assistant_text", std::nullopt,
                                                        WebToolPlan {.kind = WebToolPlan::Kind::search, .query = "一加一"},
                                                        configuration, f.clock().now());
    // The route passed in is still the text one; the search plan replaces it and also selects the
    // model for the web-search scene.
    EXPECT_EQ(web.route, QStringLiteral("assistant_web_search"));
    EXPECT_TRUE(web.userPrompt.startsWith(QStringLiteral("一加一等于几\n")));
    EXPECT_EQ(web.model, configuration.openAIModel(OpenAIRequestScene::webSearch));
}

// MARK: logging

TEST(AssistantPipelineLogging, NoLogLineHoldsThePromptOrTheAnswer)
{
    PipelineFixture f;
    LogCapture log;
    // The fixture's store was made with logging off, so a new one is needed after the log capture
    // starts for the notes to carry their records.
    f.remakeStore();
    f.routing = AssistRoutingDecision(true, false, false, 0.9, QStringLiteral("vek"), {});
    // Made-up words that nothing else would log, so any hit in the lines comes from the prompt or
    // the answer.
    f.server.enqueue(streamedAnswer({QStringLiteral("quuxly "), QStringLiteral("answer")}));
    ASSERT_TRUE(f.submit({.prompt = QStringLiteral("zorblax 是什么"), .screenshotURLs = {f.image("a.png", 1)}}));
    f.server.enqueue(streamedAnswer({QStringLiteral("quuxly again")}));
    // A second turn without an image, so that a text turn is covered as well as an image turn.
    ASSERT_TRUE(f.submit({.prompt = QStringLiteral("zorblax 再说一次")}));
    const QStringList lines = log.lines();
    // Shows that lines were captured at all; without it the two checks below would also pass on an
    // empty log.
    EXPECT_FALSE(lines.filter("aiConversation run finished").isEmpty());
    EXPECT_TRUE(lines.filter("zorblax").isEmpty()) << lines.filter("zorblax").join('\n').toStdString();
    EXPECT_TRUE(lines.filter("quuxly").isEmpty()) << lines.filter("quuxly").join('\n').toStdString();
    // The user note carries its request record in logging mode.
    EXPECT_TRUE(f.notes()[0].modelRequestAssembly.has_value());
}
