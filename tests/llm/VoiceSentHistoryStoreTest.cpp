/*
 * Checks the sent-message history from several sides: what the store accepts, what it hands out,
 * what reaches its JSON file and how it behaves when that file cannot be read or written. The
 * fixture gives each test its own data folder, a simulated clock and an on/off switch, and several
 * tests build a second store on the same path to see what a reload finds. Changes carry a ticket
 * drawn from the store beforehand, and a cleared or invalidated store refuses the old ones. The
 * queue test pushes changes through a worker and counts file writes. The last test stands apart
 * from the store and follows inserted text through successive states of an input field.
 */
#include "llm/sentcontext/VoiceInputEditCapture.h"
#include "llm/polishing/VoicePolishingContext.h"
#include "llm/sentcontext/VoiceSentHistoryQueue.h"
#include "llm/sentcontext/VoiceSentHistoryStore.h"
#include "platform/simulated/SimulatedClock.h"
#include "support/HostileFiles.h"
#include "support/QtPrinters.h"
#include "support/TempDataRoot.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSemaphore>

#include <atomic>

namespace {

// Midnight UTC on this day is 8,400 days after 1 January 2001 UTC, and 8,400 × 86,400 =
// 725,760,000, the sentAt value that the file tests spell out. Moving the start means changing
// those literals too.
const QDateTime newYear2024(QDate(2024, 1, 1), QTime(0, 0), Qt::UTC);

// Targets made here differ only in the last identifier, so "c1" and "c2" stand for two
// conversations in the same window and their histories must not mix.
VoiceChatTarget conversation(const QString& id = QStringLiteral("c1"))
{
    return VoiceChatTarget::windowInput(QStringLiteral("Chatter"), QStringLiteral("com.example.chatter"),
                                        QStringLiteral("me"), QStringLiteral("77"), QStringLiteral("w1"), id);
}

class HistoryStoreTest : public ::testing::Test {
protected:
    std::unique_ptr<VoiceSentHistoryStore> makeStore()
    {
        // The store asks the switch through this callback, so a test can flip it on a live store.
        // The lambda captures the fixture and the clock belongs to it as well, so a store must not
        // outlive the fixture.
        return std::make_unique<VoiceSentHistoryStore>(path, clock, [this] { return enabled.load(); });
    }
    // The time is relative to the simulated clock at the moment of the call: -10 means sent ten
    // seconds ago, a positive number means ahead of the clock.
    VoiceInputMessage message(const QString& receipt, const QString& text, qint64 secondsFromNow = 0)
    {
        return {receipt, text, clock.now().addSecs(secondsFromNow)};
    }
    // Draws the ticket at the moment of recording, so a refusal seen through this helper has
    // another cause than a stale ticket. Tests about tickets call recordInput directly.
    bool record(VoiceSentHistoryStore& store, const VoiceInputMessage& m, const VoiceChatTarget& target = conversation())
    {
        return store.recordInput(m, target, store.ticket());
    }
    void writeFile(const QByteArray& bytes)
    {
        // The folder may not exist yet, because a test can plant a file before any store has
        // written one.
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    }

    // The path below is computed from this root, and members are initialised in order of
    // declaration, so root has to stay ahead of it.
    TempDataRoot root;
    SimulatedClock clock{newYear2024};
    std::atomic<bool> enabled{true};
    const QString path = VoiceSentHistoryStore::defaultFilePath(*root.services().dataFolders);
};

} // namespace

