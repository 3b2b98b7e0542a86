// A small program that the stall tests run as a real child process.
//   stall <folder>: watches itself with the real sampler, blocks its main thread for
//                   5 s, waits for the stall sample and exits 0 once it is written.
//   idle <file>:    samples itself while its event loop waits, into <file>; exits with
//                   the sampler's status.
#include "diagnostics/AppResponsivenessMonitor.h"
#include "diagnostics/DiagnosticLogging.h"
#include "platform/linux/LinuxStackSampler.h"
#include "platform/simulated/SimulatedProcessRelauncher.h"
#include "platform/simulated/SimulatedUserDefaults.h"

#include <QDir>
#include <QGuiApplication>
#include <QTimer>

#include <chrono>
#include <thread>

// Not static and not inlined, so its name shows in the sample.
__attribute__((noinline)) void blockMainThread(std::chrono::milliseconds duration)
{
    std::this_thread::sleep_for(duration);
    asm volatile("" ::: "memory");
}

namespace {

int runStall(const QString& folder)
{
    DiagnosticLogging::setEnabled(true);
    DebugLog log(folder);
    AppResponsivenessMonitor::Environment environment;
    environment.clock = std::shared_ptr<Clock>(&Clock::system(), [](Clock*) {});
    environment.sampler = std::make_shared<LinuxStackSampler>();
    environment.relauncher = std::make_shared<SimulatedProcessRelauncher>();
    environment.defaults = std::make_shared<SimulatedUserDefaults>();
    environment.sampleFolder = folder + QStringLiteral("/Diagnostics");
    environment.debugLog = &log;
    environment.pid = QCoreApplication::applicationPid();
    environment.programPath = QCoreApplication::applicationFilePath();
    environment.arguments = QCoreApplication::arguments();
    AppResponsivenessMonitor monitor(environment);
    monitor.start();

    // Just before the second tick, so the 4 s sample lands well inside the block.
    QTimer::singleShot(1900, [] { blockMainThread(std::chrono::milliseconds(5000)); });
    const QDir samples(environment.sampleFolder);
    QTimer poll;
    poll.callOnTimeout([&] {
        if (!samples.entryList({QStringLiteral("main-thread-stall-*.txt")}, QDir::Files).isEmpty()) {
            // The sampler writes the file last; give its completion time to reach the log.
            QTimer::singleShot(300, [] { QCoreApplication::exit(0); });
            poll.stop();
        }
    });
    poll.start(100);
    QTimer::singleShot(25000, [] { QCoreApplication::exit(3); });
    const int code = QCoreApplication::exec();
    monitor.stop();
    log.flush();
    return code;
}

int runIdle(const QString& file)
{
    LinuxStackSampler sampler;
    QTimer::singleShot(300, [&] {
        QString error;
        const bool started = sampler.start(QCoreApplication::applicationPid(), std::chrono::milliseconds(0),
                                           std::chrono::milliseconds(10), file, [](int status) {
                                               QMetaObject::invokeMethod(
                                                   QCoreApplication::instance(), [status] { QCoreApplication::exit(status); },
                                                   Qt::QueuedConnection);
                                           },
                                           &error);
        if (!started) {
            qWarning("%s", qPrintable(error));
            QCoreApplication::exit(4);
        }
    });
    QTimer::singleShot(20000, [] { QCoreApplication::exit(3); });
    return QCoreApplication::exec();
}

} // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() == 3 && arguments.at(1) == QLatin1String("stall"))
        return runStall(arguments.at(2));
    if (arguments.size() == 3 && arguments.at(1) == QLatin1String("idle"))
        return runIdle(arguments.at(2));
    return 2;
}
