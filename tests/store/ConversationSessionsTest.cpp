/*
 * Drives the store's conversation sessions with a settable clock and compares the returned
 * sessions, the snapshot and, in places, the saved document or the debug trace. Chat sessions
 * collect goals, notes, screenshots and a pending action, while counting sessions merge names from
 * several screens into one answer. Whether a call continues a session or starts another depends on
 * the time that has passed, so the tests step the clock between calls and jump far ahead to
 * separate cases. Tool action candidates live in a capped list of their own.
 */
#include "StoreFixture.h"

#include <QDir>

namespace {

QStringList traceMessages(const AssistantStore& store)
{
    // Cuts each line after its first "] ", so tests compare the message without its changing
    // prefix. It counts on that mark being there: without it indexOf gives -1 and the cut starts
    // at index 1.
    QStringList messages;
    for (const QString& line : store.debugTrace())
        messages.append(line.mid(line.indexOf(QStringLiteral("] ")) + 2));
    return messages;
}

} // namespace

class ConversationSessionsTest : public StoreTest {
protected:
    // Takes a new copy on each call. A list or session kept in a variable does not follow later
    // changes in the store.
    QList<ConversationSession> sessions() const { return store->snapshot().conversationSessions; }
    void advance(qint64 seconds) { clock().setNow(clock().now().addSecs(seconds)); }
};

TEST_F(ConversationSessionsTest, ConversationSessionsContinueWithinTheWindow)
{
    AssistantStore& store = makeStore();
    struct Case {
        qint64 gap;
        bool continues;
    };
    // The window is 45 minutes and includes its last second: a gap of 2700 seconds continues the
    // session, 2701 starts another.
    const Case cases[] = {{2699, true}, {2700, true}, {2701, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.gap);
        const ConversationSession first =
            store.startOrContinueAssistantChatSession(QStringLiteral("first"), QStringLiteral("Notes"), {});
        advance(c.gap);
        const ConversationSession second =
            store.startOrContinueAssistantChatSession(QStringLiteral("second"), QStringLiteral("Notes"), {});
        EXPECT_EQ(second.id == first.id, c.continues);
        // Far beyond the 2700-second window, so the first call of the next case can't pick up a
        // session from this one.
        advance(10000);
    }
}

TEST_F(ConversationSessionsTest, ConversationSessionsPreferTheSameApplication)
{
    AssistantStore& store = makeStore();
    // Two active chat sessions, the newer one for Safari.
    ConversationSession word;
    word.latestAppName = QStringLiteral("Microsoft Word");
    word.updatedAt = clock().now();
    store.saveConversationSession(word);
    ConversationSession safari;
    safari.latestAppName = QStringLiteral("Safari");
    // A minute newer than the Word session, so Safari is the answer when no application name
    // matches, as for Mail. Finding Word therefore proves that a matching name goes before
    // recency.
    safari.updatedAt = clock().now().addSecs(60);
    store.saveConversationSession(safari);
    advance(120);
    struct Case {
        QString app;
        QUuid expected;
    };
    // Names are compared in a folded form. Case, punctuation and full-width letters or spaces make
    // no difference, so "microsoft-word." and the full-width spelling both lead to Word.
    const Case cases[] = {
        {QStringLiteral("microsoft-word."), word.id},
        {QStringLiteral("ＭＩＣＲＯＳＯＦＴ　word"), word.id},
        {QStringLiteral("Mail"), safari.id},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.app.toStdString());
        const auto found = store.recentAssistantChatSession(clock().now(), c.app);
        ASSERT_TRUE(found.has_value());
        EXPECT_EQ(found->id, c.expected);
        // The search also sets the last session, which must follow each result and not stay with
        // the newest one.
        EXPECT_EQ(store.lastConversationSession()->id, c.expected);
    }
    // Safari's session was updated 60 seconds after the start, and the clock now stands at 120 +
    // 2701 = 2821, so it is 2761 seconds old and outside the window. The search finds nothing, and
    // the last session is then empty as well.
    advance(2701);
    EXPECT_FALSE(store.recentAssistantChatSession(clock().now(), QStringLiteral("Safari")).has_value());
    EXPECT_FALSE(store.lastConversationSession().has_value());
}