TEST_F(HistoryStoreTest, FileIsCompactWithEscapedSolidusAndReferenceDateSeconds)
{
    // Under this umask, files and folders created with ordinary modes would come out as 0644 and
    // 0755. The 0700 and 0600 expected below therefore have to come from the store itself.
    ScopedUmask open(022);
    auto store = makeStore();
    ASSERT_TRUE(record(*store, message(QStringLiteral("R1"), QStringLiteral("a/b \"q\""))));
    EXPECT_EQ(path, root.orvaneFolder() + QStringLiteral("/VoicePolishingHistory/history.json"));
    // Compared byte for byte: no spaces, members in alphabetical order, the solidus written as \/
    // and a whole number of seconds without a decimal point.
    const QByteArray expected = "{\"" + conversation().historyKey().toLatin1()
        + R"(":[{"receiptIdentifier":"R1","sentAt":725760000,"text":"a\/b \"q\""}]})";
    EXPECT_EQ(TempDataRoot::readFile(path), expected);
    EXPECT_EQ(TempDataRoot::mode(QFileInfo(path).path()), 0700);
    EXPECT_EQ(TempDataRoot::mode(path), 0600);
    // Hidden files are listed too, so a temporary file left behind by the write would show up
    // here.
    EXPECT_EQ(QDir(QFileInfo(path).path()).entryList(QDir::Files | QDir::Hidden), QStringList{"history.json"});
    EXPECT_EQ(store->storageIssue(), std::nullopt);

    // Fractions of a second survive a reload.
    clock.advance(std::chrono::milliseconds(1250));
    ASSERT_TRUE(record(*store, message(QStringLiteral("R2"), QStringLiteral("second"))));
    EXPECT_TRUE(TempDataRoot::readFile(path).contains(R"("sentAt":725760001.25)"));
    // A second store has only the file to go by, so equal records mean that receipt, text and
    // fractional time all came through it.
    const auto again = makeStore();
    EXPECT_EQ(again->records(), store->records());
}

