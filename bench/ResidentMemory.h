#pragma once

// A process's resident memory as the kernel counts it: the totals of /proc/<pid>/smaps_rollup
// and, from /proc/<pid>/smaps, the resident kilobytes of each mapped file (libraries by their
// name), of the anonymous memory and of shared-memory buffers (memfd, /dev/shm), largest first.

#include <QFile>
#include <QHash>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <utility>
#include <vector>

struct ResidentMemory {
    qint64 rssKb = 0;
    qint64 pssKb = 0;
    qint64 anonymousKb = 0;
    // Resident pages of files and buffers (libraries, fonts, memfd and shm buffers).
    qint64 fileKb = 0;
    // Resident pages of memfd, /dev/shm and SysV segments: window buffers and the like.
    qint64 sharedBuffersKb = 0;
    std::vector<std::pair<QString, qint64>> mappings;

    // "name 12.3" entries of the `count` largest mappings, in MB.
    QString largest(std::size_t count) const
    {
        QStringList parts;
        for (std::size_t index = 0; index < std::min(count, mappings.size()); ++index)
            parts.append(QStringLiteral("%1 %2").arg(mappings[index].first).arg(double(mappings[index].second) / 1024.0, 0, 'f', 1));
        return parts.join(QStringLiteral(", "));
    }
};

namespace resident_memory_detail {

inline qint64 kilobytes(const QByteArray& line)
{
    const QList<QByteArray> fields = line.simplified().split(' ');
    return fields.size() >= 2 ? fields.at(1).toLongLong() : 0;
}

// The name a mapping is summed under: a file's base name, the heap, anonymous memory.
inline QString group(const QByteArray& path)
{
    if (path.isEmpty())
        return QStringLiteral("[anon]");
    if (path.startsWith('['))
        return QString::fromUtf8(path.startsWith("[anon:") ? QByteArray("[anon]") : path);
    const QString name = QString::fromUtf8(path);
    if (name.startsWith(QLatin1String("/memfd:")))
        return QStringLiteral("memfd:") + name.mid(7).section(QLatin1Char(' '), 0, 0);
    if (name.startsWith(QLatin1String("/dev/shm/")) || name.startsWith(QLatin1String("/SYSV")))
        return QStringLiteral("shm");
    return name.section(QLatin1Char('/'), -1).section(QLatin1Char(' '), 0, 0);
}

inline bool isSharedBuffer(const QString& group)
{
    return group.startsWith(QLatin1String("memfd:")) || group == QLatin1String("shm");
}

} // namespace resident_memory_detail

inline ResidentMemory residentMemory(qint64 pid)
{
    using namespace resident_memory_detail;
    ResidentMemory memory;
    QFile rollup(QStringLiteral("/proc/%1/smaps_rollup").arg(pid));
    if (!rollup.open(QIODevice::ReadOnly))
        return memory;
    for (const QByteArray& line : rollup.readAll().split('\n')) {
        if (line.startsWith("Rss:"))
            memory.rssKb = kilobytes(line);
        else if (line.startsWith("Pss:"))
            memory.pssKb = kilobytes(line);
        else if (line.startsWith("Anonymous:"))
            memory.anonymousKb = kilobytes(line);
    }
    QFile smaps(QStringLiteral("/proc/%1/smaps").arg(pid));
    if (!smaps.open(QIODevice::ReadOnly))
        return memory;
    QHash<QString, qint64> byGroup;
    QString current;
    for (const QByteArray& line : smaps.readAll().split('\n')) {
        if (line.isEmpty())
            continue;
        // A mapping's header, "start-end perms offset dev inode [path]", starts with a
        // lower-case hex address; its fields ("Rss:  12 kB") with a capital.
        if ((line[0] >= '0' && line[0] <= '9') || (line[0] >= 'a' && line[0] <= 'f')) {
            const QList<QByteArray> fields = line.simplified().split(' ');
            if (fields.size() < 5)
                continue;
            current = group(fields.size() > 5 ? fields.mid(5).join(' ') : QByteArray());
            continue;
        }
        if (line.startsWith("Rss:")) {
            const qint64 kb = kilobytes(line);
            byGroup[current] += kb;
            if (current.startsWith(QLatin1Char('[')))
                continue;
            memory.fileKb += kb;
            if (isSharedBuffer(current))
                memory.sharedBuffersKb += kb;
        }
    }
    for (auto it = byGroup.cbegin(); it != byGroup.cend(); ++it) {
        if (it.value() > 0)
            memory.mappings.emplace_back(it.key(), it.value());
    }
    std::sort(memory.mappings.begin(), memory.mappings.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    return memory;
}
