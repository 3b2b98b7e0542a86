// The harnesses run as a developer runs them: through orvane-harness on its private desktop,
// or the real program on a private display, and their reports read back.

#include "support/TempDataRoot.h"
#include "support/WaitUntil.h"
#include "support/X11TestSession.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>

#include <cmath>

namespace {

using namespace std::chrono_literals;

// Status holds the exit code of a program that ended by itself, and -1 covers a program that never
// started, overran its deadline or crashed. Tests compare with exact codes, so a crash cannot pass
// for an expected failure of 1.
struct Ran {
    int status = -1;
    QString output;
    QString errors;
};

// Runs a program to its end within the deadline (status -1 when it did not end), its
// output read as it comes.
Ran runToEnd(const QString& program, const QStringList& arguments, const QProcessEnvironment& environment,
             std::chrono::milliseconds deadline)
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    QByteArray output, errors;
    // A failed start skips the polling and goes straight to the cleanup below. Bytes are gathered
    // raw and decoded once at the end, since a read may stop in the middle of a multi-byte UTF-8
    // character.
    const bool ended = process.waitForStarted(10000) && waitUntil([&] {
        output += process.readAllStandardOutput();
        errors += process.readAllStandardError();
        return process.state() == QProcess::NotRunning;
    }, deadline);
    if (!ended) {
        // Terminate lets the program shut down by itself for up to 10 seconds before it is killed.
        // The call can therefore outlast its deadline by about 15 seconds, besides the time
        // allowed for starting.
        process.terminate();
        if (!process.waitForFinished(10000))
            process.kill();
        process.waitForFinished(5000);
    }
    // Output that arrived between the last poll and the end of the process is still buffered;
    // without these reads the final lines could be lost.
    output += process.readAllStandardOutput();
    errors += process.readAllStandardError();
    // A program that exits with 0 only after being told to terminate still gives -1, because ended
    // stays false.
    return {ended && process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1, QString::fromUtf8(output),
            QString::fromUtf8(errors)};
}

// The driver with the loopback peers, whatever keys the caller's environment holds.
Ran runDriver(const QStringList& arguments, std::chrono::milliseconds deadline)
{
    // The keys are removed from a copy, so the test process keeps its own environment and the
    // driver starts without them.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("OPENROUTER_API_KEY"));
    environment.remove(QStringLiteral("OPENAI_API_KEY"));
    return runToEnd(QStringLiteral(ORVANE_HARNESS_DRIVER), arguments, environment, deadline);
}

// A missing, unreadable or malformed file gives an empty object. Checks for an absent key would
// pass on it, so a test also needs one that expects a real value.
QJsonObject readObject(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(file.readAll()).object() : QJsonObject();
}

// The driver's line for `caseID`; empty when there is none.
QString lineOf(const QString& output, const QString& prefix)
{
    // The prefix must start the line and be followed by a space, so case=wrong does not match a
    // line for case=wrong-2. The first matching line is returned.
    for (const QString& line : output.split(QLatin1Char('\n'))) {
        if (line.startsWith(prefix + QLatin1Char(' ')))
            return line;
    }
    return {};
}

// A value that is not an array gives an empty list, and an item that is not a string becomes an
// empty string, so neither passes for an expected event name.
QStringList strings(const QJsonValue& value)
{
    QStringList list;
    for (const QJsonValue& item : value.toArray())
        list.append(item.toString());
    return list;
}

constexpr QFileDevice::Permissions ownerOnlyFolder = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
constexpr QFileDevice::Permissions ownerOnlyFile = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

// Qt also reports what the current user may do in separate User bits, so a 0600 file would not
// equal ownerOnlyFile without this mask. The group and other bits are kept, so any access granted
// to them breaks the comparison. A missing file has no bits and fails as well.
QFileDevice::Permissions ownerBits(const QString& path)
{
    return QFileInfo(path).permissions() & (QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                            | QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup
                                            | QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther);
}

