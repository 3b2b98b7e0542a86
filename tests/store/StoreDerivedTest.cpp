/*
 * Checks what the store works out from its document: filtered and sorted lists, conversation
 * history, turn progress and transcription timings. Apart from the turn-progress test, the tests
 * fill an AssistantSnapshot by hand, save it with writeStoreFile and then call makeStore; the
 * order matters because the store under test must find the document when it is built. Results are
 * mostly reduced to plain texts or terms before comparing, so a failure prints the rows that are
 * missing or out of place.
 */
#include "StoreFixture.h"

#include <QTemporaryDir>

namespace {

// Fixed UTC base for every time made here; helpers add whole seconds to it, so two items given the
// same second tie exactly and exercise the tie-breaking rules.
const QDateTime t0(QDate(2025, 1, 1), QTime(8, 0), Qt::UTC);

// Sets just the fields that ordering, roles and pairing depend on. Activity, session and
// screenshots stay at their defaults until a test changes them on the returned copy.
AssistantNote note(const QString& text, std::optional<NoteRole> role, int second,
                   std::optional<QUuid> frame = std::nullopt)
{
    AssistantNote made;
    made.text = text;
    made.role = role;
    made.needFrameID = frame;
    made.createdAt = t0.addSecs(second);
    return made;
}

QStringList texts(const QList<AssistantNote>& notes)
{
    QStringList result;
    for (const AssistantNote& n : notes)
        result << n.text;
    return result;
}

QStringList terms(const QList<DictionaryEntry>& entries)
{
    QStringList result;
    for (const DictionaryEntry& e : entries)
        result << e.term;
    return result;
}

// The status defaults to confirmed, so a row that should be hidden has to pass another status
// explicitly.
DictionaryEntry entry(const QString& term, AssistantSpace space, DictionaryEntrySource source, qint64 hits,
                      int createdSecond, ConfirmationStatus status = ConfirmationStatus::confirmed)
{
    DictionaryEntry made;
    made.term = term;
    made.space = space;
    made.source = source;
    made.hitCount = hits;
    made.confirmationStatus = status;
    made.createdAt = t0.addSecs(createdSecond);
    return made;
}

} // namespace

class StoreDerived : public StoreTest {};

TEST_F(StoreDerived, NoteSearchAndStableOrderings)
{
    AssistantSnapshot snapshot;
    // Matches "gpt" solely through screenshotPath, since its text does not contain the word.
    AssistantNote withPath = note(QStringLiteral("picture"), NoteRole::user, 3);
    withPath.screenshotPath = QStringLiteral("/shots/gpt-window.png");
    // Has the word in the screenshotPaths list alone, which the search does not look at; the next
    // note does the same for the original transcription.
    AssistantNote onlyList = note(QStringLiteral("list"), NoteRole::user, 4);
    onlyList.screenshotPaths = {QStringLiteral("/shots/gpt-list.png")};
    AssistantNote onlyOriginal = note(QStringLiteral("orig"), NoteRole::user, 5);
    onlyOriginal.originalTranscriptionText = QStringLiteral("gpt");
    // The first two notes share second 10, so their order in the result shows how ties are broken.
    snapshot.notes = {note(QStringLiteral("first GPT"), NoteRole::user, 10), note(QStringLiteral("second"), NoteRole::user, 10),
                      withPath, onlyList, onlyOriginal};
    writeStoreFile(snapshot);
    AssistantStore& store = makeStore();

    // Newest first, and among equal times the note later in the document wins: "second" comes
    // before "first GPT".
    EXPECT_EQ(texts(store.filteredNotes()).mid(0, 2), (QStringList{QStringLiteral("second"), QStringLiteral("first GPT")}));
    // A query of nothing but white space counts as no query, so all five notes stay.
    store.setSearchQuery(QStringLiteral(" \n "));
    EXPECT_EQ(store.filteredNotes().size(), 5);
    // The query is trimmed and compared without regard to case: " gpt " finds "first GPT" by its
    // text and "picture" by its path, but neither "list" nor "orig".
    store.setSearchQuery(QStringLiteral(" gpt "));
    EXPECT_EQ(texts(store.filteredNotes()), (QStringList{QStringLiteral("first GPT"), QStringLiteral("picture")}));
    store.setSearchQuery(QStringLiteral("nothing matches"));
    EXPECT_TRUE(store.filteredNotes().isEmpty());
    // The latest note does not depend on the search: the query still set here matches nothing, yet
    // "second" is returned, by the same tie rule as the list.
    ASSERT_TRUE(store.latestNote().has_value());
    EXPECT_EQ(store.latestNote()->text, QStringLiteral("second"));
}

