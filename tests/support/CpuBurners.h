#pragma once

#include <QProcess>
#include <QString>
#include <QThread>

#include <chrono>
#include <memory>
#include <vector>

// A busy machine: one `orvane_cpu_burner` per core, at the caller's priority, each ending by
// itself after `limit` if it is not stopped before.
class CpuBurners {
public:
    CpuBurners(const QString& program, std::chrono::seconds limit)
    {
        for (int core = 0; core < QThread::idealThreadCount(); ++core) {
            auto process = std::make_unique<QProcess>();
            process->start(program, {QString::number(limit.count())});
            m_processes.push_back(std::move(process));
        }
    }
    ~CpuBurners()
    {
        for (const auto& process : m_processes) {
            process->kill();
            process->waitForFinished(5000);
        }
    }
    CpuBurners(const CpuBurners&) = delete;
    CpuBurners& operator=(const CpuBurners&) = delete;

    bool running() const
    {
        for (const auto& process : m_processes) {
            if (process->state() != QProcess::Running && !process->waitForStarted(5000))
                return false;
        }
        return true;
    }
    int count() const { return int(m_processes.size()); }

private:
    std::vector<std::unique_ptr<QProcess>> m_processes;
};