// Spoken cases against one launch: espeak-ng speech heard by the loopback peer, a case that
// forces polishing, a quiet room, and a case whose expectation is wrong, which alone fails
// the run. With the harness on, nothing reaches the focused field.
TEST(HarnessEndToEnd, VoiceCasesReportThePeersTextTheirEventsAndFailOnAMismatch)
{
    TempDataRoot root;
    // The Chinese text differs from the English words spoken, so finding it in the result shows
    // that the transcript came from the peer's scripted answer.
    const QString peerText = QStringLiteral("请把文件发给我");
    const QJsonArray cases {
        QJsonObject {{"id", "toggle-espeak"}, {"commands", QJsonArray {"toggle", "play", "toggle"}},
                     {"speak", "please send me the file"}, {"transcript", peerText}, {"expected", peerText}},
        QJsonObject {{"id", "polishing"}, {"commands", QJsonArray {"polishing_toggle", "play", "polishing_toggle"}},
                     {"speak", "see you tomorrow"}, {"transcript", "see you tomorrow"}, {"polished", "See you tomorrow."},
                     {"expected", "See you tomorrow."}},
        QJsonObject {{"id", "silence"}, {"commands", QJsonArray {"toggle", "play", "toggle"}}, {"status", "no_speech"}},
        QJsonObject {{"id", "wrong"}, {"commands", QJsonArray {"toggle", "play", "toggle"}}, {"speak", "hello"},
                     {"transcript", "hello"}, {"expected", "goodbye"}},
    };
    const QString casesFile = root.path() + QStringLiteral("/cases.json");
    QFile file(casesFile);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QJsonDocument(cases).toJson());
    // Closing flushes the buffered JSON to disk before the driver, a separate process, opens the
    // file.
    file.close();
    const QString results = root.path() + QStringLiteral("/results");

    const Ran ran = runDriver({QStringLiteral("--results"), results, QStringLiteral("voice"), casesFile}, 420s);
    // Exactly 1 is needed: 0 would mean the wrong expectation went unnoticed, and -1 that the
    // driver crashed or did not finish. The output is printed because the checks below depend on
    // it.
    ASSERT_EQ(ran.status, 1) << ran.output.toStdString() << ran.errors.toStdString();

    // Only the startup time must be a number for each case. The other three accept any text
    // without spaces, and the toggle-espeak line is checked for a numeric timeToTextMs separately.
    const QRegularExpression timings(QStringLiteral(" startupReadyMs=\\d+ audioCaptureStartDelayMs=\\S+ timeToTextMs=\\S+ polishingTimeMs=\\S+"));
    struct Expected {
        const char* caseID;
        const char* status;
        bool mismatch;
    };
    // The wrong case keeps the status success because its dictation worked; only its text differs
    // from the expectation. Status and mismatch are therefore checked independently.
    for (const Expected& expected : {Expected {"toggle-espeak", "success", false}, Expected {"polishing", "success", false},
                                     Expected {"silence", "no_speech", false}, Expected {"wrong", "success", true}}) {
        SCOPED_TRACE(expected.caseID);
        const QString line = lineOf(ran.output, QStringLiteral("case=") + QLatin1String(expected.caseID));
        EXPECT_TRUE(line.contains(QStringLiteral(" status=") + QLatin1String(expected.status))) << line.toStdString();
        EXPECT_TRUE(timings.match(line).hasMatch()) << line.toStdString();
        EXPECT_EQ(line.contains(QStringLiteral(" mismatch: ")), expected.mismatch) << line.toStdString();
        EXPECT_FALSE(line.contains(QStringLiteral("pasted"))) << line.toStdString();
    }
    EXPECT_TRUE(lineOf(ran.output, QStringLiteral("case=wrong")).contains(QStringLiteral("expected \"goodbye\"")));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("case=toggle-espeak .* timeToTextMs=\\d+ ")).match(ran.output).hasMatch());

    const QJsonObject dictated = readObject(results + QStringLiteral("/toggle-espeak.json"));
    EXPECT_EQ(dictated.value(QLatin1String("transcript")).toString(), peerText);
    EXPECT_EQ(strings(dictated.value(QLatin1String("events"))),
              (QStringList {QStringLiteral("toggle_start"), QStringLiteral("recording_started"), QStringLiteral("toggle_stop")}));
    // The default of true makes a missing key fail, so the file must state that polishing was off.
    EXPECT_FALSE(dictated.value(QLatin1String("polishingEnabledForCase")).toBool(true));
    EXPECT_FALSE(dictated.contains(QLatin1String("polishingModel")));

    const QJsonObject polished = readObject(results + QStringLiteral("/polishing.json"));
    EXPECT_TRUE(polished.value(QLatin1String("polishingEnabledForCase")).toBool());
    EXPECT_FALSE(polished.value(QLatin1String("polishingModel")).toString().isEmpty());
    EXPECT_EQ(polished.value(QLatin1String("polishingStatus")).toString(), QStringLiteral("success"));
    // The text from before polishing is kept beside the result, without the capital letter and
    // full stop that the polished text adds.
    EXPECT_EQ(polished.value(QLatin1String("originalTranscript")).toString(), QStringLiteral("see you tomorrow"));

    // Checking the status first matters here: an unreadable file would also contain no transcript,
    // and would pass the second check alone.
    const QJsonObject silence = readObject(results + QStringLiteral("/silence.json"));
    EXPECT_EQ(silence.value(QLatin1String("status")).toString(), QStringLiteral("no_speech"));
    EXPECT_FALSE(silence.contains(QLatin1String("transcript")));
    EXPECT_EQ(ownerBits(results), ownerOnlyFolder);
    EXPECT_EQ(ownerBits(results + QStringLiteral("/silence.json")), ownerOnlyFile);
}

