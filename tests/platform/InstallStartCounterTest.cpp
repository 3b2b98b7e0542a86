/*
 * Builds small install trees in temporary folders, replays starts of their programs against
 * InstallStartCounter, and checks which program paths InstallTree accepts. The replay writes the
 * programs, points current at build 121, arms the counter with build 120 as the way back, and then
 * runs the steps in order. After the last step it compares the current target, the count and the
 * record of the failed build, so a case states an end result plus the step that rolled back.
 */
#include "platform/PrivateFiles.h"
#include "platform/linux/InstallStartCounter.h"
#include "platform/linux/InstallTree.h"
#include "support/QtPrinters.h"
#include "support/TempDataRoot.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>

namespace {

bool writeProgram(const QString& path)
{
    return PrivateFiles::ensureFolder(QFileInfo(path).path()) && PrivateFiles::writeAtomically(path, "#!/bin/sh\n")
        && QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

} // namespace

// The starts of build 121, just made current over build 120, as a login without a watching
// relaunch sees them: "start 121" counts a start of that build (and rolls back when it is
// one too many), "good 121" is a run that lasted, "handed 121" a start that handed over.
TEST(InstallStartCounter, TwoFailedStartsOfANewBuildBringThePreviousOneBack)
{
    struct Case {
        const char* name;
        // An action word and a build number, except "rolled back", which names no build.
        QStringList steps;
        // The step whose start runs the previous build instead; -1: none.
        int rollsBackAt;
        QString current;
        // nullopt means that no counter is left, which is not the same as an armed counter at 0.
        std::optional<int> counted;
        QByteArray record;
        // Build 120's program is not written, though the counter is still armed with it as the way
        // back.
        bool previousMissing = false;
        bool armed = true;
    };
    const QString start = QStringLiteral("start 121");
    // Two starts bring the count to 2 and the third, index 2, rolls back. With a hand-over the
    // count goes 1, 2, 1, 2, so no start is one too many. A good run removes the counter instead
    // of setting it to 0, so the two starts after it leave nullopt.
    const QList<Case> cases {
        {"two failed starts, then the previous build", {start, start, start}, 2, QStringLiteral("builds/120"), std::nullopt, "121\n"},
        {"one failed start", {start}, -1, QStringLiteral("builds/121"), 1, {}},
        {"a good run clears the count", {start, QStringLiteral("good 121"), start, start}, -1, QStringLiteral("builds/121"),
         std::nullopt, {}},
        {"a hand-over is no failed start", {start, start, QStringLiteral("handed 121"), start}, -1, QStringLiteral("builds/121"), 2,
         {}},
        {"the previous build started by its own path counts nothing",
         {start, QStringLiteral("start 120"), QStringLiteral("good 120")}, -1, QStringLiteral("builds/121"), 1, {}},
        {"a counter left by a start the relaunch rolled back goes",
         {QStringLiteral("rolled back"), QStringLiteral("start 120")}, -1, QStringLiteral("builds/120"), std::nullopt, {}},
        {"no previous build to go back to", {start, start, start}, -1, QStringLiteral("builds/121"), std::nullopt, {}, true},
        {"never armed", {start, start, start}, -1, QStringLiteral("builds/121"), std::nullopt, {}, false, false},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        TempDataRoot tree;
        const QString root = tree.filePath(QStringLiteral("Install"));
        const auto program = [&](const QString& build) { return root + QStringLiteral("/builds/") + build + QStringLiteral("/bin/orvane"); };
        ASSERT_TRUE(writeProgram(program(QStringLiteral("121"))));
        if (!item.previousMissing) {
            ASSERT_TRUE(writeProgram(program(QStringLiteral("120"))));
        }
        ASSERT_TRUE(InstallTree::pointCurrentAt(root, QStringLiteral("builds/121")));
        if (item.armed) {
            // Arming creates the counter at 0, readable and writable by the owner alone. The case
            // that skips this shows that starts without a counter are not counted.
            ASSERT_TRUE(InstallStartCounter::arm(root, QStringLiteral("121"), QStringLiteral("builds/120")));
            EXPECT_EQ(TempDataRoot::mode(InstallStartCounter::path(root)), 0600);
            EXPECT_EQ(InstallStartCounter::counted(root), 0);
        }

        int rolledBackAt = -1;
        for (int index = 0; index < item.steps.size(); ++index) {
            const QStringList words = item.steps.at(index).split(QLatin1Char(' '));
            const QString& action = words.first();
            // Stands for a relaunch that switched back by itself: current moves to 120 while the
            // armed counter stays, for the next start to remove. It is handled before program() is
            // called, since "back" is no build.
            if (action == QLatin1String("rolled")) {
                ASSERT_TRUE(InstallTree::pointCurrentAt(root, QStringLiteral("builds/120")));
                continue;
            }
            const QString executable = program(words.last());
            if (action == QLatin1String("start")) {
                // A returned path is the program to run instead; nullopt lets this start go on.
                const std::optional<QString> instead = InstallStartCounter::countStart(executable);
                if (instead) {
                    EXPECT_EQ(rolledBackAt, -1) << "rolled back twice";
                    // The tree must already point at the previous build when countStart returns,
                    // or the two paths would differ.
                    EXPECT_EQ(*instead, InstallTree::currentProgram(root));
                    rolledBackAt = index;
                }
            } else if (action == QLatin1String("good")) {
                // The program's path decides whose run it was: "good 120" leaves the count of
                // build 121 at 1.
                InstallStartCounter::clear(executable);
            } else if (action == QLatin1String("handed")) {
                InstallStartCounter::uncount(executable);
            }
        }
        EXPECT_EQ(rolledBackAt, item.rollsBackAt);
        EXPECT_EQ(InstallTree::currentTarget(root), item.current);
        EXPECT_EQ(InstallStartCounter::counted(root), item.counted);
        EXPECT_EQ(TempDataRoot::readFile(InstallTree::startFailedRecord(root)), item.record);
    }
}

// Only "<root>/builds/<decimal build>/bin/<program>" lies in an install tree.
TEST(InstallStartCounter, FindsTheTreeOnlyFromABuildsProgram)
{
    TempDataRoot tree;
    const QString root = tree.filePath(QStringLiteral("Install"));
    // All four files exist, so a refusal below comes from the shape of the path and not from a
    // missing program.
    for (const QString& relative : {QStringLiteral("builds/121/bin/orvane"), QStringLiteral("builds/next/bin/orvane"),
                                    QStringLiteral("other/121/bin/orvane"), QStringLiteral("builds/121/lib/orvane")})
        ASSERT_TRUE(writeProgram(root + QLatin1Char('/') + relative));
    const std::optional<InstallTree::Place> place = InstallTree::placeOf(root + QStringLiteral("/builds/121/bin/orvane"));
    ASSERT_TRUE(place);
    EXPECT_EQ(place->root, root);
    EXPECT_EQ(place->build, QStringLiteral("121"));
    // One part is wrong in each: a build that is no number, a folder other than builds, a folder
    // other than bin.
    for (const QString& relative : {QStringLiteral("builds/next/bin/orvane"), QStringLiteral("other/121/bin/orvane"),
                                    QStringLiteral("builds/121/lib/orvane")}) {
        SCOPED_TRACE(relative.toStdString());
        EXPECT_FALSE(InstallTree::placeOf(root + QLatin1Char('/') + relative));
    }
    EXPECT_FALSE(InstallTree::placeOf(QString()));
}
