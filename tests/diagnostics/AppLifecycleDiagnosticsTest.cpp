/*
 * Checks the lifecycle lines in the debug log and the "running" flag in the user defaults that
 * links one run to the next. markLaunch() reads the flag to tell whether the previous run ended
 * cleanly, looks for a crash report only if it did not, and leaves the flag set; markCleanExit()
 * clears it. The tests drive these calls against simulated defaults, bundle and report folders,
 * then compare the logged text. The last two tests cover how an uncaught exception is logged and
 * how it is described from inside a catch block.
 */
#include "diagnostics/AppLifecycleDiagnostics.h"
#include "diagnostics/DiagnosticLogging.h"
#include "support/DebugLogMessages.h"
#include "platform/PrivateFiles.h"
#include "platform/simulated/SimulatedApplicationBundle.h"
#include "platform/simulated/SimulatedCrashReportFolders.h"
#include "platform/simulated/SimulatedUserDefaults.h"
#include "support/TempDataRoot.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

namespace {

// Member order matters: the report path and the log are built from the root, and the diagnostics
// take the defaults, the bundle, the report path and the log's address. Moving one of these below
// its user would hand over something not yet constructed. Destruction runs in reverse, so the
// diagnostics go before the log they point to.
struct Fixture {
    TempDataRoot root;
    std::shared_ptr<SimulatedUserDefaults> defaults = std::make_shared<SimulatedUserDefaults>();
    std::shared_ptr<SimulatedApplicationBundle> bundle = std::make_shared<SimulatedApplicationBundle>(
        QStringLiteral("com.kestrion.orvane.dev"),
        QVariantMap {{QStringLiteral("CFBundleShortVersionString"), QStringLiteral("1.4.2")},
                     {QStringLiteral("CFBundleVersion"), QStringLiteral("311")}},
        QString());
    QString reports = root.filePath(QStringLiteral("CrashReports"));
    DebugLog log {root.orvaneFolder()};
    AppLifecycleDiagnostics diagnostics {{defaults, bundle, std::make_shared<SimulatedCrashReportFolders>(reports), &log,
                                          4242, QStringLiteral("/opt/orvane/bin/orvane")}};

    // The messages of the debug log, without their timestamp and session prefix.
    QStringList messages() { return debugLogMessages(log); }

    QString addReport(const QString& relative, const QDateTime& modifiedAt)
    {
        // `relative` may contain a subfolder, as in "Retired/name.ips". The full path is returned
        // because the log names a report by its full path.
        const QString path = reports + QLatin1Char('/') + relative;
        EXPECT_TRUE(PrivateFiles::writeAtomically(path, "report"));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::ReadWrite));
        // The time is set after the content is written, since writing would move it to the
        // present. setFileTime() needs an open file, and ReadWrite opens it without truncating it.
        EXPECT_TRUE(file.setFileTime(modifiedAt, QFileDevice::FileModificationTime));
        return path;
    }
};

// Fixed in UTC so that the expected text does not depend on the machine's time zone; it is logged
// as 2025-03-07T06:05:09Z.
const QDateTime march7 = QDateTime(QDate(2025, 3, 7), QTime(6, 5, 9), Qt::UTC);

} // namespace

TEST(AppLifecycleDiagnostics, NothingWhileLoggingIsOff)
{
    DiagnosticLogging::setEnabled(false);
    Fixture f;
    // Starting from true makes the last check meaningful: a clean exit that took effect would have
    // turned the flag to false.
    f.defaults->setValue(AppLifecycleDiagnostics::runningKey, true);
    f.diagnostics.markLaunch();
    f.diagnostics.markCleanExit(QStringLiteral("applicationWillTerminate"));
    f.diagnostics.logUncaughtException({QStringLiteral("std::runtime_error"), QStringLiteral("boom"), {}});
    EXPECT_TRUE(f.messages().isEmpty());
    EXPECT_EQ(f.defaults->boolValue(AppLifecycleDiagnostics::runningKey), true);
}

TEST(AppLifecycleDiagnostics, LaunchAfterCleanExitIsMarkedOnceUntilTheNextCleanExit)
{
    LoggingOn on;
    Fixture f;
    // A report is there to be found, yet the launch lines below say "not-checked", because the run
    // before them ended cleanly.
    f.addReport(QStringLiteral("Orvane-old.ips"), march7);
    f.diagnostics.markLaunch();
    f.diagnostics.markLaunch();
    EXPECT_EQ(f.defaults->boolValue(AppLifecycleDiagnostics::runningKey), true);
    f.diagnostics.markCleanExit(QStringLiteral("diagnosticLoggingDisabled"));
    EXPECT_EQ(f.defaults->boolValue(AppLifecycleDiagnostics::runningKey), false);
    f.diagnostics.markLaunch();

    const QStringList messages = f.messages();
    // Four calls give three lines: launch, nothing for the repeated launch, clean exit, launch.
    // The assertion stops the test here on a wrong count, before the list is indexed.
    ASSERT_EQ(messages.size(), 3) << messages.join(QLatin1Char('\n')).toStdString();
    // System and architecture differ between machines, so only their presence is matched. The
    // process id, version, build and path come from the fixture and are matched exactly.
    const QRegularExpression launch(QStringLiteral(
        R"(^lifecycle launch pid=4242 version=1\.4\.2 build=311 os=.+ arch=\S+ previousRunUnclean=false )"
        R"(crashReport=not-checked bundle=/opt/orvane/bin/orvane$)"));
    EXPECT_TRUE(launch.match(messages[0]).hasMatch()) << messages[0].toStdString();
    EXPECT_EQ(messages[1], QStringLiteral("lifecycle cleanExit reason=diagnosticLoggingDisabled"));
    EXPECT_TRUE(launch.match(messages[2]).hasMatch()) << messages[2].toStdString();
}

