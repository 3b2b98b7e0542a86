/*
 * Exercises release archives from packing and signing to unpacking and removal, with keys and
 * trees made in temporary folders. A shared three-entry build is the good case, and many of the
 * refusals are that build with one bad entry added or a limit set too low, so that each points at
 * one rule. The unpack tests reuse one archive path and one destination, so a refused unpack has
 * to leave the destination absent before the next case runs.
 */
#include "platform/linux/ReleaseArchive.h"
#include "support/TestKeys.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using ReleaseArchive::Entry;

// The check is non-fatal: a failure reports the error and hands back an empty key, so a test that
// builds on the key asserts that it is not empty.
QByteArray makePrivateKey(const QString& folder)
{
    QString error;
    const QByteArray key = makeEd25519PrivateKey(folder, &error);
    EXPECT_FALSE(key.isEmpty()) << error.toStdString();
    return key;
}

// The type codes are those of tar: '5' is a folder, '0' a plain file. The folder of notes.txt has
// no entry of its own, so unpacking must create missing parents.
QList<Entry> goodBuild()
{
    return {{QStringLiteral("bin/"), {}, false, '5', {}},
            {QStringLiteral("bin/orvane"), "#!/bin/sh\necho new\n", true, '0', {}},
            {QStringLiteral("share/orvane/notes.txt"), "hello", false, '0', {}}};
}

class ReleaseArchiveTest : public ::testing::Test {
protected:
    // Each call overwrites the same path. The QFile is destroyed on return, which flushes and
    // closes it before the caller opens the archive.
    QString write(const QByteArray& archive)
    {
        const QString path = folder.path() + QStringLiteral("/release.tar.gz");
        QFile file(path);
        file.open(QIODevice::WriteOnly | QIODevice::Truncate);
        file.write(archive);
        return path;
    }
    // The unpack tests create only the parent, builds; the last folder is left to unpack().
    QString destination() const { return folder.path() + QStringLiteral("/builds/121.partial"); }

    QTemporaryDir folder;
};

TEST_F(ReleaseArchiveTest, OnlyTheReleaseKeysSignatureOverTheExactBytesVerifies)
{
    const QByteArray key = makePrivateKey(folder.path());
    ASSERT_FALSE(key.isEmpty());
    const QByteArray archive = ReleaseArchive::pack(goodBuild());
    const QByteArray signature = ReleaseArchive::sign(archive, key);
    const QByteArray publicKey = ReleaseArchive::publicKeyOf(key);
    ASSERT_EQ(signature.size(), 64);
    ASSERT_EQ(publicKey.size(), 32);
    EXPECT_TRUE(ReleaseArchive::verify(archive, signature, publicKey));

    QByteArray flipped = archive;
    // Flips one bit of the middle byte and keeps the size, so only the content differs from what
    // was signed.
    flipped[flipped.size() / 2] = char(flipped[flipped.size() / 2] ^ 0x01);
    QTemporaryDir other;
    const QByteArray otherKey = makePrivateKey(other.path());
    EXPECT_FALSE(ReleaseArchive::verify(flipped, signature, publicKey));
    EXPECT_FALSE(ReleaseArchive::verify(archive.left(archive.size() - 1), signature, publicKey));
    EXPECT_FALSE(ReleaseArchive::verify(archive, signature, ReleaseArchive::publicKeyOf(otherKey)));
    EXPECT_FALSE(ReleaseArchive::verify(archive, signature.left(63), publicKey));
}

