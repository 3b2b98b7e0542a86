/*
 * Rates a process's wake-ups from the context switch counts the kernel keeps for its threads. One
 * reading is taken before the caller's wait and one after it, and the growth between them is
 * divided by the seconds. The two readings are matched only by the "tid name" key.
 */
#pragma once

#include <QDir>
#include <QFile>
#include <QHash>
#include <QString>

#include <algorithm>
#include <utility>
#include <vector>

// Context switches of each thread ("tid name"), from /proc.
inline QHash<QString, qint64> switchesByThread(qint64 pid)
{
    QHash<QString, qint64> counted;
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile status(tasks.filePath(task) + QStringLiteral("/status"));
        QFile name(tasks.filePath(task) + QStringLiteral("/comm"));
        // A thread may end between the listing and these opens; it is left out and the others
        // still count.
        if (!status.open(QIODevice::ReadOnly) || !name.open(QIODevice::ReadOnly))
            continue;
        qint64 count = 0;
        for (const QByteArray& line : status.readAll().split('\n')) {
            // Matches both the voluntary and the nonvoluntary line, so 120 and 5 give 125.
            if (line.contains("ctxt_switches:"))
                count += line.mid(line.indexOf(':') + 1).trimmed().toLongLong();
        }
        counted.insert(task + QLatin1Char(' ') + QString::fromUtf8(name.readAll().trimmed()), count);
    }
    return counted;
}

// Wake-ups per second of process `pid` over `seconds` of `wait`, summed over its threads;
// `busiest` gets the three threads that woke most, with their rates.
template <typename Wait>
double wakeupsPerSecond(qint64 pid, int seconds, Wait wait, QString* busiest)
{
    const QHash<QString, qint64> before = switchesByThread(pid);
    // `wait` gets milliseconds, while `seconds` is the divisor below and must not be 0: 250 more
    // switches over 10 s are 25/s.
    wait(seconds * 1000);
    const QHash<QString, qint64> after = switchesByThread(pid);
    qint64 total = 0;
    std::vector<std::pair<qint64, QString>> woken;
    for (auto thread = after.cbegin(); thread != after.cend(); ++thread) {
        // A thread started during the wait has no earlier count, so it is measured from 0; one
        // that ended adds nothing.
        const qint64 woke = thread.value() - before.value(thread.key());
        total += woke;
        woken.emplace_back(woke, thread.key());
    }
    std::sort(woken.rbegin(), woken.rend());
    busiest->clear();
    for (std::size_t index = 0; index < std::min<std::size_t>(woken.size(), 3); ++index)
        *busiest += (index ? QStringLiteral(", ") : QString()) + woken[index].second + QStringLiteral(" %1/s").arg(double(woken[index].first) / seconds);
    return double(total) / seconds;
}
