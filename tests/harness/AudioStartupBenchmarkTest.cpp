#include "harness/AudioStartupBenchmark.h"

#include "platform/simulated/SimulatedAudioRecorder.h"
#include "platform/simulated/SimulatedMicrophonePermission.h"
#include "support/FastClock.h"
#include "support/TempDataRoot.h"

#include <QDir>
#include <QRegularExpression>
#include <QtEndian>

#include <gtest/gtest.h>

#include <atomic>

namespace {

const QString measure = QStringLiteral("--measure-audio-startup");

// The measuring flag must equal one argument exactly, in any position and with the same case. For
// the warm-up, the first argument with the prefix and "=" decides even if its value is unknown:
// "bogus" followed by "engine" gives none. A value passed as a separate argument does not count.
TEST(AudioStartupBenchmark, OnlyTheWholeFlagRequestsItAndTheFirstKnownWarmupCounts)
{
    const struct {
        QStringList arguments;
        bool requested;
    } flags[] = {
        {{measure}, true},
        {{QStringLiteral("--voice-input-regression"), measure}, true},
        {{QStringLiteral("--measure-audio-startup=1")}, false},
        {{QStringLiteral("--Measure-Audio-Startup")}, false},
        {{QStringLiteral("-measure-audio-startup")}, false},
        {{}, false},
    };
    for (const auto& c : flags) {
        SCOPED_TRACE(c.arguments.join(QLatin1Char(' ')).toStdString());
        EXPECT_EQ(AudioStartupBenchmark::isRequested(c.arguments), c.requested);
    }

    using Mode = AudioStartupBenchmark::WarmupMode;
    const struct {
        QStringList arguments;
        Mode mode;
    } warmups[] = {
        {{measure}, Mode::none},
        {{QStringLiteral("--audio-startup-warmup=engine")}, Mode::engine},
        {{QStringLiteral("--audio-startup-warmup=recorder-prepare")}, Mode::recorderPrepare},
        {{QStringLiteral("--audio-startup-warmup=microphone-recorder")}, Mode::microphoneRecorder},
        {{QStringLiteral("--audio-startup-warmup=Engine")}, Mode::none},
        {{QStringLiteral("--audio-startup-warmup=")}, Mode::none},
        {{QStringLiteral("--audio-startup-warmup"), QStringLiteral("engine")}, Mode::none},
        {{QStringLiteral("--audio-startup-warmup=engine"), QStringLiteral("--audio-startup-warmup=microphone-recorder")},
         Mode::engine},
        {{QStringLiteral("--audio-startup-warmup=bogus"), QStringLiteral("--audio-startup-warmup=engine")}, Mode::none},
    };
    for (const auto& c : warmups) {
        SCOPED_TRACE(c.arguments.join(QLatin1Char(' ')).toStdString());
        EXPECT_EQ(AudioStartupBenchmark::warmupMode(c.arguments), c.mode);
    }
}

// 0.2 s of a loud square wave as the microphone's samples.
QByteArray loudSource()
{
    // 3200 samples of two bytes make 6400 bytes. The buffer may start uninitialized because the
    // loop writes each sample. The sign changes every 8 samples: 0 to 7 are -8000, 8 to 15 are
    // 8000, and so on.
    QByteArray pcm(3200 * 2, Qt::Uninitialized);
    for (int i = 0; i < 3200; ++i)
        qToLittleEndian<qint16>(qint16((i / 8) % 2 ? 8000 : -8000), pcm.data() + 2 * i);
    return pcm;
}

// One benchmark run on simulated recorders whose clock runs ten times faster, in a
// private folder; the lines it wrote to standard output and to its log.
struct BenchmarkRun {
    // Sets the usual case, a loud source and a known device; a test that needs silence or no
    // device replaces these before start().
    BenchmarkRun()
    {
        recorders.setSource(loudSource());
        device = AudioStartupBenchmark::InputDevice {QStringLiteral("Monitor of Null Output"), QStringLiteral("mic.monitor")};
    }