TEST_F(ConversationSessionsTest, ConversationSessionsTitleGoalAndPaths)
{
    AssistantStore& store = makeStore();
    // As long as a title's text may be. These 28 characters pass whole; with one more the text is
    // cut back to 28 and gets three dots. The application prefix does not count towards the 28.
    const QString twentyEight = QStringLiteral("一二三四五六七八九十一二三四五六七八九十一二三四五六七八");
    struct Case {
        QString prompt;
        std::optional<QString> app;
        QString title;
    };
    // An empty application name acts like none at all: the title gets no prefix and no lone colon.
    const Case cases[] = {
        {twentyEight, std::nullopt, twentyEight},
        {twentyEight + QStringLiteral("九"), QStringLiteral("Safari"), QStringLiteral("Safari：") + twentyEight + QStringLiteral("...")},
        {twentyEight, QString(), twentyEight},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.prompt.toStdString());
        // Each case needs a new session, because a continued one keeps the title it started with.
        advance(10000);
        EXPECT_EQ(store.startOrContinueAssistantChatSession(c.prompt, c.app, {}).title, c.title);
    }

    advance(10000);
    // The three paths shrink to one, since the empty one and the repeat are dropped. The line
    // break in the prompt becomes a space in the goal.
    const ConversationSession started = store.startOrContinueAssistantChatSession(
        QStringLiteral("line one\nline two"), QStringLiteral("Notes"),
        {QStringLiteral("/s/a.png"), QString(), QStringLiteral("/s/a.png")});
    EXPECT_EQ(started.latestGoal, QStringLiteral("line one line two"));
    EXPECT_EQ(started.screenshotPaths, QStringList{QStringLiteral("/s/a.png")});
    EXPECT_EQ(started.assistantChatState->retainedScreenshotPaths, QStringList{QStringLiteral("/s/a.png")});
    advance(5);
    // Five seconds later the session continues. The goal is replaced and the missing application
    // clears the old name, while the title stays. Of the two paths only b.png is new, so a.png is
    // not listed twice.
    const ConversationSession continued = store.startOrContinueAssistantChatSession(
        QStringLiteral("next"), std::nullopt, {QStringLiteral("/s/a.png"), QStringLiteral("/s/b.png")});
    EXPECT_EQ(continued.id, started.id);
    EXPECT_EQ(continued.title, started.title);
    EXPECT_EQ(continued.latestGoal, QStringLiteral("next"));
    EXPECT_FALSE(continued.latestAppName.has_value());
    EXPECT_EQ(continued.screenshotPaths, (QStringList{QStringLiteral("/s/a.png"), QStringLiteral("/s/b.png")}));
}

TEST_F(ConversationSessionsTest, ConversationSessionsAttachNotes)
{
    AssistantStore& store = makeStore();
    const ConversationSession session =
        store.startOrContinueAssistantChatSession(QStringLiteral("goal"), QStringLiteral("Notes"), {});
    AssistantNote question;
    question.role = NoteRole::user;
    question.text = QStringLiteral("what is\nthis");
    question.screenshotPath = QStringLiteral("/s/q.png");
    question.screenshotPaths = {QStringLiteral("/s/q.png"), QStringLiteral("/s/r.png")};
    // The question lies 30 seconds ahead and the answer 600 seconds back. Attached in this order,
    // they show whether an older note can pull the session's time backwards.
    question.createdAt = clock().now().addSecs(30);
    AssistantNote answer;
    answer.role = NoteRole::assistant;
    answer.text = QString(230, QLatin1Char('x'));
    answer.createdAt = clock().now().addSecs(-600);

    store.attachNote(question, session.id);
    // Attached a second time on purpose: neither the note's id nor its screenshots may appear
    // twice.
    store.attachNote(question, session.id);
    store.attachNote(answer, session.id);
    const ConversationSession stored = sessions().first();
    EXPECT_EQ(stored.assistantChatState->noteIDs, (QList<QUuid>{question.id, answer.id}));
    EXPECT_EQ(stored.screenshotPaths, (QStringList{QStringLiteral("/s/q.png"), QStringLiteral("/s/r.png")}));
    EXPECT_EQ(stored.latestGoal, QStringLiteral("what is this"));
    // The summary is cut at 220 characters, so 230 times x becomes 220 and three dots.
    EXPECT_EQ(stored.assistantChatState->lastAssistantSummary, QString(220, QLatin1Char('x')) + QStringLiteral("..."));
    // The older answer does not move the session back in time.
    EXPECT_EQ(stored.updatedAt, question.createdAt);

    // Counting sessions and unknown identifiers take no notes.
    const ConversationSession counting = store.startOrContinueAggregateJoinedPeopleSession(
        QStringLiteral("跨多屏统计 Today 后新增人数并去重"), std::nullopt, std::nullopt);
    // Comparing whole snapshots catches side effects too, such as a changed update time, and not
    // just an added note.
    const AssistantSnapshot before = store.snapshot();
    store.attachNote(question, counting.id);
    store.attachNote(question, QUuid::createUuid());
    EXPECT_EQ(store.snapshot(), before);

    store.completeConversationSession(session.id);
    EXPECT_EQ(sessions().first().status, ConversationSessionStatus::completed);
    // One second is well inside the window, so the new id can only come from the completed status.
    advance(1);
    EXPECT_NE(store.startOrContinueAssistantChatSession(QStringLiteral("again"), QStringLiteral("Notes"), {}).id,
              session.id);
}