// Two scenarios, one launch each: both pass, each with a contact sheet of four frames a row
// and a difference matrix of a line per frame. A program that writes no report fails the run.
TEST(HarnessEndToEnd, ScreenScenariosPassWithTheirSheetsAndAMissingReportFails)
{
    TempDataRoot root;
    const QString results = root.path() + QStringLiteral("/screen");
    const Ran ran = runDriver({QStringLiteral("--results"), results, QStringLiteral("screen"), QStringLiteral("smooth"),
                               QStringLiteral("page-keys")}, 600s);
    EXPECT_EQ(ran.status, 0) << ran.output.toStdString() << ran.errors.toStdString();
    for (const QString& scenario : {QStringLiteral("smooth"), QStringLiteral("page-keys")}) {
        SCOPED_TRACE(scenario.toStdString());
        const QString folder = results + QLatin1Char('/') + scenario;
        const QJsonObject report = readObject(folder + QStringLiteral("/report.json"));
        EXPECT_EQ(report.value(QLatin1String("status")).toString(), QStringLiteral("passed"));
        EXPECT_TRUE(lineOf(ran.output, QStringLiteral("scenario=") + scenario).contains(QStringLiteral(" status=passed")));
        const int frames = report.value(QLatin1String("frameCount")).toInt();
        // With no frames the sheet and matrix checks would have nothing real to measure, so the
        // test stops here.
        ASSERT_GT(frames, 0);
        // The width is fixed and each started row of four adds 210 pixels. Nine frames give 9 /
        // 4.0 = 2.25, rounded up to 3 rows, so 1200 by 630. Dividing by 4 as an integer would lose
        // the partly filled row.
        EXPECT_EQ(QImage(folder + QStringLiteral("/contact-sheet.png")).size(), QSize(1200, 210 * int(std::ceil(frames / 4.0))));
        QFile matrix(folder + QStringLiteral("/difference-matrix.csv"));
        ASSERT_TRUE(matrix.open(QIODevice::ReadOnly));
        // Counting newlines requires the last line of the matrix to end with one too.
        EXPECT_EQ(matrix.readAll().count('\n'), frames);
    }

    // /bin/true exits with 0 and writes nothing, so the failure has to come from the missing
    // report and not from the program's exit code. A separate results folder keeps the earlier
    // smooth report from being found.
    const Ran reportless = runDriver({QStringLiteral("--program"), QStringLiteral("/bin/true"), QStringLiteral("--results"),
                                      root.path() + QStringLiteral("/none"), QStringLiteral("screen"), QStringLiteral("smooth")},
                                     300s);
    EXPECT_EQ(reportless.status, 1);
    EXPECT_TRUE(lineOf(reportless.output, QStringLiteral("scenario=smooth")).contains(QStringLiteral("no report.json")))
        << reportless.output.toStdString();
}