    // Puts the measuring flag in front of the extra arguments. The output is not cleared, so a
    // second call on the same object would return the lines of both runs; use a new BenchmarkRun
    // for each run.
    QStringList start(const QStringList& extra = {})
    {
        AudioStartupBenchmark::Services services;
        // The empty deleter keeps the shared pointer from deleting a member of this object. That
        // holds because the benchmark is local to this function and ends before the members do;
        // the lambdas that capture this rely on the same.
        services.recorders = std::shared_ptr<AudioRecorderFactory>(&recorders, [](AudioRecorderFactory*) {});
        services.permission = permission;
        // Reads the member when called, so a test can still reset the device after construction.
        services.defaultInput = [this] { return device; };
        services.openInputOnce = [this] { ++inputsOpened; };
        services.folder = folder;
        // A fixed process ID makes the log's name predictable: it ends in "-4242.log".
        services.processID = 4242;
        services.writeOutput = [this](const QByteArray& line) { output += line; };
        services.terminate = [this] { ++terminations; };
        AudioStartupBenchmark benchmark(QStringList {measure} + extra, std::move(services));
        benchmark.run();
        // Kept in a member, since the benchmark is gone once this function returns and the tests
        // open the log afterwards.
        logPath = benchmark.logPath();
        // Dropping empty parts removes the piece after the last newline, so the list's size is the
        // number of lines with text.
        return QString::fromUtf8(output).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    // The order of these members matters: folder is built from root, and recorders takes clock, so
    // each must be declared after the one it uses.
    TempDataRoot root;
    QString folder = root.filePath(QStringLiteral("runtime/orvane"));
    FastClock clock {10};
    SimulatedAudioRecorderFactory recorders {clock};
    std::shared_ptr<SimulatedMicrophonePermission> permission = std::make_shared<SimulatedMicrophonePermission>();
    // An empty value stands for a machine without a default input.
    std::optional<AudioStartupBenchmark::InputDevice> device;
    int inputsOpened = 0;
    int terminations = 0;
    QByteArray output;
    QString logPath;
};

// Matches the whole line, with "N" for a number with one decimal.
void expectLine(const QString& line, QString pattern)
{
    // Escaping comes first, so dots and equal signs count literally; it leaves letters alone, and
    // each "N" can then become the number pattern. A pattern must therefore have no capital N in
    // its fixed text. "elapsedMs=N" accepts "elapsedMs=12.3" but not "elapsedMs=12" or
    // "elapsedMs=12.34".
    pattern = QRegularExpression::escape(pattern).replace(QStringLiteral("N"), QStringLiteral("-?\\d+\\.\\d"));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^") + pattern + QStringLiteral("$")).match(line).hasMatch())
        << line.toStdString() << "\n  does not read as\n" << pattern.toStdString();
}

// The numbered places are filled by a single arg() call with five strings. The three times left as
// N differ from run to run and are checked for their form alone.
const QString pass = QStringLiteral(
    "audioStartupBenchmark pass=%1 createMs=N prepareMs=N recordCallMs=N firstSignalMeterMs=%2 bytes=%3 averagePowerDb=%4 "
    "totalMs=%5 measurement=AVAudioRecorder.meter thresholdDb=-119.5 tempFileDeleted=true");

// Goes through the four warm-up modes and checks the complete output of each, then what the run
// leaves on disk and how often it called the services.
TEST(AudioStartupBenchmark, EachWarmupWritesItsLinesThenThreeCapturesToOutputAndLog)
{
    // Modes none and engine write one warm-up line, the two recorder modes write two. Only engine
    // opens the input through openInputOnce.
    const struct {
        const char* mode;
        QStringList warmupLines;
        int inputsOpened;
    } cases[] = {
        {"none", {QStringLiteral("audioStartupBenchmark warmup mode=none elapsedMs=0.0")}, 0},
        {"engine", {QStringLiteral("audioStartupBenchmark warmupComplete mode=engine elapsedMs=N")}, 1},
        {"recorder-prepare",
         {QStringLiteral("audioStartupBenchmark warmup mode=recorder-prepare prepared=true"),
          QStringLiteral("audioStartupBenchmark warmupComplete mode=recorder-prepare elapsedMs=N")},
         0},
        // The warm-up's recording holds the whole source behind the 44-byte header.
        {"microphone-recorder",
         {QStringLiteral("audioStartupBenchmark warmup mode=microphone-recorder prepared=true recordAccepted=true "
                         "sampledBytes=6444 uploaded=false tempFileDeleted=true"),
          QStringLiteral("audioStartupBenchmark warmupComplete mode=microphone-recorder elapsedMs=N")},
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        BenchmarkRun run;
        const QString mode = QString::fromLatin1(c.mode);
        const QStringList lines = run.start({QStringLiteral("--audio-startup-warmup=") + mode});
        // Six lines come in each mode: report, started, three captures and completed. With two
        // warm-up lines that makes 8. It must be an ASSERT, because the fixed positions below
        // would otherwise run past the list.
        ASSERT_EQ(lines.size(), 6 + c.warmupLines.size()) << run.output.constData();

        EXPECT_EQ(lines.at(0), QStringLiteral("audioStartupBenchmark report=") + run.folder
                                   + QStringLiteral("/orvane-audio-startup-benchmark-4242.log"));
        EXPECT_EQ(lines.at(1), QStringLiteral("audioStartupBenchmark started input=Monitor of Null Output inputID=mic.monitor "
                                              "warmup=%1 captureMs=350").arg(mode));
        for (int i = 0; i < c.warmupLines.size(); ++i)
            expectLine(lines.at(2 + i), c.warmupLines.at(i));
        // The captures start after report, started and the warm-up lines: at 3 with one warm-up
        // line, at 4 with two.
        const int captures = 2 + int(c.warmupLines.size());
        const char* labels[] = {"firstCapture", "secondCapture", "thirdCapture"};
        for (int i = 0; i < 3; ++i) {
            // The total may have more than one decimal, which N would reject. It is replaced by
            // "T" in the line, and the pattern gets the same "T".
            const QString line = lines.at(captures + i);
            // The loud source shows at the first look; the total is a plain decimal.
            expectLine(QString(line).replace(QRegularExpression(QStringLiteral(" totalMs=\\d+\\.\\d+ ")), QStringLiteral(" totalMs=T ")),
                       pass.arg(QString::fromLatin1(labels[i]), QStringLiteral("N"), QStringLiteral("6444"), QStringLiteral("N"),
                                QStringLiteral("T")));
        }
        EXPECT_EQ(lines.last(), QStringLiteral("audioStartupBenchmark completed warmup=%1 deviceSwitch=not_exercised uploads=0").arg(mode));

        // The same bytes in the log, private like its folder; no recording is left behind.
        EXPECT_EQ(TempDataRoot::readFile(run.logPath), run.output);
        // Only the owner may read or write the log, and only the owner may enter its folder.
        EXPECT_EQ(TempDataRoot::mode(run.logPath), 0600);
        EXPECT_EQ(TempDataRoot::mode(run.folder), 0700);
        // The log is the only file left, so the recordings of the warm-up and of the three
        // captures have all been deleted.
        EXPECT_EQ(QDir(run.folder).entryList(QDir::Files), QStringList {QStringLiteral("orvane-audio-startup-benchmark-4242.log")});
        EXPECT_EQ(run.inputsOpened, c.inputsOpened);
        // The benchmark asks for the end of the program exactly once per run.
        EXPECT_EQ(run.terminations, 1);
    }
}

TEST(AudioStartupBenchmark, RecordingsAreNamedByPrefixAndAnUpperCaseUuid)
{
    BenchmarkRun run;
    // The recorder-prepare warm-up makes a recorder of its own, so the factory has four: the
    // warm-up's at position 0, then the three captures'.
    run.start({QStringLiteral("--audio-startup-warmup=recorder-prepare")});
    const auto made = run.recorders.recorders();
    ASSERT_EQ(made.size(), 4);
    // The match is case-sensitive and anchored at the end, so a lower-case UUID or anything after
    // ".wav" fails.
    const QRegularExpression uuid(QStringLiteral("-[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\.wav$"));
    for (int i = 0; i < made.size(); ++i) {
        // The recording itself has been deleted by now; the path is still known from the recorder
        // that the factory keeps.
        const QString name = QFileInfo(made.at(i)->path()).fileName();
        SCOPED_TRACE(name.toStdString());
        EXPECT_EQ(QFileInfo(made.at(i)->path()).absolutePath(), run.folder);
        EXPECT_TRUE(name.startsWith(i == 0 ? QStringLiteral("orvane-audio-startup-warmup-") : QStringLiteral("orvane-audio-startup-")));
        EXPECT_TRUE(uuid.match(name).hasMatch());
    }
    // Two captures must not share a file, or one could read what the other left.
    EXPECT_NE(made.at(1)->path(), made.at(2)->path());
}

TEST(AudioStartupBenchmark, ASilentInputGivesTheNoSignalMarker)
{
    BenchmarkRun run;
    // As many bytes as the loud source, but all zero: the recording still has 6444 bytes, so only
    // the level tells silence from sound. The reported -120.0 dB lies below the threshold of
    // -119.5, hence "none" in place of a time.
    run.recorders.setSource(QByteArray(3200 * 2, '\0'));
    const QStringList lines = run.start();
    ASSERT_EQ(lines.size(), 7);
    // With no warm-up requested there is one warm-up line at position 2, so the captures are at 3,
    // 4 and 5.
    for (int i = 3; i < 6; ++i) {
        EXPECT_TRUE(lines.at(i).contains(QStringLiteral(" firstSignalMeterMs=none bytes=6444 averagePowerDb=-120.0 ")))
            << lines.at(i).toStdString();
    }
}

TEST(AudioStartupBenchmark, AFailedStepWritesOneLineAndTheNextCaptureFollows)
{
    // Each row arms exactly one failure in the factory. Whichever step needs a recorder first
    // meets it: the first capture when no warm-up is requested, else the warm-up. The recorders
    // after it work again, which shows that one failure does not end the run.
    const struct {
        const char* name;
        QString warmup;
        std::function<void(SimulatedAudioRecorderFactory&)> fail;
        QStringList expected;
    } cases[] = {
        {"a capture's recorder cannot be made", {},
         [](SimulatedAudioRecorderFactory& f) { f.failNextCreations(1, QStringLiteral("no such device")); },
         {QStringLiteral("audioStartupBenchmark pass=firstCapture failed=no such device totalMs=T")}},
        {"a capture's recorder cannot be prepared", {}, [](SimulatedAudioRecorderFactory& f) { f.refuseNextPreparations(1); },
         {QStringLiteral("audioStartupBenchmark pass=firstCapture failedPhase=prepare totalMs=T")}},
        {"a capture's record call is refused", {}, [](SimulatedAudioRecorderFactory& f) { f.refuseNextRecords(1); },
         {QStringLiteral("audioStartupBenchmark pass=firstCapture failedPhase=record totalMs=T")}},
        {"the warm-up's recorder cannot be made", QStringLiteral("recorder-prepare"),
         [](SimulatedAudioRecorderFactory& f) { f.failNextCreations(1, QStringLiteral("busy")); },
         {QStringLiteral("audioStartupBenchmark warmup mode=recorder-prepare failed=busy"),
          QStringLiteral("audioStartupBenchmark warmupComplete mode=recorder-prepare elapsedMs=N")}},
        {"the warm-up's recorder cannot be prepared", QStringLiteral("microphone-recorder"),
         [](SimulatedAudioRecorderFactory& f) { f.refuseNextPreparations(1); },
         {QStringLiteral("audioStartupBenchmark warmup mode=microphone-recorder prepared=false recordAccepted=false "
                         "sampledBytes=0 uploaded=false tempFileDeleted=true"),
          QStringLiteral("audioStartupBenchmark warmupComplete mode=microphone-recorder elapsedMs=N")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BenchmarkRun run;
        // Must come before start(), which runs the whole benchmark and returns only when it is
        // done.
        c.fail(run.recorders);
        // An empty warm-up passes no warm-up argument at all, which means mode none.
        const QStringList lines = run.start(c.warmup.isEmpty() ? QStringList {} : QStringList {QStringLiteral("--audio-startup-warmup=") + c.warmup});
        const bool warmupFails = !c.warmup.isEmpty();
        // A failure replaces a line and does not remove one: 6 fixed lines plus two for a recorder
        // warm-up, or plus the one line of mode none.
        ASSERT_EQ(lines.size(), warmupFails ? 8 : 7) << run.output.constData();
        // A failed warm-up stands in place of the warm-up line; a failed capture follows it.
        const int at = warmupFails ? 2 : 3;
        for (int i = 0; i < c.expected.size(); ++i) {
            // In a failed capture's line the total stands at the end, so the expression is
            // anchored there. A warm-up line has no total and passes unchanged.
            const QString line = QString(lines.at(at + i)).replace(QRegularExpression(QStringLiteral(" totalMs=\\d+\\.\\d+$")),
                                                                  QStringLiteral(" totalMs=T"));
            expectLine(line, c.expected.at(i));
        }
        // The captures after the failure run through.
        for (int i = at + int(c.expected.size()); i < lines.size() - 1; ++i)
            EXPECT_TRUE(lines.at(i).contains(QStringLiteral(" createMs="))) << lines.at(i).toStdString();
        EXPECT_TRUE(lines.last().startsWith(QStringLiteral("audioStartupBenchmark completed ")));
        // The log alone remains, so a failed step leaves no recording behind either.
        EXPECT_EQ(QDir(run.folder).entryList(QDir::Files).size(), 1);
    }
}

TEST(AudioStartupBenchmark, WithoutTheMicrophoneItOnlySaysSoAndEnds)
{
    BenchmarkRun run;
    // The benchmark shares this permission object, so the status set here is what it sees. A
    // warm-up that records is requested on purpose: it must not start either.
    run.permission->setStatus(MicrophoneAuthorization::denied);
    const QStringList lines = run.start({QStringLiteral("--audio-startup-warmup=microphone-recorder")});
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines.at(0).startsWith(QStringLiteral("audioStartupBenchmark report=")));
    EXPECT_EQ(lines.at(1), QStringLiteral("audioStartupBenchmark skipped reason=microphone_not_authorized"));
    // No recorder was even created, so the check of the permission comes before the warm-up and
    // the captures.
    EXPECT_EQ(run.recorders.creations(), 0);
    // Ending early still asks for the end of the program; otherwise the process would stay
    // running.
    EXPECT_EQ(run.terminations, 1);
    EXPECT_EQ(TempDataRoot::readFile(run.logPath), run.output);
}

TEST(AudioStartupBenchmark, WithoutADefaultInputTheDeviceIsUnknownAndTheCapturesRun)
{
    BenchmarkRun run;
    // The missing device changes only the started line: name and ID both read "unknown", and three
    // recorders are still made for the captures.
    run.device.reset();
    const QStringList lines = run.start();
    ASSERT_EQ(lines.size(), 7);
    EXPECT_EQ(lines.at(1), QStringLiteral("audioStartupBenchmark started input=unknown inputID=unknown warmup=none captureMs=350"));
    EXPECT_EQ(run.recorders.creations(), 3);
}

TEST(AudioStartupBenchmark, AnUnwritableLogLeavesStandardOutput)
{
    BenchmarkRun run;
    // A file where the folder should be: nothing can be written there.
    ASSERT_TRUE(QDir().mkpath(run.root.filePath(QStringLiteral("runtime"))));
    // Opening for writing creates an empty file with the folder's name, so no directory can be
    // made at that path.
    QFile blocker(run.folder);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const QStringList lines = run.start();
    // The same seven lines as with a writable log, so standard output does not depend on the file.
    ASSERT_EQ(lines.size(), 7);
    EXPECT_TRUE(lines.at(2).startsWith(QStringLiteral("audioStartupBenchmark warmup mode=none")));
    // The path is still reported by logPath(), but nothing exists there.
    EXPECT_FALSE(QFileInfo(run.logPath).exists());
    EXPECT_EQ(run.terminations, 1);
}

} // namespace