TEST_F(ConversationSessionsTest, ConversationSessionsTheTwentyFirstDropsTheLeastRecentlyUpdated)
{
    AssistantStore& store = makeStore();
    QList<QUuid> ids;
    for (int i = 0; i < 20; ++i) {
        ConversationSession session;
        // The session at index 3 gets by far the oldest time but sits in the middle of the list.
        // Dropping by position would remove index 0 or 19 and fail the check on ids.at(3).
        session.updatedAt = clock().now().addSecs(i == 3 ? -100000 : i);
        store.saveConversationSession(session);
        ids.append(session.id);
    }
    // Twenty keep their order.
    QList<QUuid> stored;
    for (const ConversationSession& session : sessions())
        stored.append(session.id);
    EXPECT_EQ(stored, ids);

    ConversationSession latest;
    latest.updatedAt = clock().now().addSecs(100);
    store.saveConversationSession(latest);
    ASSERT_EQ(sessions().size(), 20);
    // Going over the limit also changes the order: the newest session now comes first, whereas the
    // full list of twenty was still in the order of saving.
    EXPECT_EQ(sessions().first().id, latest.id);
    for (const ConversationSession& session : sessions())
        EXPECT_NE(session.id, ids.at(3));
    // The cap has to hold in the saved document as well as in memory.
    EXPECT_EQ(onDisk().conversationSessions.size(), 20);
}

