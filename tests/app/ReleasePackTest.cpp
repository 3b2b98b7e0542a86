/*
 * Runs the release tool as a separate process on small made-up prefixes, then checks its exit
 * code, its archive and the feed item it prints. A second test reads the build stamp out of the
 * real executable, which ties the made-up stamps to what the program carries.
 */
#include "platform/OrvaneBuildInfo.h"
#include "platform/PrivateFiles.h"
#include "platform/linux/ReleaseArchive.h"
#include "support/TempDataRoot.h"
#include "support/TestKeys.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <gtest/gtest.h>

// The release tool signs a prefix only for the build its program was made as: a release
// signed under another number would be installed as that build and then report itself
// as a different one.
TEST(ReleasePack, SignsOnlyTheBuildThePackedProgramWasMadeAs)
{
    TempDataRoot root;
    QString error;
    const QByteArray key = makeEd25519PrivateKey(root.path(), &error);
    ASSERT_FALSE(key.isEmpty()) << error.toStdString();
    const QString keyPath = root.filePath(QStringLiteral("private.pem"));
    ASSERT_TRUE(PrivateFiles::writeAtomically(keyPath, key));

    // The literal is split after \x7f because the E that follows is a hex digit and would be taken
    // into the escape. The explicit length 7 counts the bytes of the joined literal, and the zero
    // padding puts the stamp in the middle of binary data, closed by its semicolon.
    const QByteArray stamped = QByteArray("\x7f" "ELF\x02\x01\x01", 7) + QByteArray(64, '\0')
        + "orvane-build-stamp=121;" + QByteArray(32, '\0');
    struct Case {
        const char* name;
        QByteArray program;
        // Handed to --build exactly as written, leading zero included.
        const char* build;
        bool packs;
    };
    // "0121" packs because it is the same number as 121. Two stamps are refused even though one of
    // them matches the requested build.
    const QList<Case> cases {
        {"the program's own build", stamped, "121", true},
        {"the same number written with a leading zero", stamped, "0121", true},
        {"another build", stamped, "122", false},
        {"a program that names no build", "#!/bin/sh\nexit 0\n", "121", false},
        {"a program naming two builds", stamped + "orvane-build-stamp=122;", "121", false},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        // The loop variable refers into the list itself, so the pointer difference is the case's
        // index: prefix-0 to prefix-4. Separate folders keep one case's archive from satisfying
        // another's check.
        const QString prefix = root.filePath(QStringLiteral("prefix-%1").arg(&item - cases.data()));
        ASSERT_TRUE(PrivateFiles::ensureFolder(prefix + QStringLiteral("/bin")));
        ASSERT_TRUE(PrivateFiles::writeAtomically(prefix + QStringLiteral("/bin/orvane"), item.program));
        ASSERT_TRUE(QFile::setPermissions(prefix + QStringLiteral("/bin/orvane"),
                                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
        const QString out = prefix + QStringLiteral(".tar.gz");

        QProcess tool;
        tool.start(QStringLiteral(ORVANE_RELEASE_PACK),
                   {QStringLiteral("--prefix"), prefix, QStringLiteral("--build"), QString::fromLatin1(item.build),
                    QStringLiteral("--channel"), QStringLiteral("stable"), QStringLiteral("--key"), keyPath,
                    QStringLiteral("--url"), QStringLiteral("https://127.0.0.1/releases/121.tar.gz"),
                    QStringLiteral("--out"), out});
        ASSERT_TRUE(tool.waitForFinished(30000));
        const QByteArray printed = tool.readAllStandardOutput();
        const QByteArray complaint = tool.readAllStandardError();
        EXPECT_EQ(tool.exitStatus(), QProcess::NormalExit);
        // Any nonzero exit code counts as a refusal; the tool's error text is shown if the result
        // is unexpected.
        EXPECT_EQ(tool.exitCode() == 0, item.packs) << complaint.toStdString();
        // A refusal must leave no archive behind and, as checked next, print no feed item that
        // could be published.
        EXPECT_EQ(QFile::exists(out), item.packs);
        if (!item.packs) {
            EXPECT_TRUE(printed.isEmpty());
            continue;
        }
        const QJsonObject feedItem = QJsonDocument::fromJson(printed).object();
        // Expected for "0121" as well, so the number is published without its leading zero; the
        // signed manifest below must agree.
        EXPECT_EQ(feedItem.value(QStringLiteral("version")).toString(), QStringLiteral("121"));
        // Manifest and signature travel as base64 in the feed item, and are read with the public
        // key derived from the private key the tool signed with.
        const auto manifest = ReleaseArchive::readManifest(
            QByteArray::fromBase64(feedItem.value(QStringLiteral("manifest")).toString().toLatin1()),
            QByteArray::fromBase64(feedItem.value(QStringLiteral("manifestSignature")).toString().toLatin1()),
            ReleaseArchive::publicKeyOf(key));
        ASSERT_TRUE(manifest);
        EXPECT_EQ(manifest->build, QStringLiteral("121"));
    }
}

// The stamp the tool reads is in the real program, naming the build it was made as.
TEST(ReleasePack, TheProgramNamesItsOwnBuild)
{
    // The expected value comes from the build info compiled into this test, so program and test
    // have to be made as the same build.
    EXPECT_EQ(ReleaseArchive::programBuild(QStringLiteral(ORVANE_EXECUTABLE)),
              std::optional<QString>(QString::fromUtf8(OrvaneBuildInfo::bundleVersion)));
}
