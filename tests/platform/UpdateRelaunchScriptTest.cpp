/*
 * Runs the relaunch script under /bin/sh against a throwaway install tree whose builds are tiny
 * shell programs, and judges it by its exit code and by what it leaves on disk. The first test
 * plays one behaviour of build 121 per row and expects "current" either kept or put back with a
 * failure record. The second passes unusable argument lists and expects a refusal that leaves the
 * tree alone. The programs report through files in the tree's root: "ran" lists the starts in
 * order, and "hung" holds the process id of a program that hangs.
 */
#include "platform/PrivateFiles.h"
#include "platform/RunningApplications.h"
#include "platform/linux/InstallTree.h"
#include "support/QtPrinters.h"
#include "support/TempDataRoot.h"
#include "support/WaitUntil.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

using namespace std::chrono_literals;

namespace {

// An install tree whose "current" was just pointed from build 120 at build 121. Build 120
// only says it ran; build 121 is the start the row plays. Both append their build to "ran".
struct FakeInstallTree {
    // gtest's fatal assertions cannot be used in a constructor, so the outcome goes into ok, which
    // a test must assert before it uses the tree.
    explicit FakeInstallTree(const QByteArray& newBuild)
    {
        // The chain stops at the first failure. The link's target stays relative, so it resolves
        // against the root and reads back as plain "builds/121" in the tests.
        ok = write(QStringLiteral("builds/120/bin/orvane"), "#!/bin/sh\necho 120 >> '@ROOT@/ran'\n")
            && write(QStringLiteral("builds/121/bin/orvane"), "#!/bin/sh\necho 121 >> '@ROOT@/ran'\n" + newBuild)
            && QFile::link(QStringLiteral("builds/121"), root.filePath(QStringLiteral("current")));
    }

    // Takes the program by value because replace() edits it in place; each @ROOT@ becomes this
    // tree's own path.
    bool write(const QString& relative, QByteArray program)
    {
        const QString path = root.filePath(relative);
        // The order matters: the folder has to exist before the file, and the file before it can
        // get the owner's execute bit, without which the build could not be started.
        return PrivateFiles::ensureFolder(QFileInfo(path).path())
            && PrivateFiles::writeAtomically(path, program.replace("@ROOT@", QFile::encodeName(root.path())))
            && QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }

    QString mark() const { return root.filePath(QStringLiteral("staging/121.started")); }
    QByteArray file(const char* name) const { return TempDataRoot::readFile(root.filePath(QString::fromLatin1(name))); }

    TempDataRoot root;
    bool ok = false;
};

} // namespace

