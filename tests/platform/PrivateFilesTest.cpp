#include "platform/PrivateFiles.h"
#include "support/HostileFiles.h"
#include "support/TempDataRoot.h"

#include <QDir>

#include <gtest/gtest.h>

TEST(PrivateFiles, CreatedFoldersAndFilesArePrivate)
{
    TempDataRoot root;
    const QString folder = root.filePath(QStringLiteral("a/b/c"));
    ASSERT_TRUE(PrivateFiles::ensureFolder(folder));
    EXPECT_EQ(TempDataRoot::mode(root.filePath(QStringLiteral("a"))), 0700);
    EXPECT_EQ(TempDataRoot::mode(folder), 0700);

    const QString atomic = folder + QStringLiteral("/x.json");
    ASSERT_TRUE(PrivateFiles::writeAtomically(atomic, "one"));
    ASSERT_TRUE(PrivateFiles::writeAtomically(atomic, "two"));
    EXPECT_EQ(TempDataRoot::readFile(atomic), "two");
    EXPECT_EQ(TempDataRoot::mode(atomic), 0600);
    // No temporary file is left behind.
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden).size(), 1);

    const QString appended = folder + QStringLiteral("/y.log");
    ASSERT_TRUE(PrivateFiles::append(appended, "a\n"));
    ASSERT_TRUE(PrivateFiles::append(appended, "b\n"));
    EXPECT_EQ(TempDataRoot::readFile(appended), "a\nb\n");
    EXPECT_EQ(TempDataRoot::mode(appended), 0600);
}

TEST(PrivateFiles, FailuresAreReported)
{
    TempDataRoot root;
    const QString file = root.filePath(QStringLiteral("plain"));
    ASSERT_TRUE(PrivateFiles::writeAtomically(file, "x"));
    QString error;
    EXPECT_FALSE(PrivateFiles::ensureFolder(file + QStringLiteral("/sub"), &error));
    EXPECT_FALSE(error.isEmpty());
    error.clear();
    EXPECT_FALSE(PrivateFiles::writeAtomically(file + QStringLiteral("/sub/f"), "x", &error));
    EXPECT_FALSE(error.isEmpty());
}

// A file written piece by piece replaces the old one only when every piece was made.
TEST(PrivateFiles, AFileMadeInPiecesReplacesTheOldOneOnlyWhenWhole)
{
    TempDataRoot root;
    const QString file = root.filePath(QStringLiteral("pieces.json"));
    ASSERT_TRUE(PrivateFiles::writeAtomically(file, "old"));
    const auto leftovers = [&] { return QDir(root.path()).entryList(QDir::Files | QDir::Hidden).size(); };

    QString error;
    EXPECT_FALSE(PrivateFiles::writeAtomically(
        file, [](const PrivateFiles::PieceSink& sink) { return sink("new, but ") && false; }, &error));
    EXPECT_TRUE(error.contains(QStringLiteral("could not be made"))) << error.toStdString();
    EXPECT_EQ(TempDataRoot::readFile(file), "old");
    EXPECT_EQ(leftovers(), 1);

    ASSERT_TRUE(PrivateFiles::writeAtomically(
        file, [](const PrivateFiles::PieceSink& sink) { return sink("one ") && sink("") && sink("two"); }, &error));
    EXPECT_EQ(TempDataRoot::readFile(file), "one two");
    EXPECT_EQ(TempDataRoot::mode(file), 0600);
    EXPECT_EQ(leftovers(), 1);
}

namespace {

QByteArray record(int n)
{
    return QByteArray::number(n) + ':' + QByteArray(40, char('a' + n % 26)) + '\n';
}

} // namespace

