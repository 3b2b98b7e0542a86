/*
 * Checks what AssistantStore does to a document while starting: it tidies the dictionary, removes
 * echoed notes and expires stale tool actions, and it writes the file when such a change was made.
 * Each test prepares a snapshot, stores it with writeStoreFile() unless it wants no file, and then
 * builds the store, whose startup does the work. Results are read from the store's snapshot and
 * debug trace or from the file on disk.
 */
#include "StoreFixture.h"

namespace {

// The defaults describe an entry that startup leaves alone, so each argument a test passes marks
// the property it wants repaired or kept.
DictionaryEntry entry(const QString& term, QStringList spokenForms = {},
                      DictionaryEntrySource source = DictionaryEntrySource::manual,
                      ConfirmationStatus status = ConfirmationStatus::confirmed,
                      DictionaryBiasStrength bias = DictionaryBiasStrength::normal)
{
    DictionaryEntry made;
    made.term = term;
    made.spokenForms = std::move(spokenForms);
    made.source = source;
    made.confirmationStatus = status;
    made.bias = bias;
    return made;
}

// Takes the frame and the time as well, since echoes are told by role, text, shared frame and
// distance in time.
AssistantNote note(const QString& text, NoteRole role, std::optional<QUuid> frame, const QDateTime& at)
{
    AssistantNote made;
    made.text = text;
    made.role = role;
    made.needFrameID = frame;
    made.createdAt = at;
    return made;
}

// Returns a pointer into the given list, or nullptr when the term is absent. The comparison is
// exact, and the pointer is good only while that list lives unchanged.
const DictionaryEntry* find(const QList<DictionaryEntry>& entries, const QString& term)
{
    for (const DictionaryEntry& e : entries)
        if (e.term == term)
            return &e;
    return nullptr;
}

} // namespace

class StoreStartup : public StoreTest {};

TEST_F(StoreStartup, NoFileMeansEmptyDocumentAndNoWrite)
{
    AssistantStore& store = makeStore();
    // Lets a write queued by mistake land first, so the missing file below really means that none
    // was requested.
    store.flushPersistence();
    EXPECT_TRUE(store.snapshot().notes.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(storePath()));
    EXPECT_EQ(store.currentInputStatus(), QStringLiteral("按下热键开始说话"));
}

