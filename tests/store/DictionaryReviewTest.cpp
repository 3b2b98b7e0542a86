/*
 * Runs the store's model review of corrections from end to end against a loopback HTTP server. A
 * correction seen in an outside text field writes seven diary lines to a matching recent voice
 * note, then a request asks the model, and the dictionary changes only when the answer arrives.
 * Tests therefore set up the reply first, trigger the correction, check the state in between where
 * it matters, and wait for reviewsDone before they read results. The key and the server's address
 * reach the store through setting files, which the fixture writes before a test makes its store.
 */
#include "StoreFixture.h"

#include "platform/PrivateFiles.h"
#include "support/LoopbackHttpServer.h"
#include "support/WaitUntil.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace {

QStringList traceMessages(const AssistantStore& store)
{
    QStringList messages;
    for (const QString& line : store.debugTrace())
        messages.append(line.mid(line.indexOf(QStringLiteral("] ")) + 2));
    return messages;
}

// A Responses reply whose output text is the model's JSON answer.
LoopbackHttpReply modelAnswer(const QJsonObject& answer)
{
    // The model's answer travels as JSON text inside a JSON reply, so it is turned into a string
    // first and the store has to parse twice.
    const QString text = QString::fromUtf8(QJsonDocument(answer).toJson(QJsonDocument::Compact));
    return LoopbackHttpReply::json(
        200, {{"output", QJsonArray{QJsonObject{
                             {"type", "message"},
                             {"content", QJsonArray{QJsonObject{{"type", "output_text"}, {"text", text}}}}}}}});
}

// The two optional values are left out in different ways: a missing confidence is sent as an
// explicit null, a missing reason leaves its key out altogether.
QJsonObject candidate(const QString& canonical, const QStringList& aliases, std::optional<double> confidence = {},
                      std::optional<QString> reason = {})
{
    QJsonObject made{{"canonical", canonical}, {"aliases", QJsonArray::fromStringList(aliases)}};
    made.insert("confidence", confidence ? QJsonValue(*confidence) : QJsonValue());
    if (reason)
        made.insert("reason", *reason);
    return made;
}

// The full texts come first and the changed fragments second. All four are plain strings, so
// swapped arguments would still compile.
ExternalCorrectionObservation correction(const QString& before, const QString& after, const QString& from,
                                         const QString& to)
{
    ExternalCorrectionObservation observation;
    observation.originalText = from;
    observation.correctedText = to;
    observation.fullOriginalText = before;
    observation.fullCorrectedText = after;
    return observation;
}

} // namespace

// A store whose review model is the loopback peer, with a key unless a test removes it.
class DictionaryReviewTest : public StoreTest {
protected:
    // The server is a member, so it is already constructed when this body asks for its address.
    DictionaryReviewTest()
    {
        DiagnosticLogging::setEnabled(true);
        writeSetting("openai-api-key.txt", "sk-local");
        writeSetting("openai-base-url.txt", server.baseUrl());
    }
    void writeSetting(const QString& file, const QString& value)
    {
        // The folder may not exist yet on a new test root, and the file is written into it.
        PrivateFiles::ensureFolder(root.orvaneFolder());
        PrivateFiles::writeAtomically(root.orvaneFolder() + QLatin1Char('/') + file, value.toUtf8());
    }
    // Uses the fixture's store path, so a document written with writeStoreFile beforehand is what
    // this store loads. The reference holds until store is reset or replaced.
    AssistantStore& makeReviewStore(double timeoutSeconds = 60)
    {
        AssistantStore::Collaborators collaborators;
        collaborators.platform = root.services();
        collaborators.dictionaryReviewTimeoutSeconds = timeoutSeconds;
        store = std::make_unique<AssistantStore>(std::move(collaborators), storePath());
        return *store;
    }
    // A stored voice note `ageSeconds` old.
    AssistantNote voiceNote(const QString& text, qint64 ageSeconds)
    {
        AssistantNote note;
        note.text = text;
        note.role = NoteRole::user;
        note.transcriptionProvider = QStringLiteral("doubao");
        // The age is counted back from the test clock, the same clock that later decides whether
        // the note is recent enough.
        note.createdAt = clock().now().addSecs(-ageSeconds);
        return note;
    }
    // Returns an empty list both for a note without lines and for an unknown id, so an emptiness
    // check alone does not prove that the note exists.
    QStringList diary(const QUuid& noteID) const
    {
        for (const AssistantNote& note : store->snapshot().notes) {
            if (note.id == noteID)
                return note.dictionaryReviewLogs;
        }
        return {};
    }
    // Both counts must be zero: a waiting review has not sent its request yet, so its result is
    // still to come.
    bool reviewsDone() const { return store->runningDictionaryReviews() == 0 && store->waitingDictionaryReviews() == 0; }