// A disk that fills up mid-record: the append fails and the file keeps only whole
// records; once there is room again the next record follows the last whole one.
TEST(PrivateFiles, AFailedAppendLeavesOnlyWholeRecords)
{
    TempDataRoot root;
    const QString path = root.filePath(QStringLiteral("samples.jsonl"));
    ASSERT_TRUE(PrivateFiles::append(path, record(1)));
    ASSERT_TRUE(PrivateFiles::append(path, record(2)));
    const QByteArray before = TempDataRoot::readFile(path);
    {
        ScopedFileSizeLimit full(rlim_t(before.size() + 10));
        QString error;
        EXPECT_FALSE(PrivateFiles::append(path, record(3), &error));
        EXPECT_FALSE(error.isEmpty());
    }
    EXPECT_EQ(TempDataRoot::readFile(path), before);
    ASSERT_TRUE(PrivateFiles::append(path, record(4)));
    EXPECT_EQ(TempDataRoot::readFile(path), record(1) + record(2) + record(4));
}

// Appends never write through a link, never block on a FIFO, and bring what they append
// to back to 0600; folders of ours open to others close again. Run with umask 022 so that
// a creation that forgets its mode shows.
TEST(PrivateFiles, AppendsRefuseLinksAndOddFilesAndModesComeBackPrivate)
{
    ScopedUmask wideUmask(022);
    TempDataRoot root;
    const QString folder = root.filePath(QStringLiteral("data"));
    ASSERT_TRUE(PrivateFiles::ensureFolder(folder));
    EXPECT_EQ(TempDataRoot::mode(folder), 0700);
    ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0777), 0);
    ASSERT_TRUE(PrivateFiles::ensureFolder(folder));
    EXPECT_EQ(TempDataRoot::mode(folder), 0700);

    const QString created = folder + QStringLiteral("/new.log");
    ASSERT_TRUE(PrivateFiles::append(created, "a\n"));
    EXPECT_EQ(TempDataRoot::mode(created), 0600);
    ASSERT_TRUE(PrivateFiles::writeAtomically(folder + QStringLiteral("/atomic.json"), "{}"));
    EXPECT_EQ(TempDataRoot::mode(folder + QStringLiteral("/atomic.json")), 0600);

    const QString wide = folder + QStringLiteral("/wide.log");
    ASSERT_TRUE(PrivateFiles::writeAtomically(wide, "a\n"));
    ASSERT_EQ(::chmod(QFile::encodeName(wide).constData(), 0644), 0);
    ASSERT_TRUE(PrivateFiles::append(wide, "b\n"));
    EXPECT_EQ(TempDataRoot::mode(wide), 0600);

    const QString target = root.filePath(QStringLiteral("elsewhere.txt"));
    ASSERT_TRUE(PrivateFiles::writeAtomically(target, "theirs\n"));
    const QString link = folder + QStringLiteral("/linked.log");
    ASSERT_TRUE(QFile::link(target, link));
    QString error;
    EXPECT_FALSE(PrivateFiles::append(link, "ours\n", &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(TempDataRoot::readFile(target), "theirs\n");

    const QString fifo = folder + QStringLiteral("/fifo.log");
    ASSERT_TRUE(hostilefiles::make(hostilefiles::Kind::fifo, fifo, 0));
    EXPECT_FALSE(PrivateFiles::append(fifo, "x\n"));
}

// Reading a file never blocks and never takes more than the limit.
TEST(PrivateFiles, ReadRegularFileRefusesOddAndOversizedFiles)
{
    TempDataRoot root;
    const QString path = root.filePath(QStringLiteral("value.txt"));
    for (const hostilefiles::Kind kind : hostilefiles::all) {
        SCOPED_TRACE(hostilefiles::name(kind));
        ASSERT_TRUE(hostilefiles::make(kind, path, 1025));
        QString refusal;
        EXPECT_EQ(PrivateFiles::readRegularFile(path, 1024, &refusal), std::nullopt);
        EXPECT_FALSE(refusal.isEmpty());
    }
    ASSERT_TRUE(hostilefiles::make(hostilefiles::Kind::oversized, path, 1024));
    EXPECT_EQ(PrivateFiles::readRegularFile(path, 1024), QByteArray(1024, 'k'));

    QString refusal;
    EXPECT_EQ(PrivateFiles::readRegularFile(root.filePath(QStringLiteral("missing.txt")), 1024, &refusal), std::nullopt);
    EXPECT_TRUE(refusal.isEmpty());
}
