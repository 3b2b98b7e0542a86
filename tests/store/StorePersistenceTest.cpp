/*
 * Exercises how AssistantStore reads and writes its JSON document, through a real folder under the
 * fixture's temporary root. Most tests put something at the store path, build a store with
 * makeStore(), which loads the document during startup, then compare snapshot(), the messages and
 * the files on disk. Whatever must be found at startup therefore has to be in place before
 * makeStore() runs. A store's writes are requested by its mutating calls and settled with
 * flushPersistence(), and the fixture's toast list and clock supply the expected notices and file
 * names.
 */
#include "StoreFixture.h"

#include "configuration/InterfaceLanguagePreferences.h"
#include "configuration/L10n.h"
#include "platform/PrivateFiles.h"
#include "support/WaitUntil.h"

#include <QDir>


namespace {

// Sets just the text and the role; everything else keeps the type's defaults, so tests that care
// about the creation time assign it themselves.
AssistantNote note(const QString& text)
{
    AssistantNote made;
    made.text = text;
    made.role = NoteRole::assistant;
    return made;
}

// Lists plain files and skips folders, so the test that puts a folder in the store's place does
// its own listing with QDir::Dirs.
QStringList keptAsideFiles(const QString& folder)
{
    return QDir(folder).entryList({QStringLiteral("store.json.unreadable-*")}, QDir::Files);
}

} // namespace

class StorePersistence : public StoreTest {};

TEST_F(StorePersistence, FirstWriteCreatesPrivateFolderAndFile)
{
    AssistantStore& store = makeStore();
    // Building a store must not create the folder; this has to be checked before the first note is
    // added, because that write creates it.
    EXPECT_FALSE(QFileInfo::exists(root.orvaneFolder()));
    store.addNote({.text = QStringLiteral("hello"), .role = NoteRole::assistant});
    EXPECT_EQ(onDisk().notes.size(), 1);
    EXPECT_EQ(TempDataRoot::mode(root.orvaneFolder()), 0700);
    EXPECT_EQ(TempDataRoot::mode(storePath()), 0600);
}

TEST_F(StorePersistence, WritesLandInRequestOrder)
{
    AssistantStore& store = makeStore();
    for (int i = 0; i < 20; ++i)
        store.addNote({.text = QStringLiteral("note %1").arg(i), .role = NoteRole::assistant});
    const AssistantSnapshot disk = onDisk();
    ASSERT_EQ(disk.notes.size(), 20);
    // The size alone would also hold if an older snapshot landed last with the notes shuffled; the
    // final text pins the order, as i runs from 0 to 19.
    EXPECT_EQ(disk.notes.last().text, QStringLiteral("note 19"));
}

TEST_F(StorePersistence, BatchWritesOnceAtTheEndAndEmptyBatchNever)
{
    AssistantStore& store = makeStore();
    store.withPersistenceBatch([] {});
    // The flush makes any write that was queued by mistake land before the file's absence is
    // checked.
    store.flushPersistence();
    EXPECT_FALSE(QFileInfo::exists(storePath())) << "an empty batch wrote";

    store.withPersistenceBatch([&] {
        store.addNote({.text = QStringLiteral("one"), .role = NoteRole::assistant});
        // Leaving the inner batch must not write, and neither may an explicit flush while the
        // outer batch is open. Both notes reach the disk once the outermost batch ends.
        store.withPersistenceBatch([&] { store.addNote({.text = QStringLiteral("two"), .role = NoteRole::assistant}); });
        store.flushPersistence();
        EXPECT_FALSE(QFileInfo::exists(storePath())) << "a write escaped the batch";
    });
    EXPECT_EQ(onDisk().notes.size(), 2);
}

// Files that cannot be decoded are kept aside under a new name before anything writes.
TEST_F(StorePersistence, UnreadableFilesAreKeptAsideAndUserIsTold)
{
    AssistantSnapshot unknownEnum;
    unknownEnum.notes = {note(QStringLiteral("kept"))};
    // Starts from a properly encoded document and swaps the role's stored name, so the JSON stays
    // well formed and the unknown enum value is the sole reason decoding fails.
    QByteArray unknownEnumBytes = unknownEnum.encodeFile();
    unknownEnumBytes.replace("\"assistant\"", "\"robot\"");
    const struct {
        const char* name;
        QByteArray bytes;
    } cases[] = {
        {"empty", QByteArray()},
        {"broken", QByteArray("{\"notes\": [")},
        {"unknown enum", unknownEnumBytes},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case expects the same time stamp in the kept name, so a file left from the
        // previous round would break both the count of one and the exact name.
        QDir(root.orvaneFolder()).removeRecursively();
        toast->toasts.clear();
        writeStoreFile(c.bytes);
        AssistantStore& store = makeStore();
        EXPECT_TRUE(store.snapshot().notes.isEmpty());
        const QStringList kept = keptAsideFiles(root.orvaneFolder());
        ASSERT_EQ(kept.size(), 1);
        EXPECT_EQ(kept.first(), QStringLiteral("store.json.unreadable-20250101T083000Z"));
        // Comparing bytes shows that the damaged content is preserved as it was, not repaired or
        // encoded again.
        EXPECT_EQ(TempDataRoot::readFile(root.orvaneFolder() + QLatin1Char('/') + kept.first()), c.bytes);
        const QString told = QStringLiteral("本地数据无法读取，已另存为 store.json.unreadable-20250101T083000Z，当前从空白数据开始。");
        EXPECT_EQ(store.lastCaptureMessage(), told);
        ASSERT_EQ(toast->toasts.size(), 1);

        store.addNote({.text = QStringLiteral("new"), .role = NoteRole::assistant});
        EXPECT_EQ(onDisk().notes.size(), 1);
        EXPECT_EQ(TempDataRoot::readFile(root.orvaneFolder() + QLatin1Char('/') + kept.first()), c.bytes)
            << "the kept file changed after the first write";
        // The local reference hides the fixture's member of the same name, hence this->. The store
        // is dropped before the next round deletes its folder, and the reference must not be used
        // after this.
        this->store.reset();
    }
}