    LoopbackHttpServer server;
};

TEST_F(DictionaryReviewTest, DictionaryReviewPreviewsThenAppliesTheModelsCandidates)
{
    const AssistantNote note = voiceNote(QStringLiteral("ask gbt about it"), 60);
    AssistantSnapshot document = AssistantSnapshot::empty(clock());
    document.notes = {note};
    writeStoreFile(document);
    AssistantStore& store = makeReviewStore();
    // The four candidates cover one case each: aliases that differ in spaces and case, a low
    // confidence, no confidence, and no alias at all, which cannot become an entry.
    LoopbackHttpReply answer = modelAnswer(
        {{"should_review", true},
         {"ignored_reason", "one was a plain word"},
         {"candidates",
          QJsonArray{candidate("GPT", {"gbt", " gbt ", "GBT"}, 0.95, QStringLiteral(" brand name ")),
                     candidate("Zeta", {"zeda"}, 0.3), candidate("Alpha", {"alfa"}), candidate("Nope", {})}}});
    // The delay keeps the answer away while the checks right after the trigger look at the state
    // before it.
    answer.delay = std::chrono::milliseconds(50);
    server.enqueue(answer);

    // No note id is given, so the store has to find the note itself, by its text and its age.
    store.learnDictionaryFromExternalCorrection(
        correction(QStringLiteral("ask gbt about it"), QStringLiteral("ask GPT about it"), QStringLiteral("gbt"),
                   QStringLiteral("GPT")),
        AssistantSpace::work, std::nullopt);
    EXPECT_TRUE(store.snapshot().userDictionary.isEmpty()) << "nothing learnt before the answer";
    // These seven lines are written at once, before any answer; the tests below skip them with
    // mid(7).
    EXPECT_EQ(diary(note.id),
              (QStringList{QStringLiteral("触发状态：已触发（外部输入框观测到稳定改字）"), QStringLiteral("观测到的纠错：gbt -> GPT"),
                           QStringLiteral("修改前：ask gbt about it"), QStringLiteral("修改后：ask GPT about it"),
                           QStringLiteral("观测到的最终文本：ask GPT about it"), QStringLiteral("本地预提取：候选 gbt->GPT"),
                           QStringLiteral("AI 复核：进行中，本地预提取不会直接写入词典。")}));
    // The trace describes the correction by lengths: gbt and GPT have 3 characters each, 'ask gbt
    // about it' has 16 before and after.
    const QStringList trace = traceMessages(store);
    EXPECT_TRUE(trace.contains(QStringLiteral("dictionaryReviewLocal previews=1")));
    EXPECT_TRUE(trace.contains(QStringLiteral(
        "dictionaryExternalCorrection fragmentLength=3->3 fullLength=16->16 space=work localPreviewCount=1")));
    // The debug trace names no word of what was typed.
    for (const QString& line : trace) {
        SCOPED_TRACE(line.toStdString());
        EXPECT_FALSE(line.contains(QStringLiteral("gbt")) || line.contains(QStringLiteral("about it")));
    }

    ASSERT_TRUE(waitUntil([&] { return reviewsDone(); }, std::chrono::seconds(10)));
    ASSERT_EQ(server.requestCount(), 1);
    const QList<DictionaryEntry> learnt = store.snapshot().userDictionary;
    ASSERT_EQ(learnt.size(), 3);
    EXPECT_EQ(learnt.at(0).term, QStringLiteral("GPT"));
    EXPECT_EQ(learnt.at(0).spokenForms.size(), 1) << "the aliases collapse to one key";
    // The model's figures are not stored as given: 0.95 becomes 0.84, 0.3 becomes 0.58, and the
    // candidate without one gets 0.74.
    EXPECT_DOUBLE_EQ(learnt.at(0).confidence, 0.84);
    EXPECT_DOUBLE_EQ(learnt.at(1).confidence, 0.58);
    EXPECT_DOUBLE_EQ(learnt.at(2).confidence, 0.74);
    const QStringList lines = diary(note.id).mid(7);
    // Three lines for the entries made, then the extracted words, the number applied and the
    // model's own reason.
    ASSERT_EQ(lines.size(), 6);
    // The alias in the middle is left open, since the three spellings share one key and the test
    // does not fix which of them is kept. The reason at the end has lost its outer spaces.
    EXPECT_TRUE(lines.at(0).startsWith(QStringLiteral("AI 复核：created ")));
    EXPECT_TRUE(lines.at(0).endsWith(QStringLiteral("->GPT source=correction reason=brand name")));
    // The names are sorted for this line and include Nope, which has no alias; the next line
    // counts three because Nope was not applied. The dictionary itself keeps GPT first.
    EXPECT_EQ(lines.at(3), QStringLiteral("提取结果：AI 提取 4 个候选词：Alpha、GPT、Nope、Zeta"));
    EXPECT_EQ(lines.at(4), QStringLiteral("入库结果：已应用 3 项词典更新（新增、合并或复用）；未通过规则的候选不会入库。"));
    EXPECT_EQ(lines.at(5), QStringLiteral("未采纳原因：one was a plain word"));
    EXPECT_EQ(onDisk().userDictionary.size(), 3);
}

