// orvane-harness: runs the program's developer harnesses on a private desktop.
//
//   orvane-harness [--program PATH] [--results DIR] voice CASES.json
//   orvane-harness [--program PATH] [--results DIR] screen [SCENARIO...]
//   orvane-harness [--program PATH] audio [WARM-UP]
//
// Exit status: 0 when every case or scenario ended as expected, 1 when one did not or the
// run could not be made, 2 on a usage error; the audio run passes on the program's own.

#include "HarnessDesktop.h"
#include "VoiceCases.h"
#include "harness/RegressionScenario.h"
#include "platform/PrivateFiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTextStream>

#include <sys/stat.h>

using namespace std::chrono_literals;

namespace {

// An unreadable or invalid cases file and an unknown scenario name end with this status too, as
// both are found before a desktop is started.
constexpr int usageError = 2;

// Every scenario in its own launch; a missing report, or one that did not pass, fails.
bool runScreenScenarios(const HarnessDesktop& desktop, const QString& program, const QStringList& names,
                        const QString& resultsFolder, QTextStream& out)
{
    // Without --results the reports go under the desktop's scratch folder. The output path below
    // adds the scenario's name, which keeps the reports of different scenarios apart.
    const QString folder = resultsFolder.isEmpty() ? desktop.scratch() + QStringLiteral("/screen") : resultsFolder;
    if (!PrivateFiles::ensureFolder(folder)) {
        out << "error: cannot make the results folder " << folder << Qt::endl;
        return false;
    }
    bool allPassed = true;
    for (const QString& name : names) {
        const QString output = folder + QStringLiteral("/") + name;
        // The result is dereferenced on the next line without a test, so callers must pass names
        // that fromString accepts. main takes them from toString or checks them with fromString
        // first.
        const auto scenario = RegressionScenarios::fromString(name);
        // The deadline grows with the scenario: its capture time plus 180 seconds for the rest of
        // the launch. A capture of 10000 ms may therefore take 190 s.
        const std::chrono::milliseconds deadline = std::chrono::milliseconds(RegressionScenarios::captureDurationMs(*scenario)) + 180s;
        // A --results folder can still hold the report of an earlier run. Left in place, it would
        // be read below as the result of this launch if the program ended before writing its own.
        QFile::remove(output + QStringLiteral("/report.json"));
        const int status = HarnessDesktop::runIn(desktop.programEnvironment(), program,
            {QStringLiteral("--screen-capture-regression"), QStringLiteral("--screen-capture-regression-scenario"), name,
             QStringLiteral("--screen-capture-regression-output"), output},
            deadline);
        QFile file(output + QStringLiteral("/report.json"));
        // A file that cannot be opened, text that is not JSON and JSON that is not an object all
        // give an empty object, so the one test below covers them.
        const QJsonObject report = file.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(file.readAll()).object() : QJsonObject();
        if (report.isEmpty()) {
            out << "scenario=" << name << " error: no report.json (exit " << status << ")" << Qt::endl;
            // The loop goes on after a failure, so one broken scenario does not hide the results
            // of those after it.
            allPassed = false;
            continue;
        }
        const QString result = report.value(QLatin1String("status")).toString();
        out << "scenario=" << name << " status=" << result << " frames=" << report.value(QLatin1String("frameCount")).toInt()
            << " selectedFrames=" << report.value(QLatin1String("selectedFrameCount")).toInt();
        if (const QString error = report.value(QLatin1String("error")).toString(); !error.isEmpty())
            out << " error=" << error;
        out << Qt::endl;
        // The report's status decides, not the exit status, which is printed just when there is no
        // report. Once false, allPassed stays false.
        allPassed = allPassed && result == QLatin1String("passed");
    }
    return allPassed;
}

int usage(QTextStream& err)
{
    err << "usage: orvane-harness [--program PATH] [--results DIR] voice CASES.json\n"
           "       orvane-harness [--program PATH] [--results DIR] screen [SCENARIO...]\n"
           "       orvane-harness [--program PATH] audio [WARM-UP]"
        << Qt::endl;
    return usageError;
}

} // namespace