TEST_F(ConversationSessionsTest, ConversationSessionsImageRewriteAndRetainedScreenshots)
{
    AssistantStore& store = makeStore();
    const QString folder = root.filePath(QStringLiteral("shots"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString captured = folder + QStringLiteral("/a.png");
    // Names the same file as `captured` in another spelling. The test mixes the two in the
    // session, the notes and the current input, so a rewrite that compared plain strings would
    // miss some of them.
    const QString dotted = folder + QStringLiteral("/./a.png");
    const ConversationSession session =
        store.startOrContinueAssistantChatSession(QStringLiteral("goal"), std::nullopt, {captured, dotted});
    AssistantNote mine;
    mine.role = NoteRole::user;
    mine.conversationSessionID = session.id;
    mine.screenshotPath = dotted;
    mine.screenshotPaths = {captured, folder + QStringLiteral("/gone.png")};
    // Has the same paths as `mine` but belongs to another session, so the rewrite must leave it as
    // it is.
    AssistantNote other = mine;
    other.id = QUuid::createUuid();
    other.conversationSessionID = QUuid::createUuid();
    // Starts from the store's own snapshot so that the session made above survives when the whole
    // document is replaced.
    AssistantSnapshot document = store.snapshot();
    document.notes = {mine, other};
    store.setSnapshot(document);
    store.setCurrentInputScreenshots(std::nullopt, QUrl::fromLocalFile(dotted), {QUrl::fromLocalFile(captured)},
                                     std::nullopt);

    const QString copy = root.filePath(QStringLiteral("copies/a.png"));
    advance(30);
    // The map holds only the plain spelling of a.png. An empty target means removal: gone.png
    // leaves the note, while both spellings of a.png end as one entry for the copy.
    store.replaceAssistantConversationImagePaths(
        session.id, {{captured, copy}, {folder + QStringLiteral("/gone.png"), QString()}});
    const ConversationSession rewritten = sessions().first();
    EXPECT_EQ(rewritten.screenshotPaths, QStringList{copy});
    EXPECT_EQ(rewritten.assistantChatState->retainedScreenshotPaths, QStringList{copy});
    EXPECT_EQ(rewritten.updatedAt, clock().now());
    EXPECT_EQ(store.snapshot().notes.at(0).screenshotPath, copy);
    EXPECT_EQ(store.snapshot().notes.at(0).screenshotPaths, QStringList{copy});
    EXPECT_EQ(store.snapshot().notes.at(1).screenshotPaths, other.screenshotPaths);
    // The current input is kept apart from the sessions and notes and has to be rewritten along
    // with them, or it would still point at the old file.
    EXPECT_EQ(store.currentInputScreenshotURL(), QUrl::fromLocalFile(copy));
    EXPECT_EQ(store.currentInputScreenshotURLs(), QList<QUrl>{QUrl::fromLocalFile(copy)});
    EXPECT_EQ(store.lastConversationSession()->screenshotPaths, QStringList{copy});

    // The retained query: the newest existing files, oldest first.
    QStringList files;
    for (int i = 0; i < 8; ++i) {
        files.append(folder + QStringLiteral("/f%1.png").arg(i));
        QFile file(files.last());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    // Moves past the window, so that the eight files go into a new session without the rewritten
    // copy.
    advance(10000);
    const ConversationSession fresh = store.startOrContinueAssistantChatSession(QStringLiteral("g"), std::nullopt, files);
    const auto urls = [](const QStringList& paths) {
        QList<QUrl> list;
        for (const QString& path : paths)
            list.append(QUrl::fromLocalFile(path));
        return list;
    };
    // Without a given limit four files come back: of f0 to f7 these are f4 to f7, oldest first.
    EXPECT_EQ(store.retainedScreenshotURLs(fresh.id), urls(files.mid(4)));
    QFile::remove(files.last());
    // With f7 gone from the disk, a limit of 2 gives f5 and f6. Missing files are skipped before
    // the limit applies; otherwise f6 alone would be left.
    EXPECT_EQ(store.retainedScreenshotURLs(fresh.id, 2), urls({files.at(5), files.at(6)}));
    EXPECT_TRUE(store.retainedScreenshotURLs(QUuid::createUuid()).isEmpty());
}

TEST_F(ConversationSessionsTest, ConversationSessionsCountingAnswers)
{
    struct NamesCase {
        const char* answer;
        QStringList names;
    };
    // Only numbered lines that hold a name count, so Dave, the bare "6." and the line about Carol
    // joining drop out. Names are equal when they differ just in case, spacing, accents or width,
    // and the first spelling stays: "b O b" falls together with Bob, and EMILE with Émile.
    const NamesCase names[] = {
        {"1. Alice\n2. Bob\n3. Alice\n4.  b O b \n5. Carol joined the group\nDave\n6.", {"Alice", "Bob"}},
        {"1. Émile\n2. EMILE\n3. ｅｍｉｌｅ", {"Émile"}},
        {"no list at all", {}},
    };
    for (const NamesCase& c : names) {
        SCOPED_TRACE(c.answer);
        EXPECT_EQ(AssistantStore::mergeAggregateNames(
                      {}, AssistantStore::parseAggregateJoinedPeopleNames(QString::fromUtf8(c.answer))),
                  c.names);
    }

    struct CountCase {
        const char* answer;
        qint64 count;
    };
    // Counts are capped at 100000, so 100001 and even the largest 64-bit value give 100000. A
    // number too long for 64 bits gives 0 instead. The wording 有一条 counts as 1 without any digit.
    const CountCase counts[] = {
        {"另外还有 3 条记录看不清", 3},
        {"另外还有 **4** 条", 4},
        {"待确认 2 条", 2},
        {"有一条名字被遮住", 1},
        {"1条名字被遮住了", 1},
        {"名单如上", 0},
        {"还有 9223372036854775807 条", 100000},
        {"还有 99999999999999999999999 条", 0},
        {"还有 100001 条", 100000},
    };
    for (const CountCase& c : counts) {
        SCOPED_TRACE(c.answer);
        EXPECT_EQ(AssistantStore::parseUncertainRecordCount(QString::fromUtf8(c.answer)), c.count);
    }
}

TEST_F(ConversationSessionsTest, ConversationSessionsCountingSessionAndFinalAnswers)
{
    DiagnosticLogging::setEnabled(true);
    AssistantStore& store = makeStore();
    const QString goal = QStringLiteral("跨多屏统计 Today 后新增人数并去重");
    const ConversationSession started =
        store.startOrContinueAggregateJoinedPeopleSession(goal, QStringLiteral("WeChat"), QStringLiteral("/s/1.png"));
    EXPECT_EQ(started.title, QStringLiteral("多屏统计 Today 后新增人数"));
    // With no confirmed names yet there is no final answer, not one that reports zero people.
    EXPECT_FALSE(AssistantStore::aggregateJoinedPeopleFinalAnswer(started).has_value());

    store.absorbAggregateJoinedPeopleAnswer(started.id, QStringLiteral("/s/1.png"),
                                            QStringLiteral("1. Alice\n2. Bob\n另外还有 3 条"));
    // The same screen is absorbed again, this time with "alice" and no word about uncertain
    // records. The path stays listed once, the name joins Alice, and the earlier count of 3 is not
    // lowered.
    store.absorbAggregateJoinedPeopleAnswer(started.id, QStringLiteral("/s/1.png"), QStringLiteral("1. alice\n名单如上"));
    ConversationSession stored = sessions().first();
    EXPECT_EQ(stored.aggregateJoinedPeopleState->processedScreenshotPaths, QStringList{QStringLiteral("/s/1.png")});
    EXPECT_EQ(stored.aggregateJoinedPeopleState->uncertainRecordCount, 3);
    EXPECT_TRUE(traceMessages(store).contains(
        QStringLiteral("conversationSession aggregateJoinedPeople updated names=2 uncertain=3")));
    // The upper bound adds the uncertain records to the confirmed names: 2 + 3 = 5.
    EXPECT_EQ(AssistantStore::aggregateJoinedPeopleFinalAnswer(stored),
              QStringLiteral("这几屏合并去重后，当前**明确可确认**的是 **2 人**。\n\n已确认名单：\n1. Alice\n2. Bob"
                             "\n\n另外还有 **3 条待确认/遮挡记录**，所以最终口径是：\n- **明确可确认去重人数：2 人**"
                             "\n- **若待确认记录都是新名字，最多 5 人**"));
    // Changes the local copy only. The answer is worked out from the session passed in, so the
    // store needs no update for this. With nothing uncertain, the closing part about an upper
    // bound gives way to a plain total.
    stored.aggregateJoinedPeopleState->uncertainRecordCount = 0;
    EXPECT_EQ(AssistantStore::aggregateJoinedPeopleFinalAnswer(stored),
              QStringLiteral("这几屏合并去重后，当前**明确可确认**的是 **2 人**。\n\n已确认名单：\n1. Alice\n2. Bob"
                             "\n\n**目前这几屏里，明确可确认去重后，一共 2 人。**"));
    // A huge stored count never wraps the upper bound.
    stored.aggregateJoinedPeopleState->uncertainRecordCount = std::numeric_limits<qint64>::max();
    EXPECT_TRUE(AssistantStore::aggregateJoinedPeopleFinalAnswer(stored)->endsWith(
        QStringLiteral("最多 9223372036854775807 人**")));

    // The summary lists at most 24 names but counts them all.
    AggregateJoinedPeopleState many;
    // The names run from N0 to N29. The first 24 end at N23, so N24 must be absent while the total
    // still says 30.
    for (int i = 0; i < 30; ++i)
        many.confirmedNames.append(QStringLiteral("N%1").arg(i));
    stored.aggregateJoinedPeopleState = many;
    const QString summary = AssistantStore::aggregateJoinedPeopleSessionSummary(stored);
    EXPECT_TRUE(summary.contains(QStringLiteral("\n当前已确认去重名字数：30\n")));
    EXPECT_TRUE(summary.contains(QStringLiteral("N23\n")));
    EXPECT_FALSE(summary.contains(QStringLiteral("N24")));
    // A session without counting state gets a fixed sentence in place of an empty list.
    ConversationSession bare;
    EXPECT_EQ(AssistantStore::aggregateJoinedPeopleSessionSummary(bare), QStringLiteral("当前没有可用的累计统计状态。"));

    // 29 minutes continue the count, 31 start a new one.
    advance(29 * 60);
    EXPECT_EQ(store.startOrContinueAggregateJoinedPeopleSession(goal, std::nullopt, std::nullopt).id, started.id);
    // Now 60 minutes after the count began, but 31 after the call that last continued it.
    advance(31 * 60);
    const ConversationSession fresh = store.startOrContinueAggregateJoinedPeopleSession(goal, std::nullopt, std::nullopt);
    EXPECT_NE(fresh.id, started.id);
    // The new count starts from nothing; Alice and Bob must not carry over.
    EXPECT_TRUE(fresh.aggregateJoinedPeopleState->confirmedNames.isEmpty());
}

TEST_F(ConversationSessionsTest, ConversationSessionsPendingActions)
{
    DiagnosticLogging::setEnabled(true);
    AssistantStore& store = makeStore();
    const ConversationSession session =
        store.startOrContinueAssistantChatSession(QStringLiteral("send it"), std::nullopt, {});
    PendingAssistantAction action;
    action.toolName = ToolName::sendMessage;
    // Given as b before a, while the trace lists "a,b". The trace names the fields only and leaves
    // out their values.
    action.arguments = {{QStringLiteral("b"), QStringLiteral("1")}, {QStringLiteral("a"), QStringLiteral("2")}};
    action.missingFields = {QStringLiteral("recipient")};
    action.createdAt = clock().now();
    action.updatedAt = clock().now();
    action.expiresAt = clock().now().addSecs(1800);
    store.setPendingAssistantAction(action, session.id);
    EXPECT_TRUE(traceMessages(store).contains(QStringLiteral("conversationSession pendingAction set session=")
                                              + session.id.toString(QUuid::WithoutBraces).toUpper()
                                              + QStringLiteral(" tool=sendMessage fields=a,b missing=recipient")));

    // One second before its expiry the action is still returned, unchanged in every field.
    EXPECT_EQ(store.pendingAssistantAction(session.id, action.expiresAt.addSecs(-1)), action);
    // Naming another tool leaves the action alone. The later call without a tool name clears
    // whatever is pending.
    store.clearPendingAssistantAction(session.id, ToolName::webSearch);
    EXPECT_EQ(store.pendingAssistantAction(session.id, clock().now()), action);
    // Expired at equality, and then gone from the document.
    EXPECT_FALSE(store.pendingAssistantAction(session.id, action.expiresAt).has_value());
    EXPECT_FALSE(sessions().first().assistantChatState->pendingAction.has_value());

    store.setPendingAssistantAction(action, session.id);
    store.clearPendingAssistantAction(session.id);
    EXPECT_FALSE(sessions().first().assistantChatState->pendingAction.has_value());

    const ConversationSession counting = store.startOrContinueAggregateJoinedPeopleSession(
        QStringLiteral("count"), std::nullopt, std::nullopt);
    const AssistantSnapshot before = store.snapshot();
    // The counting session exists but is not a chat session, so the action is turned away with the
    // reason session_not_found and the document stays the same.
    store.setPendingAssistantAction(action, counting.id);
    EXPECT_EQ(store.snapshot(), before);
    EXPECT_TRUE(traceMessages(store).contains(QStringLiteral("conversationSession pendingAction setSkipped session=")
                                              + counting.id.toString(QUuid::WithoutBraces).toUpper()
                                              + QStringLiteral(" reason=session_not_found")));
}

TEST_F(ConversationSessionsTest, ConversationSessionsToolActionCandidates)
{
    AssistantStore& store = makeStore();
    QList<ToolActionCandidate> recorded;
    // One more than the list holds. The first candidate falls out, so the list then begins with
    // recorded.at(1).
    for (int i = 0; i < 51; ++i) {
        ToolActionCandidate candidate;
        candidate.rawUserText = QString::number(i);
        store.recordToolActionCandidate(candidate);
        recorded.append(candidate);
    }
    ASSERT_EQ(store.snapshot().toolActionCandidates.size(), 50);
    EXPECT_EQ(store.snapshot().toolActionCandidates.first().id, recorded.at(1).id);
    // Recorded again: one entry, moved to the end.
    store.recordToolActionCandidate(recorded.at(5));
    EXPECT_EQ(store.snapshot().toolActionCandidates.size(), 50);
    EXPECT_EQ(store.snapshot().toolActionCandidates.last().id, recorded.at(5).id);

    const QUuid id = recorded.at(5).id;
    struct Step {
        ToolActionStatus to;
        ToolActionStatus result;
    };
    // The steps build on each other and run on one candidate. A denied action can't be approved
    // directly, but it can be cancelled, and from cancelled an approval goes through. Reordering
    // the rows would change the expected results.
    const Step steps[] = {
        {ToolActionStatus::denied, ToolActionStatus::denied},
        {ToolActionStatus::approved, ToolActionStatus::denied},
        {ToolActionStatus::cancelled, ToolActionStatus::cancelled},
        {ToolActionStatus::approved, ToolActionStatus::approved},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(toString(step.to).toStdString());
        advance(1);
        store.updateToolActionCandidate(id, step.to);
        EXPECT_EQ(store.snapshot().toolActionCandidates.last().status, step.result);
    }
    const AssistantSnapshot before = store.snapshot();
    // An unknown id neither creates a candidate nor touches an existing one.
    store.updateToolActionCandidate(QUuid::createUuid(), ToolActionStatus::failed);
    EXPECT_EQ(store.snapshot(), before);
}