TEST_F(HistoryStoreTest, TicketsFromBeforeAClearOrInvalidationAreRefused)
{
    // Both ways of making tickets stale. Clearing also empties the history, while invalidating
    // leaves the messages where they are.
    const struct {
        const char* name;
        void (*invalidate)(VoiceSentHistoryStore&);
    } cases[] = {
        {"clear", [](VoiceSentHistoryStore& s) { EXPECT_TRUE(s.clear()); }},
        {"invalidate", [](VoiceSentHistoryStore& s) { s.invalidatePendingReceipts(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto store = makeStore();
        // Both rounds use the same file and the same conversation, so receipts are prefixed with
        // the case name; otherwise the second round could be refused for a duplicate receipt.
        const QString id = QString::fromLatin1(c.name);
        ASSERT_TRUE(record(*store, message(id + "0", QStringLiteral("kept?"))));
        const QUuid old = store->ticket();
        c.invalidate(*store);
        // The receipt is new and the text is not blank, so the old ticket is the only ground for
        // refusal.
        EXPECT_FALSE(store->recordInput(message(id + "1", QStringLiteral("late")), conversation(), old));
        EXPECT_FALSE(store->updateInput(id + "0", QStringLiteral("late edit"), conversation(), old));
        // Only the old ticket is dead: one drawn afterwards works on the same store at once.
        EXPECT_TRUE(store->recordInput(message(id + "2", QStringLiteral("fresh")), conversation(), store->ticket()));
        clock.advance(std::chrono::seconds(1));
    }
}

TEST_F(HistoryStoreTest, AcceptsOnlyTheLastDayAndFiveSecondsAhead)
{
    auto store = makeStore();
    // The lower limit is exclusive and the upper one inclusive: an age of exactly 86,400,000 ms is
    // refused and one millisecond less is accepted, while 5,000 ms ahead passes and 5,001 ms does
    // not.
    const struct {
        qint64 offsetMs;
        bool accepted;
    } cases[] = {
        {-86'400'000, false}, {-86'399'999, true}, {0, true}, {5000, true}, {5001, false},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.offsetMs);
        // Each case gets its own receipt, so a refusal comes from the time and not from a
        // duplicate.
        const VoiceInputMessage m{QString::number(++n), QStringLiteral("text"), clock.now().addMSecs(c.offsetMs)};
        EXPECT_EQ(record(*store, m), c.accepted);
    }
    EXPECT_EQ(store->messages(conversation()).size(), 3);
    // A day later only the message sent ahead of its time is left, at the edge.
    clock.advance(std::chrono::milliseconds(86'400'000));
    EXPECT_EQ(store->messages(conversation()).size(), 1);
    // The remaining message was sent at +5,000 ms and is now 86,395,000 ms old. This step brings
    // it to exactly 86,400,000 ms, the age at which a message no longer counts.
    clock.advance(std::chrono::milliseconds(5000));
    EXPECT_TRUE(store->messages(conversation()).isEmpty());
    EXPECT_TRUE(store->records().isEmpty());
}

TEST_F(HistoryStoreTest, KeepsTheSixNewestInTimeOrder)
{
    auto store = makeStore();
    // Offsets run from -99 to -94 seconds, so receipt order and time order agree and six messages
    // fill the conversation.
    for (int i = 1; i <= 6; ++i)
        ASSERT_TRUE(record(*store, message(QString::number(i), QStringLiteral("m%1").arg(i), -100 + i)));
    // Sent before all the others: sorted in as the oldest and dropped at once.
    EXPECT_TRUE(record(*store, message(QStringLiteral("old"), QStringLiteral("old"), -500)));
    // The late arrival was reported as recorded and yet is not here: true means the change was
    // accepted and saved, not that the message survived the limit of six.
    EXPECT_EQ(store->messages(conversation()), (QStringList{"m1", "m2", "m3", "m4", "m5", "m6"}));
    ASSERT_TRUE(record(*store, message(QStringLiteral("7"), QStringLiteral("m7"))));
    EXPECT_EQ(store->messages(conversation()), (QStringList{"m2", "m3", "m4", "m5", "m6", "m7"}));
    EXPECT_EQ(makeStore()->messages(conversation()), store->messages(conversation()));
}

TEST_F(HistoryStoreTest, ReceiptsAreUniquePerConversation)
{
    auto store = makeStore();
    EXPECT_TRUE(record(*store, message(QStringLiteral("R"), QStringLiteral("one"))));
    // A repeated receipt is refused and does not overwrite: "one" stays. Changing a stored text is
    // the business of updateInput.
    EXPECT_FALSE(record(*store, message(QStringLiteral("R"), QStringLiteral("two"))));
    EXPECT_TRUE(record(*store, message(QStringLiteral("R"), QStringLiteral("elsewhere")), conversation("c2")));
    EXPECT_EQ(store->messages(conversation()), QStringList{"one"});
    EXPECT_EQ(store->messages(conversation("c2")), QStringList{"elsewhere"});
}

TEST_F(HistoryStoreTest, RefusesIncompleteInput)
{
    auto store = makeStore();
    VoiceChatTarget blankWindow = conversation();
    // Two spaces rather than an empty string, so the check has to look past whitespace.
    blankWindow.windowIdentifier = QStringLiteral("  ");
    EXPECT_FALSE(record(*store, message(QStringLiteral("R"), QStringLiteral("x")), blankWindow));
    EXPECT_FALSE(record(*store, message(QString(), QStringLiteral("x"))));
    EXPECT_FALSE(record(*store, message(QStringLiteral("R"), QStringLiteral(" \n"))));
    EXPECT_TRUE(store->records().isEmpty());
    // A refusal must not touch the disk, so after three of them there is still no file.
    EXPECT_FALSE(QFile::exists(path));

    // Stored under a reliable target, it is still not handed out for a blank window.
    ASSERT_TRUE(record(*store, message(QStringLiteral("R"), QStringLiteral(" kept as typed "))));
    // Stored text keeps its outer spaces; they are trimmed only in what messages() returns.
    EXPECT_EQ(store->records().value(conversation().historyKey()).first().text, QStringLiteral(" kept as typed "));
    EXPECT_EQ(store->messages(conversation()), QStringList{"kept as typed"});
    EXPECT_TRUE(store->messages(blankWindow).isEmpty());
}

TEST_F(HistoryStoreTest, UpdateReplacesTextInPlace)
{
    auto store = makeStore();
    ASSERT_TRUE(record(*store, message(QStringLiteral("A"), QStringLiteral("first"), -10)));
    ASSERT_TRUE(record(*store, message(QStringLiteral("B"), QStringLiteral("second"), -5)));
    const QUuid ticket = store->ticket();
    EXPECT_TRUE(store->updateInput(QStringLiteral("A"), QStringLiteral("first, edited "), conversation(), ticket));
    const QList<VoiceInputMessage> stored = store->records().value(conversation().historyKey());
    ASSERT_EQ(stored.size(), 2);
    // An edit changes the text alone. The receipt, the original time and the place before "B"
    // stay, and the trailing space is stored as given.
    EXPECT_EQ(stored.first(), (VoiceInputMessage{"A", "first, edited ", clock.now().addSecs(-10)}));
    EXPECT_EQ(stored.last().receiptIdentifier, QStringLiteral("B"));

    // Nothing to change: no write at all.
    QFile::remove(path);
    // The file was just removed, so any save would bring it back. Its absence after the four
    // refusals (same text, unknown receipt, other conversation, blank text) shows that none of
    // them wrote.
    EXPECT_FALSE(store->updateInput(QStringLiteral("A"), QStringLiteral("first, edited "), conversation(), ticket));
    EXPECT_FALSE(store->updateInput(QStringLiteral("Z"), QStringLiteral("unknown receipt"), conversation(), ticket));
    EXPECT_FALSE(store->updateInput(QStringLiteral("A"), QStringLiteral("other conversation"), conversation("c2"), ticket));
    EXPECT_FALSE(store->updateInput(QStringLiteral("A"), QStringLiteral("   "), conversation(), ticket));
    EXPECT_FALSE(QFile::exists(path));
}

TEST_F(HistoryStoreTest, SwitchedOffItNeitherRecordsNorHandsOutButStillClears)
{
    auto store = makeStore();
    ASSERT_TRUE(record(*store, message(QStringLiteral("A"), QStringLiteral("before"))));
    // Flipped on the running store: the message recorded before is still held, but it is no longer
    // handed out.
    enabled = false;
    EXPECT_TRUE(store->messages(conversation()).isEmpty());
    EXPECT_FALSE(record(*store, message(QStringLiteral("B"), QStringLiteral("while off"))));
    EXPECT_FALSE(store->updateInput(QStringLiteral("A"), QStringLiteral("edit"), conversation(), store->ticket()));
    EXPECT_TRUE(store->clear());
    // Clearing writes an empty object instead of deleting the file.
    EXPECT_EQ(TempDataRoot::readFile(path), QByteArray("{}"));
    enabled = true;
    // Switching on again brings nothing back, which shows that the clear took effect while the
    // switch was off.
    EXPECT_TRUE(store->messages(conversation()).isEmpty());
}

TEST_F(HistoryStoreTest, MessagesAreBoundedForThePrompt)
{
    auto store = makeStore();
    QStringList texts;
    for (int i = 0; i < 6; ++i) {
        texts.append(QString(400, QChar('a' + i)));
        // Offsets -10 to -5 keep the messages in the order of texts. Together they hold 6 × 400 =
        // 2,400 characters.
        ASSERT_TRUE(record(*store, message(QString::number(i), texts.last(), i - 10)));
    }
    EXPECT_EQ(store->messages(conversation()), VoicePolishingContext::boundedMessages(texts));
    // Without this line the comparison above would also pass if the bound cut nothing.
    EXPECT_LT(store->messages(conversation()).size(), 6);
}

TEST_F(HistoryStoreTest, ReloadsAndWritesOnlyWhenThePruneDropsSomething)
{
    {
        auto store = makeStore();
        ASSERT_TRUE(record(*store, message(QStringLiteral("old"), QStringLiteral("old"), -3600)));
        ASSERT_TRUE(record(*store, message(QStringLiteral("new"), QStringLiteral("new"))));
    }
    auto store = makeStore();
    EXPECT_EQ(store->storageIssue(), std::nullopt);
    // A sentinel shows whether the prune writes.
    writeFile("sentinel");
    // The older message is one hour old here, so nothing is due to be dropped and the sentinel
    // must survive.
    store->prune();
    EXPECT_EQ(TempDataRoot::readFile(path), QByteArray("sentinel"));
    clock.advance(std::chrono::hours(23));
    // The old message was sent an hour before the start, so after 23 hours it is exactly 24 hours
    // old and goes, while "new" is 23 hours old and stays. Merely asking for messages prunes and
    // saves, which replaces the sentinel with the state in memory.
    EXPECT_EQ(store->messages(conversation()), QStringList{"new"});
    EXPECT_EQ(TempDataRoot::readFile(path), "{\"" + conversation().historyKey().toLatin1()
                  + R"(":[{"receiptIdentifier":"new","sentAt":725760000,"text":"new"}]})");
}

TEST_F(HistoryStoreTest, UnreadableFileGivesReadFailedAndTheNextWriteReplacesIt)
{
    const QByteArray key = conversation().historyKey().toLatin1();
    // One bad part spoils the whole file: each of these gives an empty history and readFailed, not
    // a partial load.
    const struct {
        const char* name;
        QByteArray bytes;
    } malformed[] = {
        {"not JSON", "{\"" + key + "\":["},
        {"an array", "[]"},
        {"a member not a list", "{\"" + key + "\":{}}"},
        {"a message without its time", "{\"" + key + R"(":[{"receiptIdentifier":"R","text":"t"}]})"},
        {"a time as text", "{\"" + key + R"(":[{"receiptIdentifier":"R","text":"t","sentAt":"2024-01-01T00:00:00Z"}]})"},
        {"a receipt as number", "{\"" + key + R"(":[{"receiptIdentifier":1,"text":"t","sentAt":725760000}]})"},
    };
    const auto check = [&](const char* name) {
        SCOPED_TRACE(name);
        auto store = makeStore();
        EXPECT_EQ(store->storageIssue(), VoiceSentHistoryStore::readFailed);
        EXPECT_TRUE(store->records().isEmpty());
        EXPECT_TRUE(store->messages(conversation()).isEmpty());
        // The next accepted change writes over whatever lies at the path and so ends the reported
        // issue.
        ASSERT_TRUE(record(*store, message(QStringLiteral("R9"), QStringLiteral("after"))));
        EXPECT_EQ(store->storageIssue(), std::nullopt);
        EXPECT_EQ(makeStore()->messages(conversation()), QStringList{"after"});
    };
    for (const auto& c : malformed) {
        writeFile(c.bytes);
        check(c.name);
    }
    // The size is judged before reading: none of these is read into memory.
    for (const hostilefiles::Kind kind : hostilefiles::all) {
        ASSERT_TRUE(hostilefiles::make(kind, path, VoiceSentHistoryStore::maximumFileBytes + 1));
        check(hostilefiles::name(kind));
    }
}