// The conversation-target evaluation on a private display: a list naming no running
// application reports it as not running in a private folder; a data folder that cannot
// hold the run fails with the message and status 1.
TEST(HarnessEndToEnd, ConversationTargetEvaluationReportsPrivatelyOrFailsWithItsMessage)
{
    X11TestSession::Options options;
    options.windowManager = true;
    X11TestSession session(options);
    QString error;
    ASSERT_TRUE(session.start(&error)) << error.toStdString();
    // The data folder is taken from the session's environment, the same one passed to the program
    // below, so both agree on where reports go.
    const QString data = session.environment().value(QStringLiteral("XDG_DATA_HOME"));
    const QString testsFolder = data + QStringLiteral("/Orvane/ConversationTargetTests");
    // The stray commas must not turn into empty entries: one name should give exactly one sample.
    const QStringList arguments {QStringLiteral("--conversation-target-evaluation"), QStringLiteral(",com.example.none,,")};

    const Ran ran = runToEnd(QStringLiteral(ORVANE_EXECUTABLE), arguments, session.environment(), 120s);
    ASSERT_EQ(ran.status, 0) << ran.errors.toStdString();
    // Takes everything after the label and trims the line end. If the label was never printed the
    // result is empty, and the next assertion stops the test before a wrong path is read.
    const QString reportPath = ran.output.section(QStringLiteral("本机评测报告："), 1).trimmed();
    ASSERT_TRUE(reportPath.startsWith(testsFolder + QLatin1Char('/'))) << ran.output.toStdString();
    const QJsonArray samples = readObject(reportPath).value(QLatin1String("samples")).toArray();
    ASSERT_EQ(samples.size(), 1);
    EXPECT_EQ(samples.at(0).toObject().value(QLatin1String("bundle")).toString(), QStringLiteral("com.example.none"));
    EXPECT_EQ(samples.at(0).toObject().value(QLatin1String("status")).toString(), QStringLiteral("not_running"));
    EXPECT_EQ(ownerBits(QFileInfo(reportPath).path()), ownerOnlyFolder);
    EXPECT_EQ(ownerBits(reportPath), ownerOnlyFile);

    // A file where the run folders go: no run folder can be made there, not even by root.
    ASSERT_TRUE(QDir(testsFolder).removeRecursively());
    // The folder has to be removed first, since a file cannot be created under a name that a
    // directory still holds. Opening it for writing creates the empty file.
    QFile blocker(testsFolder);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // Arguments and environment are the same as in the successful run, so the blocking file is the
    // only thing the test has changed between the two.
    const Ran failed = runToEnd(QStringLiteral(ORVANE_EXECUTABLE), arguments, session.environment(), 120s);
    EXPECT_EQ(failed.status, 1);
    EXPECT_TRUE(failed.errors.contains(QStringLiteral("对话目标评测失败："))) << failed.errors.toStdString();
    // A run that failed must not also announce a report, or a reader of the output would look for
    // a file that was not written.
    EXPECT_FALSE(failed.output.contains(QStringLiteral("本机评测报告：")));
}

} // namespace
