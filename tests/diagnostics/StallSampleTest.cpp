/*
 * Runs a helper program as a child process that samples its own main thread, then judges the
 * written sample with MainThreadSampleClassifier. Each test first requires exit code 0, because
 * the child uses other codes when no sample came about. The blocked case searches the child's
 * folder for the sample and its log; the idle case names the sample file itself.
 */
#include "diagnostics/MainThreadSampleClassifier.h"
#include "support/TempDataRoot.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>

// The real sampler against a real program: a blocked main thread and an idle one.

namespace {

// exitCode stays -1 when the child times out or crashes, so a check for 0 fails in both cases.
struct ChildRun {
    int exitCode = -1;
    QByteArray output;
};

ChildRun runChild(const QStringList& arguments, const QProcessEnvironment& environment, int deadlineMs)
{
    QProcess child;
    child.setProgram(QStringLiteral(STALL_CHILD_PATH));
    child.setArguments(arguments);
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start();
    ChildRun run;
    // Also false when the program could not be started. The second wait after kill() reaps the
    // child, so readAll() gets what it printed until then.
    if (!child.waitForFinished(deadlineMs)) {
        child.kill();
        child.waitForFinished(2000);
        run.output = child.readAll();
        return run;
    }
    // exitCode() has a meaning only after a normal exit; a crash is turned into -1.
    run.exitCode = child.exitStatus() == QProcess::NormalExit ? child.exitCode() : -1;
    run.output = child.readAll();
    return run;
}

QProcessEnvironment offscreen()
{
    // Starts from the inherited environment, so library paths stay; the offscreen platform lets
    // QGuiApplication start without a display.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    return environment;
}

// The main thread's lines of a sample: from its "TID" header to the next header.
QString mainThreadPart(const QString& sample)
{
    // The second word of the sample is the process ID. On Linux the main thread's ID equals it, so
    // 4242 leads to the header "TID 4242:".
    const QString pid = sample.section(QLatin1Char(' '), 1, 1);
    const qsizetype start = sample.indexOf(QStringLiteral("TID ") + pid + QLatin1Char(':'));
    if (start < 0)
        return {};
    // With no later header, the length -1 makes mid() take the rest of the text.
    const qsizetype end = sample.indexOf(QStringLiteral("\nTID "), start);
    return sample.mid(start, end < 0 ? -1 : end - start);
}

} // namespace

TEST(StallSample, BlockedMainThreadOfARealProcessIsSampledAsBusy)
{
    TempDataRoot root;
    const QString folder = root.filePath(QStringLiteral("Orvane"));
    // The child gives up by itself after 25 s with code 3, so the 40 s deadline leaves it time to
    // report that.
    const ChildRun run = runChild({QStringLiteral("stall"), folder}, offscreen(), 40000);
    ASSERT_EQ(run.exitCode, 0) << run.output.toStdString();

    const QStringList samples =
        QDir(folder + QStringLiteral("/Diagnostics")).entryList({QStringLiteral("main-thread-stall-*.txt")}, QDir::Files);
    ASSERT_EQ(samples.size(), 1);
    const QString path = folder + QStringLiteral("/Diagnostics/") + samples.first();
    EXPECT_EQ(TempDataRoot::mode(path), 0600);
    const QString sample = QString::fromUtf8(TempDataRoot::readFile(path));
    ASSERT_TRUE(MainThreadSampleClassifier::mentionsMainThread(sample)) << sample.left(2000).toStdString();
    // Looks at the main thread's part alone, so the function's name in another thread's stack
    // would not count.
    EXPECT_TRUE(mainThreadPart(sample).contains(QStringLiteral("blockMainThread"))) << sample.left(3000).toStdString();
    EXPECT_FALSE(MainThreadSampleClassifier::isIdleRunLoop(sample)) << sample.left(3000).toStdString();

    const QString log = QString::fromUtf8(TempDataRoot::readFile(folder + QStringLiteral("/debug.log")));
    EXPECT_TRUE(log.contains(QStringLiteral("responsiveness mainThreadStall started delayMs=")));
    EXPECT_TRUE(log.contains(QStringLiteral("responsiveness stackSample completed status=0 file=") + path)) << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("responsiveness mainThreadStall recovered totalMs=")));
}

TEST(StallSample, WaitingEventLoopOfARealProcessIsSampledAsIdle)
{
    struct Case {
        const char* name;
        bool glib;
    };
    // QT_NO_GLIB makes Qt use its own Unix dispatcher, whose waiting stack differs from GLib's;
    // the classifier must know both.
    for (const Case c : {Case {"glib event dispatcher", true}, Case {"unix event dispatcher", false}}) {
        SCOPED_TRACE(c.name);
        TempDataRoot root;
        const QString file = root.filePath(QStringLiteral("idle.txt"));
        QProcessEnvironment environment = offscreen();
        if (!c.glib)
            environment.insert(QStringLiteral("QT_NO_GLIB"), QStringLiteral("1"));
        const ChildRun run = runChild({QStringLiteral("idle"), file}, environment, 30000);
        ASSERT_EQ(run.exitCode, 0) << run.output.toStdString();
        const QString sample = QString::fromUtf8(TempDataRoot::readFile(file));
        EXPECT_TRUE(MainThreadSampleClassifier::isIdleRunLoop(sample)) << sample.toStdString();
    }
}
