#include "platform/linux/LinuxStackSampler.h"

#include "platform/PrivateFiles.h"

#include <QFileInfo>
#include <QProcess>
#include <QThread>

#include <sys/prctl.h>

#include <algorithm>
#include <thread>

namespace {

struct Snapshot {
    int status = -1;
    QByteArray output;
};

// Runs the tool on `pid`. Where the kernel lets a process be traced only by its
// ancestors (Yama), the child is named as our tracer before it attaches: it waits on
// its standard input until then and keeps its process id across the exec.
Snapshot takeSnapshot(const QString& tool, qint64 pid)
{
    QProcess process;
    process.setProgram(QStringLiteral("/bin/sh"));
    process.setArguments({QStringLiteral("-c"), QStringLiteral(R"(read -r go && exec "$0" "$@")"), tool,
                          QStringLiteral("-p"), QString::number(pid)});
    process.setStandardErrorFile(QProcess::nullDevice());
    process.start();
    if (!process.waitForStarted(int(LinuxStackSampler::snapshotDeadline.count())))
        return {};
    ::prctl(PR_SET_PTRACER, static_cast<unsigned long>(process.processId()), 0, 0, 0);
    process.write("go\n");
    process.closeWriteChannel();
    Snapshot snapshot;
    if (process.waitForFinished(int(LinuxStackSampler::snapshotDeadline.count()))
        && process.exitStatus() == QProcess::NormalExit) {
        snapshot.status = process.exitCode();
    } else {
        process.kill();
        process.waitForFinished(1000);
    }
    ::prctl(PR_SET_PTRACER, 0UL, 0, 0, 0);
    snapshot.output = process.readAllStandardOutput();
    return snapshot;
}

} // namespace

LinuxStackSampler::LinuxStackSampler(QString tool)
    : m_tool(std::move(tool))
{
}

bool LinuxStackSampler::start(qint64 pid, std::chrono::milliseconds duration, std::chrono::milliseconds interval,
                              const QString& outputPath, Completion completion, QString* error)
{
    if (!QFileInfo(m_tool).isExecutable()) {
        if (error)
            *error = QStringLiteral("sampler not found: ") + m_tool;
        return false;
    }
    const auto spacing = std::max(interval, minimumSpacing);
    const int count = int(std::max<qint64>(1, duration / spacing));
    QThread* worker = QThread::create([tool = m_tool, pid, spacing, count, outputPath, completion = std::move(completion)] {
        QByteArray report;
        int status = 0;
        const QByteArray mainThreadHeader = "TID " + QByteArray::number(pid) + ':';
        for (int i = 0; i < count; ++i) {
            if (i > 0)
                std::this_thread::sleep_for(spacing);
            const Snapshot snapshot = takeSnapshot(tool, pid);
            report += snapshot.output;
            // Exit status 1 means some frames could not be unwound; the report is still usable.
            const bool usable = (snapshot.status == 0 || snapshot.status == 1)
                && snapshot.output.contains(mainThreadHeader);
            if (!usable && status == 0)
                status = snapshot.status < 0 || snapshot.status > 1 ? snapshot.status : 2;
        }
        if (!PrivateFiles::writeAtomically(outputPath, report) && status == 0)
            status = -1;
        completion(status);
    });
    worker->setObjectName(QStringLiteral("Orvane.StackSampler"));
    QObject::connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    worker->start();
    return true;
}