// One fixture with every repair: the dictionary and the echoes change, one write follows.
TEST_F(StoreStartup, RepairsGiveOneWrite)
{
    const QDateTime t0(QDate(2025, 1, 1), QTime(8, 0), Qt::UTC);
    // Lengths on either side of the limit for learned forms: 14 of these characters are kept and
    // 17 are dropped in the correction entry.
    const QString han14 = QString(14, QChar(0x4E2D));
    const QString han17 = QString(17, QChar(0x4E2D));
    AssistantSnapshot snapshot;
    snapshot.userDictionary = {
        entry(QStringLiteral("  Ask   Anything ")),
        entry(QStringLiteral("   ")),
        entry(QStringLiteral("foo   bar"), {QStringLiteral("  "), QStringLiteral("fu  bar")}),
        entry(QStringLiteral("Weak"), {}, DictionaryEntrySource::manual, ConfirmationStatus::candidate,
              DictionaryBiasStrength::weak),
        entry(QStringLiteral("Strong"), {}, DictionaryEntrySource::manual, ConfirmationStatus::candidate,
              DictionaryBiasStrength::strong),
        entry(QStringLiteral("Nope"), {}, DictionaryEntrySource::manual, ConfirmationStatus::rejected,
              DictionaryBiasStrength::weak),
        entry(QStringLiteral("GitHub"),
              {QStringLiteral("github"), han14, han17, QString(25, QLatin1Char('a')), QStringLiteral("Visual Studio Code")},
              DictionaryEntrySource::correction),
        entry(QStringLiteral("Manual"), {QStringLiteral("manual"), han17}),
    };
    // Each pair of notes shares its own frame, so a note can be matched with its counterpart but
    // not with one from the other pair.
    const QUuid nearFrame = QUuid::createUuid();
    const QUuid farFrame = QUuid::createUuid();
    // Stored times keep whole seconds: 1.5 s apart is stored 2 s apart, 2.5 s apart 3 s.
    snapshot.notes = {
        note(QStringLiteral("你好"), NoteRole::user, nearFrame, t0.addMSecs(500)),
        note(QStringLiteral("你好 "), NoteRole::assistant, nearFrame, t0.addMSecs(2000)),
        note(QStringLiteral("再见"), NoteRole::user, farFrame, t0.addMSecs(500)),
        note(QStringLiteral("再见"), NoteRole::assistant, farFrame, t0.addMSecs(3000)),
    };
    writeStoreFile(snapshot);
    // Must come before the store is built, because the repair lines checked below are logged
    // during startup.
    DiagnosticLogging::setEnabled(true);
    AssistantStore& store = makeStore();

    const QList<DictionaryEntry>& dictionary = store.snapshot().userDictionary;
    // Eight entries go in; the blank term and "Ask Anything" are removed, which leaves six.
    EXPECT_EQ(dictionary.size(), 6);
    EXPECT_EQ(find(dictionary, QStringLiteral("Ask Anything")), nullptr);
    ASSERT_NE(find(dictionary, QStringLiteral("foo bar")), nullptr);
    // The blank form is dropped, and runs of spaces inside a form shrink to one, as they do in the
    // term.
    EXPECT_EQ(find(dictionary, QStringLiteral("foo bar"))->spokenForms, QStringList{QStringLiteral("fu bar")});
    EXPECT_EQ(find(dictionary, QStringLiteral("Weak"))->confirmationStatus, ConfirmationStatus::confirmed);
    // A confirmed candidate is raised from weak to normal, while a strong one keeps its bias and a
    // rejected one is left untouched.
    EXPECT_EQ(find(dictionary, QStringLiteral("Weak"))->bias, DictionaryBiasStrength::normal);
    EXPECT_EQ(find(dictionary, QStringLiteral("Strong"))->bias, DictionaryBiasStrength::strong);
    EXPECT_EQ(find(dictionary, QStringLiteral("Nope"))->confirmationStatus, ConfirmationStatus::rejected);
    EXPECT_EQ(find(dictionary, QStringLiteral("Nope"))->bias, DictionaryBiasStrength::weak);
    // From a correction entry go the form that equals the term apart from case, the 17 Han
    // characters and the 25 Latin letters. "Visual Studio Code" stays with 18 characters, so the
    // limit is not one plain character count.
    EXPECT_EQ(find(dictionary, QStringLiteral("GitHub"))->spokenForms,
              (QStringList{han14, QStringLiteral("Visual Studio Code")}));
    // Forms of a manual entry are the user's own and escape those filters, even a repeat of the
    // term or the 17 characters.
    EXPECT_EQ(find(dictionary, QStringLiteral("Manual"))->spokenForms, (QStringList{QStringLiteral("manual"), han17}));

    ASSERT_EQ(store.snapshot().notes.size(), 3) << "only the echo 1.5 s apart goes";
    // The surviving third note is the assistant's half of the far pair. The trailing space in the
    // near pair's reply did not stop it from counting as an echo.
    EXPECT_EQ(store.snapshot().notes.at(2).createdAt, t0.addSecs(3));

    // Cuts off everything up to the first "] ", so the comparison does not depend on the prefix.
    // The blank term is not named among the removed ones, though the remaining count reflects its
    // removal.
    QStringList repairLines;
    for (const QString& line : store.debugTrace())
        if (line.contains(QStringLiteral("Sanitized ")))
            repairLines << line.section(QStringLiteral("] "), 1);
    EXPECT_EQ(repairLines, (QStringList{QStringLiteral("dictionarySanitized removedTerms=Ask Anything remaining=6"),
                                        QStringLiteral("dictationEchoesSanitized removed=1")}));
    EXPECT_EQ(onDisk().notes.size(), 3);
    EXPECT_TRUE(store.debugTrace().last().contains(QStringLiteral("startup completed snapshotLoadMs=")));
}

TEST_F(StoreStartup, CleanDocumentIsNotWritten)
{
    AssistantSnapshot snapshot;
    // This term has no stray spaces, is confirmed and has normal bias, so no repair applies to it.
    snapshot.userDictionary = {entry(QStringLiteral("GPT"))};
    writeStoreFile(snapshot);
    const QByteArray before = TempDataRoot::readFile(storePath());
    AssistantStore& store = makeStore();
    store.flushPersistence();
    EXPECT_EQ(TempDataRoot::readFile(storePath()), before);
}

TEST_F(StoreStartup, StaleOpenCandidatesExpireOthersStay)
{
    // Created 25 hours ago with a life of 86400 seconds, or 24 hours, so the candidate ran out one
    // hour before the clock's now.
    const QDateTime created = clock().now().addSecs(-25 * 3600);
    ToolActionCandidate awaiting;
    awaiting.status = ToolActionStatus::awaitingConfirmation;
    awaiting.createdAt = awaiting.updatedAt = created;
    awaiting.expiresAt = created.addSecs(86400);
    // Keeps the same past expiry and differs in its status, which shows that a decision already
    // taken is not overwritten by expiry.
    ToolActionCandidate denied = awaiting;
    denied.id = QUuid::createUuid();
    denied.status = ToolActionStatus::denied;
    ToolActionCandidate fresh = awaiting;
    fresh.id = QUuid::createUuid();
    fresh.expiresAt = clock().now().addSecs(3600);
    AssistantSnapshot snapshot;
    snapshot.toolActionCandidates = {awaiting, denied, fresh};
    writeStoreFile(snapshot);

    makeStore();
    const QList<ToolActionCandidate> stored = onDisk().toolActionCandidates;
    ASSERT_EQ(stored.size(), 3);
    EXPECT_EQ(stored.at(0).status, ToolActionStatus::expired);
    // Equality holds because the fixture's clock gives the same time at startup and here.
    EXPECT_EQ(stored.at(0).updatedAt, clock().now());
    EXPECT_EQ(stored.at(1).status, ToolActionStatus::denied);
    EXPECT_EQ(stored.at(2).status, ToolActionStatus::awaitingConfirmation);
}