TEST_F(HistoryStoreTest, FailedWriteKeepsTheChangeInMemory)
{
    // A plain file where the folder belongs stops every user, root included.
    QDir().mkpath(QFileInfo(QFileInfo(path).path()).path());
    {
        QFile blocker(QFileInfo(path).path());
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    }
    auto store = makeStore();
    // False here does not mean refused: the message is held in memory and handed out below, but it
    // could not be saved.
    EXPECT_FALSE(record(*store, message(QStringLiteral("R"), QStringLiteral("kept"))));
    EXPECT_EQ(store->storageIssue(), VoiceSentHistoryStore::writeFailed);
    EXPECT_EQ(store->messages(conversation()), QStringList{"kept"});
    EXPECT_FALSE(store->clear());

    // With the blocking file gone the store can create its folder, and one successful write clears
    // the issue.
    QFile::remove(QFileInfo(path).path());
    EXPECT_TRUE(store->clear());
    EXPECT_EQ(store->storageIssue(), std::nullopt);
}

// Changes that queue up while the worker is busy reach the file in one write, and each
// caller learns its own outcome: refusals stay false, accepted changes report the write.
TEST_F(HistoryStoreTest, QueuedChangesShareOneWriteAndReportItsOutcome)
{
    struct Phase {
        const char* name;
        bool folderBlocked;
    };
    for (const Phase phase : {Phase{"writable", false}, Phase{"folder blocked", true}}) {
        SCOPED_TRACE(phase.name);
        QDir(root.orvaneFolder()).removeRecursively();
        QDir().mkpath(QFileInfo(QFileInfo(path).path()).path());
        if (phase.folderBlocked) {
            QFile blocker(QFileInfo(path).path());
            ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
        } else {
            // A file that failed to load does not make the queued changes look failed.
            writeFile("{");
        }
        auto store = makeStore();
        // Taken as a baseline so that the count below covers only the queued changes.
        const qint64 writesBefore = store->fileWrites();
        QSemaphore gate;
        QList<QFuture<bool>> outcomes;
        {
            VoiceSentHistoryQueue queue(*store);
            // Holds the worker at the gate while the four changes below pile up behind it. Without
            // it the worker could save the first one before the others are queued, and the count
            // of writes would vary from run to run.
            outcomes.append(queue.submit([&](VoiceSentHistoryStore&) {
                gate.acquire();
                return true;
            }));
            const QUuid ticket = store->ticket();
            const auto recordOp = [&](const char* receipt, const char* text) {
                // The operation runs later on the worker, so the message and the ticket are
                // captured by value.
                return queue.submit([m = message(QString::fromLatin1(receipt), QString::fromUtf8(text)), ticket](
                                        VoiceSentHistoryStore& s) { return s.recordInput(m, conversation(), ticket); });
            };
            outcomes.append(recordOp("R1", "first"));
            outcomes.append(recordOp("R1", "again"));
            outcomes.append(recordOp("R2", "second"));
            outcomes.append(queue.submit([ticket](VoiceSentHistoryStore& s) {
                return s.updateInput(QStringLiteral("R1"), QStringLiteral("first, edited"), conversation(), ticket);
            }));
            // Nothing else opens the gate. Without this the first operation would never return and
            // the outcomes read below would not arrive.
            gate.release();
        }
        QList<bool> results;
        for (QFuture<bool>& outcome : outcomes)
            results.append(outcome.result());
        const bool written = !phase.folderBlocked;
        // In order: the gate operation, which changes nothing and stays true even when the write
        // fails; R1; the repeated R1, refused in both phases; R2; the edit of R1.
        EXPECT_EQ(results, (QList<bool>{true, written, false, written, written}));
        // Three accepted changes add one to the count, and a failed attempt counts as well.
        EXPECT_EQ(store->fileWrites(), writesBefore + 1);
        EXPECT_EQ(store->messages(conversation()), (QStringList{"first, edited", "second"}));
        if (phase.folderBlocked) {
            EXPECT_EQ(store->storageIssue(), VoiceSentHistoryStore::writeFailed);
            QFile::remove(QFileInfo(path).path());
        } else {
            EXPECT_EQ(store->storageIssue(), std::nullopt);
            EXPECT_EQ(makeStore()->messages(conversation()), (QStringList{"first, edited", "second"}));
        }
    }
}