// The notice names the kept file and is still translated: the name goes into the
// translated template, not into the text that is looked up.
TEST_F(StorePersistence, TheKeptAsideNoticeIsShownInTheInterfaceLanguage)
{
    ASSERT_FALSE(L10n::catalog().isEmpty());
    // The selection lives in a shared object that outlasts this test. It is put back before the
    // next ASSERT, since a failing ASSERT returns at once and would leave English selected for
    // later tests.
    const InterfaceLanguage chosen = InterfaceLanguagePreferences::shared().selection();
    InterfaceLanguagePreferences::shared().select(InterfaceLanguage::English);
    writeStoreFile(QByteArray("{\"notes\": ["));
    makeStore();
    InterfaceLanguagePreferences::shared().select(chosen);
    ASSERT_EQ(toast->toasts.size(), 1);
    const QString shown = toast->toasts.first().text;
    EXPECT_TRUE(shown.contains(QStringLiteral("store.json.unreadable-20250101T083000Z"))) << shown.toStdString();
    // The expected text is built the same way: the template is looked up with {0} still in it, and
    // the file name is filled in afterwards. A lookup with the name already inserted would find no
    // catalog entry.
    const QString english = L10n::text(QStringLiteral("本地数据无法读取，已另存为 {0}，当前从空白数据开始。"), InterfaceLanguage::English,
                                       L10n::catalog());
    EXPECT_EQ(shown, QString(english).replace(QStringLiteral("{0}"), QStringLiteral("store.json.unreadable-20250101T083000Z")));
}

TEST_F(StorePersistence, KeptAsideNameNeverReplacesAnEarlierOne)
{
    writeStoreFile(QByteArray("first"));
    makeStore();
    writeStoreFile(QByteArray("second"));
    // The first start moved "first" away, which freed the store path for "second". Both starts
    // fall on the fixture's clock, so the second kept file needs a name that differs by more than
    // the time stamp.
    makeStore();
    const QStringList kept = keptAsideFiles(root.orvaneFolder());
    ASSERT_EQ(kept.size(), 2);
    QStringList contents;
    for (const QString& name : kept)
        contents << QString::fromUtf8(TempDataRoot::readFile(root.orvaneFolder() + QLatin1Char('/') + name));
    // Sorted by content, so the check does not depend on how the second name is made distinct or
    // where it sorts in the listing.
    contents.sort();
    EXPECT_EQ(contents, (QStringList{QStringLiteral("first"), QStringLiteral("second")}));
}

// A folder in the store file's place is kept aside whole, with what it holds, like any
// entry that cannot be read, and the store's next write lands.
TEST_F(StorePersistence, AFolderInTheStoresPlaceIsKeptAsideWhole)
{
    // mkpath creates the missing parents too, so store.json itself becomes a folder with a child
    // in it.
    QDir().mkpath(storePath() + QStringLiteral("/inside"));
    AssistantStore& store = makeStore();
    const QStringList kept = QDir(root.orvaneFolder()).entryList({QStringLiteral("store.json.unreadable-*")}, QDir::Dirs);
    ASSERT_EQ(kept.size(), 1);
    EXPECT_TRUE(QFileInfo(root.orvaneFolder() + QLatin1Char('/') + kept.first() + QStringLiteral("/inside")).isDir());
    store.addNote({.text = QStringLiteral("new"), .role = NoteRole::assistant});
    store.flushPersistence();
    EXPECT_TRUE(waitUntil([&] { return QFileInfo(storePath()).isFile(); }));
    // The last message may still be the kept-aside notice or be unset, so the check refuses just
    // the prefix that marks a failed save.
    EXPECT_FALSE(store.lastCaptureMessage().value_or(QString()).startsWith(QStringLiteral("保存失败：")));
}