TEST_F(DictionaryReviewTest, DictionaryReviewIgnoresCaseOnlyCorrectionsAndKnownAliases)
{
    const AssistantNote note = voiceNote(QStringLiteral("ask gbt about it"), 60);
    AssistantSnapshot document = AssistantSnapshot::empty(clock());
    document.notes = {note};
    DictionaryEntry known;
    known.term = QStringLiteral("GPT");
    known.spokenForms = {QStringLiteral("gbt")};
    document.userDictionary = {known};
    writeStoreFile(document);
    AssistantStore& store = makeReviewStore();
    // Set as the default and not queued, so it answers however many requests arrive.
    server.setDefaultReply(modelAnswer({{"should_review", false}, {"candidates", QJsonArray{}}}));

    store.learnDictionaryFromExternalCorrection(
        correction(QStringLiteral("ask gbt about it"), QStringLiteral("ask GBT about it"), QStringLiteral("gbt"),
                   QStringLiteral("GBT")),
        AssistantSpace::global, std::nullopt);
    // A change of case alone stops before the diary and before any request, so there is nothing to
    // wait for.
    EXPECT_TRUE(diary(note.id).isEmpty());
    EXPECT_EQ(store.runningDictionaryReviews(), 0);

    store.learnDictionaryFromExternalCorrection(
        correction(QStringLiteral("ask gbt about it"), QStringLiteral("ask GPT about it"), QStringLiteral("gbt"),
                   QStringLiteral("GPT")),
        AssistantSpace::global, note.id);
    // The known alias yields no local preview, but that does not end the matter: the model is
    // still asked.
    EXPECT_TRUE(diary(note.id).contains(QStringLiteral("本地预提取：未形成候选")));
    EXPECT_TRUE(traceMessages(store).contains(QStringLiteral("dictionaryReviewLocal filtered")));
    ASSERT_TRUE(waitUntil([&] { return reviewsDone(); }, std::chrono::seconds(10)));
    // Even an answer without candidates closes the diary with a full result, here with 0 updates
    // applied.
    EXPECT_EQ(diary(note.id).mid(7), (QStringList{QStringLiteral("AI 复核：未新增候选"), QStringLiteral("提取结果：AI 未提取到可学习词条。"),
                                                  QStringLiteral("入库结果：已应用 0 项词典更新（新增、合并或复用）；未通过规则的候选不会入库。")}));
}