TEST(AppLifecycleDiagnostics, UncleanRunNamesTheNewestOwnCrashReport)
{
    LoggingOn on;
    Fixture f;
    // A flag still set at launch stands for a run that never reached markCleanExit().
    f.defaults->setValue(AppLifecycleDiagnostics::runningKey, true);
    f.addReport(QStringLiteral("Orvane-2025-03-01.ips"), march7.addDays(-6));
    const QString newest = f.addReport(QStringLiteral("Orvane-2025-03-07.ips"), march7);
    // Equally new in "Retired": the main folder wins.
    f.addReport(QStringLiteral("Retired/Orvane-2025-03-07-retired.ips"), march7);
    // Newer, but not reports of this program.
    f.addReport(QStringLiteral("Orvane-2025-03-08.diag"), march7.addDays(1));
    // These decoys are a day newer than the expected report, so accepting one of them would change
    // the logged path. They differ in one respect each: the extension, the name's prefix, or the
    // leading dot of a hidden file.
    f.addReport(QStringLiteral("Other-2025-03-08.ips"), march7.addDays(1));
    f.addReport(QStringLiteral(".Orvane-hidden.ips"), march7.addDays(1));
    // One value is missing and the other is a number instead of a string; both must be logged as
    // "unknown".
    f.bundle->removeInfoValue(QStringLiteral("CFBundleVersion"));
    f.bundle->setInfoValue(QStringLiteral("CFBundleShortVersionString"), 14);

    f.diagnostics.markLaunch();
    const QStringList messages = f.messages();
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages[0].contains(QStringLiteral(" version=unknown build=unknown ")));
    // The time after "@" is the file's modification time, as the file name carries only a date.
    EXPECT_TRUE(messages[0].contains(QStringLiteral(" previousRunUnclean=true crashReport=") + newest
                                     + QStringLiteral("@2025-03-07T06:05:09Z bundle=")))
        << messages[0].toStdString();
    EXPECT_EQ(f.defaults->boolValue(AppLifecycleDiagnostics::runningKey), true);

    // A newer report in "Retired" is named from there.
    const QString retired = f.addReport(QStringLiteral("Retired/Orvane-2025-03-09.ips"), march7.addDays(2));
    // Asked directly, because a second markLaunch() without a clean exit would log nothing. Two
    // days after March 7 gives March 9 at the same time of day.
    EXPECT_EQ(f.diagnostics.latestCrashReportSummary(), retired + QStringLiteral("@2025-03-09T06:05:09Z"));
}

TEST(AppLifecycleDiagnostics, UncleanRunWithoutReportsSaysNone)
{
    LoggingOn on;
    Fixture f;
    f.defaults->setValue(AppLifecycleDiagnostics::runningKey, true);
    f.diagnostics.markLaunch();
    const QStringList messages = f.messages();
    ASSERT_EQ(messages.size(), 1);
    // "none" means that the folders were searched without a match, unlike "not-checked" after a
    // clean exit.
    EXPECT_TRUE(messages[0].contains(QStringLiteral(" previousRunUnclean=true crashReport=none bundle=")));
}

TEST(AppLifecycleDiagnostics, UncaughtExceptionLogsTwelveStackLines)
{
    LoggingOn on;
    Fixture f;
    QStringList stack;
    for (int i = 0; i < 30; ++i)
        stack.append(QStringLiteral("%1 frame").arg(i));
    // Of the 30 frames only the first twelve, "0 frame" to "11 frame", reach the log, joined by "
    // | ".
    f.diagnostics.logUncaughtException({QStringLiteral("std::runtime_error"), QStringLiteral("boom"), stack});
    // A missing reason is written as "nil", and a stack shorter than twelve lines is logged as it
    // is.
    f.diagnostics.logUncaughtException({QStringLiteral("Unknown"), std::nullopt, {QStringLiteral("0 only")}});
    const QStringList messages = f.messages();
    ASSERT_EQ(messages.size(), 2);
    EXPECT_EQ(messages[0], QStringLiteral("lifecycle uncaughtException name=std::runtime_error reason=boom stack=")
                               + stack.mid(0, 12).join(QStringLiteral(" | ")));
    EXPECT_EQ(messages[1], QStringLiteral("lifecycle uncaughtException name=Unknown reason=nil stack=0 only"));
}

TEST(AppLifecycleDiagnostics, CurrentExceptionIsDescribed)
{
    try {
        throw std::out_of_range("index 7");
    } catch (...) {
        // Has to be called inside the handler, while the exception is still the current one. The
        // name is the thrown type in readable form and the reason is the text of what().
        const UncaughtException exception = UncaughtException::current();
        EXPECT_EQ(exception.name, QStringLiteral("std::out_of_range"));
        EXPECT_EQ(exception.reason, QStringLiteral("index 7"));
        EXPECT_FALSE(exception.callStackSymbols.isEmpty());
    }
    try {
        // An int has no what(), so the reason stays empty; that is the case logged as "nil" above.
        throw 42;
    } catch (...) {
        const UncaughtException exception = UncaughtException::current();
        EXPECT_EQ(exception.name, QStringLiteral("int"));
        EXPECT_EQ(exception.reason, std::nullopt);
    }
}