TEST_F(ReleaseArchiveTest, AManifestIsReadOnlyWhenSignedAndWellFormed)
{
    const QByteArray key = makePrivateKey(folder.path());
    ASSERT_FALSE(key.isEmpty());
    const QByteArray publicKey = ReleaseArchive::publicKeyOf(key);
    // sha256 holds 32 raw bytes here, while the JSON form takes 64 hex digits, like the digest
    // below.
    const ReleaseArchive::Manifest good {QStringLiteral("stable"), QStringLiteral("121"), 4096, QByteArray(32, '\x5a')};
    const auto read = ReleaseArchive::readManifest(good.toBytes(), ReleaseArchive::sign(good.toBytes(), key), publicKey);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->channel, good.channel);
    EXPECT_EQ(read->build, good.build);
    EXPECT_EQ(read->length, good.length);
    EXPECT_EQ(read->sha256, good.sha256);

    const QByteArray digest = QByteArray(64, 'a');
    const QList<std::pair<const char*, QByteArray>> malformed {
        {"build not decimal", R"({"build":"12a","channel":"stable","length":1,"sha256":")" + digest + "\"}"},
        {"build a number", R"({"build":121,"channel":"stable","length":1,"sha256":")" + digest + "\"}"},
        {"no channel", R"({"build":"121","length":1,"sha256":")" + digest + "\"}"},
        {"length zero", R"({"build":"121","channel":"stable","length":0,"sha256":")" + digest + "\"}"},
        {"short digest", R"({"build":"121","channel":"stable","length":1,"sha256":"abcd"})"},
        {"not JSON", "build=121"},
    };
    for (const auto& [name, bytes] : malformed) {
        SCOPED_TRACE(name);
        // Each text carries a valid signature from the right key, so the refusal has to come from
        // its form.
        EXPECT_FALSE(ReleaseArchive::readManifest(bytes, ReleaseArchive::sign(bytes, key), publicKey));
    }
    QByteArray tampered = good.toBytes();
    // 999 is as long and as decimal as 121, so the manifest stays well formed and the mismatch
    // with the old signature is what must stop it.
    tampered.replace("121", "999");
    EXPECT_FALSE(ReleaseArchive::readManifest(tampered, ReleaseArchive::sign(good.toBytes(), key), publicKey));
}

TEST_F(ReleaseArchiveTest, AGoodBuildUnpacksWithPrivateModes)
{
    QDir().mkpath(folder.path() + QStringLiteral("/builds"));
    QString detail;
    ASSERT_EQ(ReleaseArchive::unpack(write(ReleaseArchive::pack(goodBuild())), destination(), {}, &detail),
              ReleaseArchive::UnpackResult::ok)
        << detail.toStdString();
    const QFileInfo program(destination() + QStringLiteral("/bin/orvane"));
    EXPECT_TRUE(program.isExecutable());
    // Qt keeps permissions as hex digits with group and others in the last two, so 0x0077 covers
    // all their bits, and none may be set.
    EXPECT_EQ(program.permissions() & 0x0077, 0);
    const QFileInfo notes(destination() + QStringLiteral("/share/orvane/notes.txt"));
    EXPECT_EQ(notes.size(), 5);
    EXPECT_FALSE(notes.isExecutable());
    EXPECT_EQ(notes.permissions() & 0x0077, 0);
}