TEST_F(DictionaryReviewTest, DictionaryReviewFailures)
{
    // An empty reply means that nothing is queued: in the case without a key no request is sent,
    // and a queued reply would be left over for the next case. The request count is the number
    // this case adds.
    struct Case {
        const char* name;
        bool withKey;
        std::optional<LoopbackHttpReply> reply;
        QString firstLine;
        QString secondLine;
        qsizetype requests;
    };
    // The silent peer gives just the start of its line, because the wording of a timeout comes
    // from elsewhere; 'boom' is checked since the test server supplies it.
    const Case cases[] = {
        {"no key", false, std::nullopt, QStringLiteral("AI 复核：跳过（缺少 API Key）"),
         QStringLiteral("提取结果：未完成 AI 提取，未写入词典。"), 0},
        {"HTTP 500", true, LoopbackHttpReply::json(500, {{"error", QJsonObject{{"message", "boom"}}}}),
         QStringLiteral("AI 复核失败：boom"), QStringLiteral("提取结果：AI 提取失败，未写入词典。"), 1},
        {"silent peer", true, LoopbackHttpReply::silence(), QStringLiteral("AI 复核失败："),
         QStringLiteral("提取结果：AI 提取失败，未写入词典。"), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The old store goes before its file is rewritten, so that each case starts from a note
        // without diary lines.
        store.reset();
        const AssistantNote note = voiceNote(QStringLiteral("use gbt"), 10);
        AssistantSnapshot document = AssistantSnapshot::empty(clock());
        document.notes = {note};
        writeStoreFile(document);
        // The fixture's constructor wrote the key, so this case has to take it away, and before
        // the review starts.
        if (!c.withKey)
            QFile::remove(root.orvaneFolder() + QStringLiteral("/openai-api-key.txt"));
        // One server serves all cases and its count keeps rising, so each case compares with the
        // count at its start.
        const qsizetype before = server.requestCount();
        if (c.reply)
            server.enqueue(*c.reply);
        // The short limit of 0.3 seconds is what ends the case with the silent peer; with the
        // default of 60 the wait of 10 seconds below would run out first.
        AssistantStore& reviewing = makeReviewStore(0.3);
        reviewing.learnDictionaryFromExternalCorrection(
            correction(QStringLiteral("use gbt"), QStringLiteral("use GPT"), QStringLiteral("gbt"), QStringLiteral("GPT")),
            AssistantSpace::global, note.id);
        ASSERT_TRUE(waitUntil([&] { return reviewsDone(); }, std::chrono::seconds(10)));
        const QStringList lines = diary(note.id).mid(7);
        ASSERT_EQ(lines.size(), 2);
        EXPECT_TRUE(lines.at(0).startsWith(c.firstLine)) << lines.at(0).toStdString();
        EXPECT_EQ(lines.at(1), c.secondLine);
        EXPECT_EQ(server.requestCount() - before, c.requests);
        EXPECT_TRUE(reviewing.snapshot().userDictionary.isEmpty());
        const QStringList trace = traceMessages(reviewing);
        if (!c.withKey) {
            EXPECT_TRUE(trace.contains(QStringLiteral("dictionaryReviewAI skipped reason=missingAPIKey")));
            // Puts the key back for the following cases, which expect their request to go out.
            writeSetting("openai-api-key.txt", "sk-local");
        } else {
            EXPECT_FALSE(trace.filter(QStringLiteral("dictionaryReviewAI failed message=")).isEmpty());
        }
    }
}

TEST_F(DictionaryReviewTest, DictionaryReviewAtMostTwoRequestsOpen)
{
    AssistantStore& store = makeReviewStore();
    LoopbackHttpReply answer =
        modelAnswer({{"should_review", true}, {"candidates", QJsonArray{candidate("GPT", {"gbt"})}}});
    // Long enough that the first two requests are still open while the loop hands in the other
    // three.
    answer.delay = std::chrono::milliseconds(80);
    server.setDefaultReply(answer);
    for (int i = 0; i < 5; ++i) {
        store.learnDictionaryFromExternalCorrection(
            correction(QStringLiteral("use gbt %1").arg(i), QStringLiteral("use GPT %1").arg(i), QStringLiteral("gbt"),
                       QStringLiteral("GPT")),
            AssistantSpace::global, std::nullopt);
    }
    // Starting a review takes a free place or joins the queue at once, so the counts are already
    // settled: 2 running and 3 waiting make 5.
    EXPECT_EQ(store.runningDictionaryReviews(), 2);
    EXPECT_EQ(store.waitingDictionaryReviews(), 3);
    qsizetype mostOpen = 0;
    ASSERT_TRUE(waitUntil(
        [&] {
            // Requests seen minus reviews finished gives those still open. With 2 running and 1
            // waiting, 2 are finished; if the server has seen 4 requests, 4 - 2 = 2 are open.
            const qsizetype finished = 5 - store.runningDictionaryReviews() - store.waitingDictionaryReviews();
            mostOpen = std::max(mostOpen, server.requestCount() - finished);
            return reviewsDone();
        },
        std::chrono::seconds(20)));
    EXPECT_LE(mostOpen, 2);
    EXPECT_EQ(server.requestCount(), 5);
    // Five equal answers make one entry: the first creates it and the other four merge into it,
    // which gives the count of 5.
    ASSERT_EQ(store.snapshot().userDictionary.size(), 1);
    EXPECT_EQ(store.snapshot().userDictionary.first().correctionCount, 5);

    // A reset drops the waiting reviews and what the running ones answer.
    for (int i = 0; i < 5; ++i) {
        store.learnDictionaryFromExternalCorrection(
            correction(QStringLiteral("use gbt %1").arg(i), QStringLiteral("use GPT %1").arg(i), QStringLiteral("gbt"),
                       QStringLiteral("GPT")),
            AssistantSpace::global, std::nullopt);
    }
    store.resetLocalData();
    EXPECT_EQ(store.waitingDictionaryReviews(), 0);
    // The two running reviews are not gone at once after the reset; they still have to end, and
    // the dictionary must stay empty when they do.
    ASSERT_TRUE(waitUntil([&] { return reviewsDone(); }, std::chrono::seconds(10)));
    EXPECT_TRUE(store.snapshot().userDictionary.isEmpty());
    // Five requests from the first round and the two that were running at the reset; the three
    // waiting ones were never sent.
    EXPECT_EQ(server.requestCount(), 7);
}

TEST_F(DictionaryReviewTest, DictionaryReviewFindsTheNoteWithinFifteenMinutes)
{
    // Each note rules out a simpler choice: old has the right text but is past the limit, newest
    // is the most recent but has another text. That leaves the one aged 14 minutes.
    const AssistantNote old = voiceNote(QStringLiteral("use gbt"), 20 * 60);
    const AssistantNote exact = voiceNote(QStringLiteral("use gbt"), 14 * 60);
    const AssistantNote newest = voiceNote(QStringLiteral("something else"), 60);
    AssistantSnapshot document = AssistantSnapshot::empty(clock());
    document.notes = {old, exact, newest};
    writeStoreFile(document);
    AssistantStore& store = makeReviewStore();
    server.setDefaultReply(modelAnswer({{"should_review", true}, {"candidates", QJsonArray{candidate("GPT", {"gbt"})}}}));
    store.learnDictionaryFromExternalCorrection(
        correction(QStringLiteral("use gbt"), QStringLiteral("use GPT"), QStringLiteral("gbt"), QStringLiteral("GPT")),
        AssistantSpace::global, std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return reviewsDone(); }, std::chrono::seconds(10)));
    EXPECT_TRUE(diary(old.id).isEmpty());
    EXPECT_FALSE(diary(exact.id).isEmpty());
    EXPECT_TRUE(diary(newest.id).isEmpty());

    // Only notes older than 15 minutes: the lines have nowhere to go, the review still learns.
    clock().setNow(clock().now().addSecs(30 * 60));
    // The notes are now 50, 44 and 31 minutes old, so none is within the limit any more.
    store.learnDictionaryFromExternalCorrection(
        correction(QStringLiteral("use figma"), QStringLiteral("use Sigma"), QStringLiteral("figma"),
                   QStringLiteral("Sigma")),
        AssistantSpace::global, std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return reviewsDone(); }, std::chrono::seconds(10)));
    // The correction was about figma, but the default reply names GPT again, so the GPT entry is
    // merged a second time. What is learnt follows the model's answer and not the local fragments.
    EXPECT_EQ(store.snapshot().userDictionary.first().correctionCount, 2);
    EXPECT_EQ(diary(newest.id), QStringList());
}

