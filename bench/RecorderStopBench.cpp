// The recorder's stop on a busy disk: a private sound server's monitor is recorded for
// 0.3 s into a folder on disk (next to the working directory, not a memory file system)
// while another thread keeps writing and syncing 8 MiB files to that disk. The stop's
// time on the calling thread, p50/p95 in ms. Target: a few milliseconds whatever the disk
// does (the file is synced off the caller's thread).
#include "platform/linux/audio/PulseAudioRecorder.h"
#include "support/PulseAudioTestServer.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>

#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "BenchWaiting.h"

namespace {

QString folder;

// Writes and syncs 8 MiB at a time until told to stop.
class BusyDisk {
public:
    explicit BusyDisk(const QString& path)
        : m_thread([this, path] {
            const std::vector<char> block(1 << 20, 'x');
            while (!m_stop) {
                const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
                if (fd < 0)
                    return;
                for (int i = 0; i < 8 && !m_stop; ++i)
                    [[maybe_unused]] const ssize_t written = ::write(fd, block.data(), block.size());
                ::fsync(fd);
                ::close(fd);
            }
        })
    {
    }
    ~BusyDisk()
    {
        m_stop = true;
        m_thread.join();
    }

private:
    std::atomic<bool> m_stop {false};
    std::thread m_thread;
};

void BM_RecorderStop(benchmark::State& state)
{
    BusyDisk disk(folder + QStringLiteral("/busy.bin"));
    PulseAudioRecorderFactory factory;
    std::vector<double> stops;
    int round = 0;
    for (auto _ : state) {
        const QString path = folder + QStringLiteral("/take-%1.wav").arg(round++);
        auto recorder = factory.makeRecorder(path, AudioRecordingFormat {});
        if (!recorder->record(30)) {
            state.SkipWithError("no recording");
            return;
        }
        QThread::msleep(300);
        QElapsedTimer timer;
        timer.start();
        recorder->stop();
        stops.push_back(double(timer.nsecsElapsed()) / 1e6);
        recorder->deleteRecording();
    }
    state.counters["stop_p50_ms"] = percentile(stops, 0.5);
    state.counters["stop_p95_ms"] = percentile(stops, 0.95);
}

BENCHMARK(BM_RecorderStop)->Iterations(20)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir root(QDir::currentPath() + QStringLiteral("/recorder-stop-XXXXXX"));
    if (!root.isValid()) {
        std::fprintf(stderr, "no folder on disk\n");
        return 1;
    }
    QFile::setPermissions(root.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    folder = root.path();
    PulseAudioTestServer server(root.path());
    QString error;
    if (!server.start(&error)) {
        std::fprintf(stderr, "no sound server: %s\n", qPrintable(error));
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