int main(int argc, char** argv)
{
    ::umask(077);
    // The driver reaches only the servers of its own desktop.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "PULSE_SERVER", "AT_SPI_BUS_ADDRESS",
                             "DBUS_STARTER_ADDRESS", "DBUS_STARTER_BUS_TYPE"})
        qunsetenv(name);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QCoreApplication application(argc, argv);
    HarnessInterruption::install();
    QTextStream out(stdout);
    QTextStream err(stderr);

    QStringList arguments = application.arguments().mid(1);
    QString program = QStringLiteral(ORVANE_EXECUTABLE);
    QString resultsFolder;
    // Options are read before the command, in either order, and a repeated one takes the last
    // value. The size test leaves a flag without a value in the list: "--program" alone becomes
    // the command below and ends in the usage text.
    while (arguments.size() >= 2 && (arguments.first() == QLatin1String("--program") || arguments.first() == QLatin1String("--results"))) {
        const QString flag = arguments.takeFirst();
        (flag == QLatin1String("--program") ? program : resultsFolder) = QFileInfo(arguments.takeFirst()).absoluteFilePath();
    }
    if (arguments.isEmpty())
        return usage(err);
    const QString command = arguments.takeFirst();

    // These two also choose the run once the desktop is up: cases set means voice, a non-empty
    // scenario list means screen, and neither means audio.
    std::optional<QList<VoiceCase>> cases;
    QStringList scenarios;
    if (command == QLatin1String("voice")) {
        if (arguments.size() != 1)
            return usage(err);
        QFile file(arguments.first());
        if (!file.open(QIODevice::ReadOnly)) {
            err << "cannot read " << arguments.first() << Qt::endl;
            return usageError;
        }
        QString error;
        cases = VoiceCase::parse(file.readAll(), QFileInfo(file).absolutePath(), &error);
        if (!cases) {
            err << error << Qt::endl;
            return usageError;
        }
    } else if (command == QLatin1String("screen")) {
        // The full list is built first because it serves twice: as the default when no scenario is
        // named, and as the known names in the error message.
        for (const RegressionScenario scenario : RegressionScenarios::all())
            scenarios.append(RegressionScenarios::toString(scenario));
        for (const QString& name : arguments) {
            if (!RegressionScenarios::fromString(name)) {
                err << "unknown scenario " << name << "; known: " << scenarios.join(QStringLiteral(" ")) << Qt::endl;
                return usageError;
            }
        }
        if (!arguments.isEmpty())
            scenarios = arguments;
    } else if (command != QLatin1String("audio") || arguments.size() > 1) {
        return usage(err);
    }

    HarnessDesktop desktop;
    QString error;
    if (!desktop.start(&error)) {
        err << "the private desktop did not start: " << error << Qt::endl;
        return 1;
    }
    bool passed = false;
    if (cases) {
        // The voice run is the one that needs an account, so signing in happens here and not for
        // the screen or audio runs.
        if (!desktop.signIn(program, &error)) {
            err << error << Qt::endl;
            return 1;
        }
        passed = runVoiceCases(desktop, program, *cases, resultsFolder, out);
    } else if (!scenarios.isEmpty()) {
        passed = runScreenScenarios(desktop, program, scenarios, resultsFolder, out);
    } else {
        QStringList flags {QStringLiteral("--measure-audio-startup")};
        if (!arguments.isEmpty())
            flags.append(QStringLiteral("--audio-startup-warmup=") + arguments.first());
        QByteArray output;
        const int status = HarnessDesktop::runIn(desktop.programEnvironment(), program, flags, 120s, &output);
        out << QString::fromUtf8(output);
        out.flush();
        // An interruption overrides the program's status, so a run that was cut short cannot end
        // as a 0.
        return HarnessInterruption::requested() ? 1 : status;
    }
    if (HarnessInterruption::requested())
        err << "interrupted" << Qt::endl;
    return passed ? 0 : 1;
}