TEST_F(DictionaryReviewTest, DictionaryReviewNamesTheCapturedApplicationAndWindow)
{
    // Put together by hand because makeReviewStore has no way to pass in a reviewEnvironment.
    AssistantStore::Collaborators collaborators;
    collaborators.platform = root.services();
    int captures = 0;
    // The outer lambda is an ordinary function that counts the call and returns a task. The inner
    // one is the coroutine; it captures nothing and takes the context by value, so the data lives
    // in the coroutine's own frame and does not depend on a lambda that may already be gone.
    collaborators.reviewEnvironment = [&captures]() -> QCoro::Task<EnvironmentContext> {
        ++captures;
        EnvironmentContext environment;
        environment.frontmostAppName = QStringLiteral("Mail Desk");
        environment.windowTitle = QStringLiteral("Re: quarterly plan");
        return [](EnvironmentContext value) -> QCoro::Task<EnvironmentContext> { co_return value; }(environment);
    };
    store = std::make_unique<AssistantStore>(std::move(collaborators), storePath());
    server.enqueue(modelAnswer({{"should_review", false}, {"candidates", QJsonArray {}}}));
    store->learnDictionaryFromExternalCorrection(
        correction(QStringLiteral("use gbt"), QStringLiteral("use GPT"), QStringLiteral("gbt"), QStringLiteral("GPT")),
        AssistantSpace::global, std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return reviewsDone(); }, std::chrono::seconds(10)));
    // One review asks for the environment once.
    EXPECT_EQ(captures, 1);
    ASSERT_EQ(server.requestCount(), 1);
    // The parsed body is written out as text again, so the check holds wherever in the request the
    // two names are placed.
    const QString body = QString::fromUtf8(QJsonDocument(server.requests()[0].json()).toJson());
    EXPECT_TRUE(body.contains(QStringLiteral("Mail Desk"))) << body.toStdString();
    EXPECT_TRUE(body.contains(QStringLiteral("Re: quarterly plan"))) << body.toStdString();
}