// Writes fail while the folder is not usable (a plain file stands in its place, which
// stops root as well); only the newest of the failed writes reports.
TEST_F(StorePersistence, FailedWritesReportOnlyTheNewestRevision)
{
    AssistantStore& store = makeStore();
    store.addNote({.text = QStringLiteral("saved"), .role = NoteRole::assistant});
    store.flushPersistence();
    const QString moved = root.orvaneFolder() + QStringLiteral(".moved");
    ASSERT_TRUE(QDir().rename(root.orvaneFolder(), moved));
    PrivateFiles::writeAtomically(root.orvaneFolder(), "not a folder");
    int failures = 0;
    // Counts message changes as they happen; looking at the final message alone could not tell one
    // report from three.
    QObject::connect(&store, &AssistantStore::lastCaptureMessageChanged, &store, [&] {
        if (store.lastCaptureMessage().value_or(QString()).startsWith(QStringLiteral("保存失败：")))
            ++failures;
    });
    for (int i = 0; i < 3; ++i)
        store.addNote({.text = QStringLiteral("lost %1").arg(i), .role = NoteRole::assistant});
    store.flushPersistence();
    // Failure reports can be waiting in the event loop after the flush, so it is run before
    // counting. The second pass gives anything queued during the first a chance to arrive.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(failures, 1);
    // The plain file has to go first, because QDir::rename does not replace an existing entry.
    QFile::remove(root.orvaneFolder());
    ASSERT_TRUE(QDir().rename(moved, root.orvaneFolder()));
    const auto kept = AssistantSnapshot::decodeFile(TempDataRoot::readFile(storePath()));
    ASSERT_TRUE(kept.has_value());
    EXPECT_EQ(kept->notes.size(), 1) << "the last good document must stay";
}

TEST_F(StorePersistence, LeftoverTemporaryFilesAreRemovedAtStart)
{
    PrivateFiles::ensureFolder(root.orvaneFolder());
    const QString leftover = root.orvaneFolder() + QStringLiteral("/.store.json.Ab12Cd");
    // Both names begin with .store.json. and differ in what follows: six letters and digits
    // against a longer ending with a hyphen. A cleanup that matched the prefix alone would delete
    // this file too.
    const QString unrelated = root.orvaneFolder() + QStringLiteral("/.store.json.backup-kept");
    PrivateFiles::writeAtomically(leftover, "partial");
    PrivateFiles::writeAtomically(unrelated, "mine");
    makeStore();
    EXPECT_FALSE(QFileInfo::exists(leftover));
    EXPECT_TRUE(QFileInfo::exists(unrelated));
}

TEST_F(StorePersistence, DatesLoseTheirFractionOnTheWayThrough)
{
    AssistantSnapshot snapshot;
    AssistantNote stored = note(QStringLiteral("x"));
    stored.createdAt = QDateTime(QDate(2024, 5, 1), QTime(8, 30, 0, 250), Qt::UTC);
    snapshot.notes = {stored};
    writeStoreFile(snapshot);
    AssistantStore& store = makeStore();
    // Stored times keep whole seconds, so 08:30:00.250 comes back as 08:30:00.
    EXPECT_EQ(store.snapshot().notes.first().createdAt, QDateTime(QDate(2024, 5, 1), QTime(8, 30), Qt::UTC));
}

TEST_F(StorePersistence, ResetLeavesAnEmptyDocumentOnDisk)
{
    AssistantSnapshot snapshot;
    snapshot.notes = {note(QStringLiteral("x"))};
    // Starts with one note on disk, so an empty document afterwards proves that the reset was
    // written and not just applied in memory.
    writeStoreFile(snapshot);
    AssistantStore& store = makeStore();
    store.resetLocalData();
    EXPECT_TRUE(onDisk().notes.isEmpty());
    EXPECT_EQ(store.lastCaptureMessage(), QStringLiteral("本地数据已清空。"));
    EXPECT_EQ(store.currentInputStatus(), QStringLiteral("本地数据已清空。"));
}

TEST_F(StorePersistence, DebugTraceOnlyInLoggingModeAndCappedAt30)
{
    AssistantStore& store = makeStore();
    bool built = false;
    // appendDebug takes a function so that the line is built only when it will be kept; with
    // logging off the function must not even run.
    store.appendDebug([&] {
        built = true;
        return QStringLiteral("x");
    });
    EXPECT_FALSE(built);
    EXPECT_TRUE(store.debugTrace().isEmpty());

    DiagnosticLogging::setEnabled(true);
    AssistantStore& logging = makeStore();
    for (int i = 1; i <= 31; ++i)
        logging.appendDebug([i] { return QStringLiteral("line %1").arg(i); });
    ASSERT_EQ(logging.debugTrace().size(), 30);
    EXPECT_TRUE(logging.debugTrace().first().endsWith(QStringLiteral("] line 2")));
}