TEST_F(StoreDerived, DictionaryOrderSpacesAndSearch)
{
    AssistantSnapshot snapshot;
    // The rejected entry has the most hits, 99, so it would stand out near the top if the status
    // were not filtered. The two entries with 5 hits differ in creation time alone.
    snapshot.userDictionary = {
        entry(QStringLiteral("manual-old"), AssistantSpace::global, DictionaryEntrySource::manual, 5, 1),
        entry(QStringLiteral("manual-new"), AssistantSpace::global, DictionaryEntrySource::manual, 5, 2),
        entry(QStringLiteral("manual-50"), AssistantSpace::work, DictionaryEntrySource::manual, 50, 3),
        entry(QStringLiteral("learnt"), AssistantSpace::global, DictionaryEntrySource::correction, 0, 4),
        entry(QStringLiteral("private"), AssistantSpace::personal, DictionaryEntrySource::manual, 0, 5),
        entry(QStringLiteral("rejected"), AssistantSpace::global, DictionaryEntrySource::manual, 99, 6,
              ConfirmationStatus::rejected),
    };
    writeStoreFile(snapshot);
    AssistantStore& store = makeStore();

    // Learnt entries come before manual ones even with 0 hits; manual ones follow by hits, 50
    // before 5 before 0, and equal hits put the newer first. The global space lists entries of all
    // spaces, while work and personal each list their own plus the global ones.
    const struct {
        AssistantSpace space;
        QString query;
        // The last three rows search: one word finds the entry of the work space, another the
        // learnt entry, though neither word is in the term, and "MANUAL-5" finds "manual-50" as a
        // part of it, ignoring case.
        QStringList expected;
    } cases[] = {
        {AssistantSpace::global, {}, {"learnt", "manual-50", "manual-new", "manual-old", "private"}},
        {AssistantSpace::work, {}, {"learnt", "manual-50", "manual-new", "manual-old"}},
        {AssistantSpace::personal, {}, {"learnt", "manual-new", "manual-old", "private"}},
        {AssistantSpace::global, QStringLiteral("工作"), {"manual-50"}},
        {AssistantSpace::global, QStringLiteral("自动"), {"learnt"}},
        {AssistantSpace::global, QStringLiteral("MANUAL-5"), {"manual-50"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query.toStdString());
        // One store serves all rows and keeps both settings between them, so each row must set the
        // space and the query, even when the query is empty.
        store.setSelectedSpace(c.space);
        store.setSearchQuery(c.query);
        EXPECT_EQ(terms(store.filteredDictionary()), c.expected);
    }
}

// Requests pair with their answers by need frame; echoes of a dictation are not history.
TEST_F(StoreDerived, NeedFramePairingAndTimelineSplit)
{
    const QUuid x = QUuid::createUuid();
    const QUuid y = QUuid::createUuid();
    // A dictation and an assistant note with the same text one second later: the pair that must
    // stay out of the chat history.
    AssistantNote dictation = note(QStringLiteral("same"), NoteRole::user, 1);
    dictation.activity = NoteActivity::transcription;
    AssistantNote echo = note(QStringLiteral("same"), NoteRole::assistant, 2);
    AssistantSnapshot snapshot;
    // The answers arrive crossed, Y before X, so pairing by neighbouring position would match them
    // wrongly. "plain" has no frame and is followed by another request, not by an answer.
    snapshot.notes = {dictation,
                      echo,
                      note(QStringLiteral("R1"), NoteRole::user, 3, x),
                      note(QStringLiteral("R2"), NoteRole::user, 4, y),
                      note(QStringLiteral("A-Y"), NoteRole::assistant, 5, y),
                      note(QStringLiteral("A-X"), NoteRole::assistant, 6, x),
                      note(QStringLiteral("plain"), NoteRole::user, 7),
                      note(QStringLiteral("plain again"), NoteRole::user, 8),
                      note(QStringLiteral("answer"), NoteRole::assistant, 9)};
    writeStoreFile(snapshot);
    AssistantStore& store = makeStore();

    // Oldest first, unlike filteredNotes. R1 stays although R2 follows it directly, because its
    // frame has an answer; "plain" drops out.
    EXPECT_EQ(texts(store.aiChatHistoryNotes()),
              (QStringList{"R1", "R2", "A-Y", "A-X", "plain again", "answer"}));
    const QList<AssistantConversationTurn> turns = store.assistantConversationTurns();
    ASSERT_FALSE(turns.isEmpty());
    EXPECT_EQ(turns.last().userText, QStringLiteral("plain again"));

    // The two sections together must give back every note once. Sorting both sides compares them
    // as multisets, so a note shown in both sections or in neither changes the result, and "same"
    // must occur twice.
    QStringList split = texts(store.timelineNotes(AppSection::assistant)) + texts(store.timelineNotes(AppSection::capture));
    split.sort();
    QStringList all = texts(store.filteredNotes());
    all.sort();
    EXPECT_EQ(split, all);
}

TEST_F(StoreDerived, TenTurnWindowAndReplayWithoutDeletedFiles)
{
    QTemporaryDir shots;
    const QString kept = shots.filePath(QStringLiteral("kept.png"));
    const QString gone = shots.filePath(QStringLiteral("gone.png"));
    // Creates an empty file, which is enough because the replay check concerns existence; the
    // temporary QFile closes at the end of the statement. Nothing creates the other path.
    QFile(kept).open(QIODevice::WriteOnly);
    const QUuid session = QUuid::createUuid();
    AssistantSnapshot snapshot;
    AssistantNote orphan = note(QStringLiteral("orphan answer"), NoteRole::assistant, 0);
    orphan.conversationSessionID = session;
    snapshot.notes.append(orphan);
    for (int i = 1; i <= 12; ++i) {
        AssistantNote request = note(QStringLiteral("request %1").arg(i), NoteRole::user, i * 10);
        request.activity = NoteActivity::assistant;
        request.conversationSessionID = session;
        // The kept file is referenced by request 11 in its list and by request 12 in its single
        // path, so the replay result also shows that duplicates are merged.
        if (i == 11)
            request.screenshotPaths = {kept, gone};
        if (i == 12)
            request.screenshotPath = kept;
        snapshot.notes.append(request);
    }
    writeStoreFile(snapshot);
    AssistantStore& store = makeStore();

    // The limit counts turns from the end: 12 requests with a limit of 10 leave requests 3 to 12.
    // There are no answers, so ten turns are also ten notes.
    const QList<AssistantNote> window = store.assistantConversationNotesSnapshot(session, 10);
    ASSERT_EQ(window.size(), 10);
    EXPECT_EQ(window.first().text, QStringLiteral("request 3"));
    EXPECT_EQ(store.assistantConversationNotesSnapshot(session, 0).size(), 0);
    EXPECT_EQ(store.assistantConversationNotesSnapshot(QUuid::createUuid(), 10).size(), 0);
    EXPECT_EQ(store.assistantConversationNotesSnapshot(session, 20).first().text, QStringLiteral("request 1"))
        << "the orphan answer before the first request is left out";
    EXPECT_EQ(store.assistantConversationReplayImageURLs(session), QList<QUrl>{QUrl::fromLocalFile(kept)});
}

TEST_F(StoreDerived, TurnProgressRules)
{
    AssistantStore& store = makeStore();
    AIAssistantTurnRequest a;
    a.startedAt = t0;
    // The first two URLs name the same file once "/./" is resolved, so three URLs count as two
    // images.
    a.imageURLs = {QUrl::fromLocalFile(QStringLiteral("/tmp/x.png")), QUrl::fromLocalFile(QStringLiteral("/tmp/./x.png")),
                   QUrl::fromLocalFile(QStringLiteral("/tmp/y.png"))};
    AIAssistantTurnRequest b;
    b.startedAt = t0.addSecs(60);
    store.beginAssistantTurn(a);
    store.beginAssistantTurn(b);
    EXPECT_EQ(store.activeAssistantTurns().value(a.id).imageCount, 2);

    // An unknown id changes nothing: no turn is added and none is removed.
    store.updateAssistantTurn(QUuid::createUuid(), AIAssistantTurnPhase::running, std::nullopt);
    EXPECT_EQ(store.activeAssistantTurns().size(), 2);

    // Turn b started 60 s after a but finishes first. What counts for the last turn is the start
    // time, not the order of finishing.
    store.updateAssistantTurn(b.id, AIAssistantTurnPhase::completed, std::nullopt);
    store.updateAssistantTurn(a.id, AIAssistantTurnPhase::failed, QStringLiteral("late"));
    EXPECT_TRUE(store.activeAssistantTurns().isEmpty());
    ASSERT_TRUE(store.lastAssistantTurn().has_value());
    EXPECT_EQ(store.lastAssistantTurn()->id, b.id) << "an earlier turn finishing late does not replace it";

    // A late update brings a finished turn back among the active ones but leaves the last turn as
    // it was; the next final phase for the same id then replaces it, and its missing detail does
    // not fall back to "again".
    store.updateAssistantTurn(b.id, AIAssistantTurnPhase::streaming, QStringLiteral("again"));
    EXPECT_TRUE(store.activeAssistantTurns().contains(b.id));
    EXPECT_EQ(store.lastAssistantTurn()->phase, AIAssistantTurnPhase::completed);
    store.updateAssistantTurn(b.id, AIAssistantTurnPhase::failed, std::nullopt);
    EXPECT_EQ(store.lastAssistantTurn()->phase, AIAssistantTurnPhase::failed);
    EXPECT_FALSE(store.lastAssistantTurn()->detail.has_value());
}

TEST_F(StoreDerived, MetricSummaries)
{
    AssistantSnapshot snapshot;
    auto sample = [](const QString& provider, qint64 ms, int second) {
        TranscriptionMetricSample s;
        s.provider = provider;
        s.timeToTextMs = ms;
        s.voiceEndedAt = t0.addSecs(second);
        return s;
    };
    // Provider c averages 501 / 5 = 100.2, shown as 100; a averages 202 / 3 = 67.3, shown as 67; b
    // averages 303 / 3 = 101. The lone 1 ms sample of a separates the average from the median,
    // which would be 100.
    snapshot.transcriptionMetrics = {sample("b", 100, 1), sample("b", 101, 2), sample("b", 102, 2),
                                     sample("a", 100, 3), sample("a", 101, 4), sample("a", 1, 5),
                                     sample("c", 100, 6), sample("c", 101, 7), sample("c", 100, 8),
                                     sample("c", 100, 9), sample("c", 100, 10)};
    writeStoreFile(snapshot);
    AssistantStore& store = makeStore();
    const QList<TranscriptionMetricSummary> summaries = store.transcriptionMetricSummaries();
    ASSERT_EQ(summaries.size(), 3);
    // The numbers are sample count, average, minimum and maximum. More samples come first; a
    // precedes b at three each.
    EXPECT_EQ(summaries.at(0), (TranscriptionMetricSummary{"c", 5, 100, 100, 101}));
    EXPECT_EQ(summaries.at(1), (TranscriptionMetricSummary{"a", 3, 67, 1, 101}));
    EXPECT_EQ(summaries.at(2), (TranscriptionMetricSummary{"b", 3, 101, 100, 102}));
    const QList<TranscriptionMetricSample> recent = store.recentTranscriptionMetrics();
    EXPECT_EQ(recent.first().voiceEndedAt, t0.addSecs(10));
    // Of the eleven samples, newest first, the last three are b's 101, 102 and 100. The tie at
    // second 2 keeps 101 ahead of 102, the opposite of the tie rule for notes.
    EXPECT_EQ(recent.at(recent.size() - 3).timeToTextMs, 101) << "equal times keep document order";
}
