#include "platform/linux/ReleaseArchive.h"
#include "support/TestKeys.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using ReleaseArchive::Entry;

QByteArray makePrivateKey(const QString& folder)
{
    QString error;
    const QByteArray key = makeEd25519PrivateKey(folder, &error);
    EXPECT_FALSE(key.isEmpty()) << error.toStdString();
    return key;
}

QList<Entry> goodBuild()
{
    return {{QStringLiteral("bin/"), {}, false, '5', {}},
            {QStringLiteral("bin/orvane"), "#!/bin/sh\necho new\n", true, '0', {}},
            {QStringLiteral("share/orvane/notes.txt"), "hello", false, '0', {}}};
}

class ReleaseArchiveTest : public ::testing::Test {
protected:
    QString write(const QByteArray& archive)
    {
        const QString path = folder.path() + QStringLiteral("/release.tar.gz");
        QFile file(path);
        file.open(QIODevice::WriteOnly | QIODevice::Truncate);
        file.write(archive);
        return path;
    }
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
    flipped[flipped.size() / 2] = char(flipped[flipped.size() / 2] ^ 0x01);
    QTemporaryDir other;
    const QByteArray otherKey = makePrivateKey(other.path());
    EXPECT_FALSE(ReleaseArchive::verify(flipped, signature, publicKey));
    EXPECT_FALSE(ReleaseArchive::verify(archive.left(archive.size() - 1), signature, publicKey));
    EXPECT_FALSE(ReleaseArchive::verify(archive, signature, ReleaseArchive::publicKeyOf(otherKey)));
    EXPECT_FALSE(ReleaseArchive::verify(archive, signature.left(63), publicKey));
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
        {"too large", good, {100, 10}},
    };
    QDir().mkpath(folder.path() + QStringLiteral("/builds"));
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        const QString path = write(ReleaseArchive::pack(item.entries));
        EXPECT_EQ(ReleaseArchive::unpack(path, destination(), item.limits, nullptr),
                  ReleaseArchive::UnpackResult::refused);
        EXPECT_FALSE(QFileInfo::exists(destination()));
        EXPECT_FALSE(QFileInfo::exists(folder.path() + QStringLiteral("/escaped")));
        EXPECT_FALSE(QFileInfo::exists(folder.path() + QStringLiteral("/builds/escaped")));
    }

    SCOPED_TRACE("truncated");
    const QByteArray whole = ReleaseArchive::pack(goodBuild());
    EXPECT_EQ(ReleaseArchive::unpack(write(whole.left(whole.size() / 2)), destination(), {}, nullptr),
              ReleaseArchive::UnpackResult::refused);
    EXPECT_FALSE(QFileInfo::exists(destination()));
}

} // namespace