// The relaunch's script against a fake install tree: each way a new build's first start
// can go, and what the script leaves behind. The old copy is given as a process that is
// not running (a start time no process has), as once it has left.
TEST(UpdateRelaunchScript, KeepsAGoodFirstStartAndRollsBackEveryOther)
{
    struct Case {
        const char* name;
        // Build 121's program after it said it ran; $M is its mark.
        QByteArray program;
        bool kept;
        // The script's LIMIT and HEALTHY, in seconds.
        int limit = 20;
        // Rows that have to outlast a limit shorten it to 1 s. The others end on their own, so the
        // long defaults cost no time and keep a crash 2 s after the mark well inside the window.
        int healthy = 60;
        // Someone else pointed "current" elsewhere meanwhile: nothing to roll back.
        bool currentMoved = false;
    };
    const QByteArray mark = "M=\"$ORVANE_UPDATE_STARTED_MARK\"\n";
    // A crash that leaves no core file behind.
    const QByteArray crash = "ulimit -c 0\nkill -SEGV $$\n";
    // Rows leave out trailing fields to get the defaults: "hangs before its mark" ends in 1, which
    // sets limit to 1 and leaves healthy at 60. In the hanging rows, exec lets sleep take over the
    // shell's process id, so the number written to "hung" is that of the process that really
    // hangs.
    const QList<Case> cases {
        {"starts and runs its window", mark + "echo 'started 121' > \"$M\"\nsleep \"$ORVANE_UPDATE_HEALTHY_AFTER\"\n"
                                              "echo 'healthy 121' > \"$M\"\n",
         true, 20, 1},
        {"hands over to a running copy of itself", mark + "echo 'handed-over 121' > \"$M\"\nexit 0\n", true},
        {"crashes after its healthy mark", mark + "echo 'started 121' > \"$M\"\necho 'healthy 121' > \"$M\"\n" + crash, true},
        {"crashes before its mark", crash, false},
        {"exits before its mark", "exit 0\n", false},
        {"crashes 2 s after its mark", mark + "echo 'started 121' > \"$M\"\nsleep 2\n" + crash, false},
        {"exits 0 after its mark", mark + "echo 'started 121' > \"$M\"\nexit 0\n", false},
        {"hangs before its mark", "echo $$ > '@ROOT@/hung'\nexec sleep 60\n", false, 1},
        {"hangs after its mark", mark + "echo 'started 121' > \"$M\"\necho $$ > '@ROOT@/hung'\nexec sleep 60\n", false, 1, 1},
        {"fails after current was pointed elsewhere", "mv -Tf '@ROOT@/elsewhere' '@ROOT@/current'\nexit 3\n", false, 20, 60,
         true},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        FakeInstallTree tree(item.program);
        ASSERT_TRUE(tree.ok);
        if (item.currentMoved) {
            // Made beforehand so that the program can rename it over "current"; mv -T replaces the
            // link itself instead of moving into the folder it points at. Build 122 need not
            // exist, as only the link is compared.
            ASSERT_TRUE(QFile::link(QStringLiteral("builds/122"), tree.root.filePath(QStringLiteral("elsewhere"))));
        }
        // A shell redirect creates no folders, so without this one no program could write its
        // mark.
        ASSERT_TRUE(PrivateFiles::ensureFolder(tree.root.filePath(QStringLiteral("staging"))));
        const QString root = tree.root.path();

        QProcess script;
        // The process id is the test's own and alive; only the "-" given as its start time tells
        // the script that the old copy has left.
        script.start(QStringLiteral("/bin/sh"),
                     {QStringLiteral(ORVANE_UPDATE_RELAUNCH_SCRIPT), QString::number(QCoreApplication::applicationPid()),
                      QStringLiteral("-"), InstallTree::currentProgram(root), root, QStringLiteral("121"),
                      QStringLiteral("builds/120"), tree.mark(), InstallTree::startFailedRecord(root),
                      QString::number(item.limit), QString::number(item.healthy)});
        ASSERT_TRUE(script.waitForFinished(60000));
        EXPECT_EQ(script.exitStatus(), QProcess::NormalExit);
        // A finished rollback exits 0 just like a kept build, so the code alone does not tell them
        // apart; the files checked below do. Only the row that moves "current" expects 1.
        EXPECT_EQ(script.exitCode(), item.currentMoved ? 1 : 0) << script.readAllStandardError().toStdString();

        if (item.kept) {
            EXPECT_EQ(InstallTree::currentTarget(root), QStringLiteral("builds/121"));
            // Compared whole, so a second start of build 121 or a stray start of build 120 fails
            // too.
            EXPECT_EQ(tree.file("ran"), QByteArray("121\n"));
            EXPECT_FALSE(QFile::exists(InstallTree::startFailedRecord(root)));
        } else {
            // With "current" moved, the script must leave the link at build 122 and not start
            // build 120, yet the failure is still recorded.
            EXPECT_EQ(InstallTree::currentTarget(root), item.currentMoved ? QStringLiteral("builds/122") : QStringLiteral("builds/120"));
            EXPECT_EQ(tree.file("ran"), item.currentMoved ? QByteArray("121\n") : QByteArray("121\n120\n"))
                << "the previous build starts once in its place";
            EXPECT_EQ(tree.file("start-failed"), QByteArray("121\n")) << "named once, for the previous build to say so";
            EXPECT_EQ(TempDataRoot::mode(InstallTree::startFailedRecord(root)), 0600);
        }
        EXPECT_FALSE(QFile::exists(tree.mark()));
        EXPECT_FALSE(QFile::exists(root + QStringLiteral("/current.new")));
        if (QFile::exists(tree.root.filePath(QStringLiteral("hung")))) {
            const qint64 hung = tree.file("hung").trimmed().toLongLong();
            // Killing may take a moment, hence the polling. The program sleeps for 60 s, so one
            // left alive would still be there when the 10 s are over.
            EXPECT_TRUE(waitUntil([&] { return !RunningApplications::processStartTime(hung); }, 10s)) << "the hung build runs on";
        }
    }
}

// Wrong arguments are refused before anything is started or changed.
TEST(UpdateRelaunchScript, RefusesArgumentsItCannotUse)
{
    FakeInstallTree tree("exit 0\n");
    ASSERT_TRUE(tree.ok);
    const QString root = tree.root.path();
    // Ten usable arguments, at indexes 0 to 9; the last two are the limit and the healthy window.
    const QStringList good {QString::number(QCoreApplication::applicationPid()), QStringLiteral("-"),
                            InstallTree::currentProgram(root), root, QStringLiteral("121"), QStringLiteral("builds/120"),
                            tree.mark(), InstallTree::startFailedRecord(root), QStringLiteral("20"), QStringLiteral("1")};
    // mid(0, 9) drops only the healthy window, and mid(0, 8) drops the limit as well. The last row
    // still passes ten arguments, the tenth being empty, so a check of the count alone would let
    // it through.
    const QList<QPair<const char*, QStringList>> cases {
        {"one argument short", good.mid(0, 9)},
        {"a limit that is no number", good.mid(0, 8) + QStringList {QStringLiteral("1; rm -rf x"), QStringLiteral("1")}},
        {"an empty healthy window", good.mid(0, 9) + QStringList {QString()}},
    };
    // The rows share one tree, which works only because a refused run changes nothing in it.
    for (const auto& [name, arguments] : cases) {
        SCOPED_TRACE(name);
        QProcess script;
        script.start(QStringLiteral("/bin/sh"), QStringList {QStringLiteral(ORVANE_UPDATE_RELAUNCH_SCRIPT)} + arguments);
        ASSERT_TRUE(script.waitForFinished(10000));
        EXPECT_EQ(script.exitCode(), 2);
        EXPECT_FALSE(script.readAllStandardError().isEmpty());
        // Both builds append to "ran" as their first act, so an empty one means neither was
        // started.
        EXPECT_TRUE(tree.file("ran").isEmpty());
        EXPECT_EQ(InstallTree::currentTarget(root), QStringLiteral("builds/121"));
    }
}