TEST(VoiceInputEditCapture, FollowsTheInsertedText)
{
    using Kind = VoiceInputEditCapture::Observation::Kind;
    using Observation = VoiceInputEditCapture::Observation;
    // The first field that holds the inserted text exactly once fixes what surrounds it, here "Hi!
    // " and " bye"; later the text between those two is the observation. In "abxba" they are "ab"
    // and "ba", and "aba" is unrelated because its three characters cannot hold both without
    // overlap. A second occurrence, as in "ha ha", leaves the place undecided.
    const struct {
        const char* name;
        QString inserted;
        QList<QPair<QString, Observation>> steps;
    } cases[] = {
        {"baseline then edits",
         "see you at 5",
         {{"Hi! see you at 5 bye", {Kind::baseline, {}}},
          {"Hi! see you at 6 bye", {Kind::edited, "see you at 6"}},
          {"Hi! see you at 6 bye", {Kind::unchanged, {}}},
          {"Hi! see you at 5 bye", {Kind::edited, "see you at 5"}},
          {"Hi!    bye", {Kind::cleared, {}}},
          {"", {Kind::cleared, {}}},
          {"Hey! see you bye", {Kind::unrelated, {}}},
          {"Hi! see you at 7 bye", {Kind::edited, "see you at 7"}}}},
        {"not found yet, then found",
         "ok",
         {{"nothing here", {Kind::unrelated, {}}}, {"ok", {Kind::baseline, {}}}, {"ok!", {Kind::edited, "ok!"}}}},
        {"inserted twice", "ha", {{"ha ha", {Kind::unrelated, {}}}, {"ha hi", {Kind::baseline, {}}}}},
        {"prefix and suffix overlap", "x", {{"abxba", {Kind::baseline, {}}}, {"aba", {Kind::unrelated, {}}}}},
        {"empty insertion", "", {{"text", {Kind::unrelated, {}}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // One capture sees all steps of a case, since each result depends on the earlier ones.
        // Going back to "see you at 5" counts as an edit because the comparison is with the last
        // text seen, and an unrelated field does not lose the baseline.
        VoiceInputEditCapture capture(c.inserted);
        for (const auto& [field, expected] : c.steps) {
            SCOPED_TRACE(field.toStdString());
            const Observation seen = capture.observe(field);
            EXPECT_EQ(int(seen.kind), int(expected.kind));
            EXPECT_EQ(seen.text, expected.text);
        }
    }
    VoiceInputEditCapture unfound(QStringLiteral("x"));
    unfound.observe(QStringLiteral("x x"));
    EXPECT_FALSE(unfound.hasBaseline());
}
