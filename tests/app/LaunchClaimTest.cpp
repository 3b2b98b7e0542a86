/*
 * Checks how a launching copy claims the application name, hands its launch to a copy already
 * running, and holds the data folder. The fixture gives each claim a simulated single-instance
 * service, a temporary folder and callbacks that record log lines and exit codes. Because the end
 * callback only records its code, a test can go on to inspect what a refused launch left behind.
 */
#include "app/LaunchClaim.h"

#include "platform/DataFolderLock.h"
#include "platform/simulated/SimulatedSingleInstance.h"
#include "support/TempDataRoot.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <optional>

namespace {

class LaunchClaimTest : public ::testing::Test {
protected:
    // The claim keeps a pointer to `single` and callbacks that capture the fixture, so it must not
    // outlive the test body. Claims made by one test share the same service, folder, log and exit
    // codes.
    LaunchClaim makeClaim(QStringList arguments = {}, QString identifier = QStringLiteral("com.kestrion.vocari"))
    {
        return LaunchClaim(LaunchClaim::Context {
            .singleInstance = &single,
            .bundleIdentifier = std::move(identifier),
            .dataFolder = root.filePath(QStringLiteral("Orvane")),
            .arguments = std::move(arguments),
            .appBuild = [] { return QStringLiteral("42"); },
            .log = [this](const QString& line) { lines.append(line); },
            .endProcess = [this](int code) { ended.append(code); },
        });
    }

    TempDataRoot root;
    SimulatedSingleInstance single;
    QStringList lines;
    QList<int> ended;
};

TEST_F(LaunchClaimTest, ACopyRunsWhereNoOtherHasTheName)
{
    struct Case {
        const char* name;
        QString identifier;
        // Empty leaves the service usable; a value is the reason it gives for being unavailable,
        // which then shows up in the log line.
        std::optional<QString> unavailable;
        QStringList claimed;
        QStringList lines;
    };
    // All three rows let the launch go on. A missing bus is logged, whereas an empty identifier
    // claims nothing and logs nothing.
    const Case cases[] = {
        {"the name is free", QStringLiteral("com.kestrion.vocari"), std::nullopt, {QStringLiteral("com.kestrion.vocari")}, {}},
        {"no bus to ask", QStringLiteral("com.kestrion.vocari"), QStringLiteral("noBus"), {},
         {QStringLiteral("singleInstance unavailable reason=noBus")}},
        {"no identifier", QString(), std::nullopt, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Assigned in place, so the address handed to makeClaim() stays valid while the names
        // claimed by the row before are dropped.
        single = SimulatedSingleInstance();
        lines.clear();
        if (c.unavailable)
            single.setUnavailable(*c.unavailable);
        LaunchClaim claim = makeClaim({}, c.identifier);
        EXPECT_TRUE(claim.claimName(QStringLiteral("singleInstance terminateDuplicate")));
        // `ended` is not cleared between rows, since no row may add to it.
        EXPECT_TRUE(ended.isEmpty());
        EXPECT_EQ(single.claimedNames(), c.claimed);
        EXPECT_EQ(lines, c.lines);
    }
}

// The running copy gets the URLs and the desktop shortcut's command; the options stay here.
TEST_F(LaunchClaimTest, ALaterCopyHandsItsLaunchOverAndEnds)
{
    single.setRunningCopy(4242);
    LaunchClaim claim = makeClaim({QStringLiteral("--toggle-dictation"), QStringLiteral("vocari://auth-complete")});
    // The text passed in comes back as the start of the log line checked below.
    EXPECT_FALSE(claim.claimName(QStringLiteral("singleInstance terminateDuplicateEarly")));
    EXPECT_EQ(ended, QList<int> {0});
    // Stops the test here if nothing was handed over, because first() needs a non-empty list.
    ASSERT_EQ(single.handedOver().size(), 1);
    const SingleInstance::ReopenRequest request = single.handedOver().first();
    EXPECT_EQ(request.bundleIdentifier, QStringLiteral("com.kestrion.vocari"));
    EXPECT_EQ(request.sourcePID, QCoreApplication::applicationPid());
    EXPECT_EQ(request.existingPID, 4242);
    EXPECT_EQ(request.urls, QStringList {QStringLiteral("vocari://auth-complete")});
    EXPECT_EQ(request.command, QStringLiteral("toggleDictation"));
    EXPECT_EQ(lines, QStringList {QStringLiteral("singleInstance terminateDuplicateEarly currentPID=%1 existingPID=4242")
                                      .arg(QCoreApplication::applicationPid())});
}

TEST_F(LaunchClaimTest, TheLaunchCommandIsTheShortcutsOption)
{
    // Options become command names, as --toggle-dictation gives toggleDictation. An unrelated
    // option or a URL gives an empty command.
    const std::pair<QStringList, QString> cases[] = {
        {{}, QString()},
        {{QStringLiteral("--toggle-dictation")}, QStringLiteral("toggleDictation")},
        {{QStringLiteral("--cancel-dictation")}, QStringLiteral("cancelDictation")},
        {{QStringLiteral("--verbose"), QStringLiteral("vocari://x")}, QString()},
    };
    for (const auto& [arguments, command] : cases) {
        SCOPED_TRACE(arguments.join(QLatin1Char(' ')).toStdString());
        EXPECT_EQ(LaunchClaim::launchCommand(arguments), command);
    }
}

TEST_F(LaunchClaimTest, TheDataFolderIsHeldForTheCopysLifeOrEndsIt)
{
    // Must be the same path makeClaim() uses, or the separate locks below would look at another
    // folder.
    const QString folder = root.filePath(QStringLiteral("Orvane"));
    {
        // This scope ends the life of both claims, which releases the folder before the last check
        // takes it.
        LaunchClaim first = makeClaim();
        ASSERT_TRUE(first.holdDataFolder());
        EXPECT_TRUE(DataFolderLock(folder).takenByAnother());
        LaunchClaim second = makeClaim();
        EXPECT_FALSE(second.holdDataFolder());
        // Exit code 1 marks a folder in use, unlike the 0 of a launch that was handed over. The
        // single entry also shows that the first claim ended nothing.
        EXPECT_EQ(ended, QList<int> {1});
        EXPECT_EQ(lines, QStringList {QStringLiteral("dataFolder inUse action=endLaunch")});
    }
    // Let go with the copy.
    EXPECT_TRUE(DataFolderLock(folder).held());
}

} // namespace