TEST_F(ReleaseArchiveTest, HostileOrIncompleteArchivesAreRefusedAndLeaveNothing)
{
    struct Case {
        const char* name;
        QList<Entry> entries;
        ReleaseArchive::Limits limits;
    };
    const QList<Entry> good = goodBuild();
    // Types '1', '2' and '3' are tar's hard link, symbolic link and character device. The sixth
    // Entry field gives a name as raw bytes, for names a QString cannot carry, such as \xc0\xaf,
    // an overlong form of the slash. Limits hold the entry count, then the bytes: three entries
    // exceed 2, and 19 + 5 = 24 bytes of content exceed 10.
    const QList<Case> cases {
        {"parent step", good + QList<Entry> {{QStringLiteral("../escaped"), "x", false, '0', {}}}, {}},
        {"inner parent step", good + QList<Entry> {{QStringLiteral("share/../../escaped"), "x", false, '0', {}}}, {}},
        {"absolute name", good + QList<Entry> {{QStringLiteral("/tmp/escaped"), "x", false, '0', {}}}, {}},
        {"symbolic link", good + QList<Entry> {{QStringLiteral("share/link"), {}, false, '2', QStringLiteral("/etc")}},
         {}},
        {"hard link", good + QList<Entry> {{QStringLiteral("share/hard"), {}, false, '1', QStringLiteral("bin/orvane")}},
         {}},
        {"device", good + QList<Entry> {{QStringLiteral("share/dev"), {}, false, '3', {}}}, {}},
        {"duplicate file", good + QList<Entry> {{QStringLiteral("bin/orvane"), "again", true, '0', {}}}, {}},
        {"no program", {{QStringLiteral("share/orvane/notes.txt"), "hello", false, '0', {}}}, {}},
        {"program not executable", {{QStringLiteral("bin/orvane"), "x", false, '0', {}}}, {}},
        {"too many entries", good, {2, qint64(1) << 30}},
        {"folder name not UTF-8",
         good + QList<Entry> {{{}, {}, false, '5', {}, QByteArray("share/\xff\xfe/")},
                              {{}, "x", false, '0', {}, QByteArray("share/\xff\xfe/notes")}},
         {}},
        {"file name not UTF-8", good + QList<Entry> {{{}, "x", false, '0', {}, QByteArray("share/caf\xe9")}}, {}},
        {"overlong slash", good + QList<Entry> {{{}, "x", false, '0', {}, QByteArray("share/\xc0\xaf")}}, {}},
        {"too large", good, {100, 10}},
    };
    QDir().mkpath(folder.path() + QStringLiteral("/builds"));
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        const QString path = write(ReleaseArchive::pack(item.entries));
        EXPECT_EQ(ReleaseArchive::unpack(path, destination(), item.limits, nullptr),
                  ReleaseArchive::UnpackResult::refused);
        // Where the bad entry follows good ones, files may already have been written when it is
        // met, and they must be gone again.
        EXPECT_FALSE(QFileInfo::exists(destination()));
        EXPECT_FALSE(QFileInfo::exists(folder.path() + QStringLiteral("/escaped")));
        // Both parent-step names lead here: from builds/121.partial, ../escaped and
        // share/../../escaped each end at builds/escaped.
        EXPECT_FALSE(QFileInfo::exists(folder.path() + QStringLiteral("/builds/escaped")));
    }

    SCOPED_TRACE("truncated");
    const QByteArray whole = ReleaseArchive::pack(goodBuild());
    // Half the compressed bytes end before the archive does. A cut-off file gives the same result
    // as a hostile one.
    EXPECT_EQ(ReleaseArchive::unpack(write(whole.left(whole.size() / 2)), destination(), {}, nullptr),
              ReleaseArchive::UnpackResult::refused);
    EXPECT_FALSE(QFileInfo::exists(destination()));
}

// A tree that no QString can name (a partial unpack from before names were checked) is
// removed to the last byte, and a link in it is removed, not followed.
TEST_F(ReleaseArchiveTest, TreesAreRemovedByTheirBytes)
{
    // Paths are kept as bytes because \xff\xfe and a lone \xe9 are not valid UTF-8 and would not
    // survive a QString. QDir can still make the plainly named folders; those below them need
    // mkdir and open.
    const QByteArray base = QFile::encodeName(folder.path());
    const QByteArray tree = base + "/builds/121.partial";
    const QByteArray outside = base + "/outside";
    ASSERT_TRUE(QDir().mkpath(folder.path() + QStringLiteral("/builds/121.partial")));
    ASSERT_TRUE(QDir().mkpath(folder.path() + QStringLiteral("/outside")));
    ASSERT_EQ(::mkdir((tree + "/\xff\xfe").constData(), 0700), 0);
    ASSERT_EQ(::mkdir((tree + "/\xff\xfe/caf\xe9").constData(), 0700), 0);
    for (const QByteArray& file : {tree + "/\xff\xfe/caf\xe9/x", tree + "/\xff\xfe/y", outside + "/kept"}) {
        const int fd = ::open(file.constData(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        ASSERT_GE(fd, 0) << file.toStdString();
        ::close(fd);
    }
    // The link points at a folder that holds a file, so following it would delete outside/kept.
    ASSERT_EQ(::symlink(outside.constData(), (tree + "/\xff\xfe/link").constData()), 0);

    EXPECT_TRUE(ReleaseArchive::removeTree(tree));
    struct stat info {};
    // lstat looks at the name itself without following links; its failure shows that the tree is
    // gone.
    EXPECT_NE(::lstat(tree.constData(), &info), 0);
    EXPECT_TRUE(QFileInfo::exists(folder.path() + QStringLiteral("/outside/kept")));
    EXPECT_TRUE(ReleaseArchive::removeTree(tree)) << "nothing there is nothing left";
}

} // namespace
