/*
 * Ties helper processes to the life of the test and clears up a whole desktop session.
 * SessionProcessGroup::start() launches a shell guard that leads a new process group and waits on
 * a pipe; join() puts further processes into that group. end() signals what members() finds,
 * unmounts file systems under the folder and only then tells the guard it is done, so if the test
 * dies earlier, the closed pipe makes the guard do the cleanup. Process facts come from /proc,
 * read anew for each query.
 */
#include "support/TestProcesses.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QSet>
#include <QStandardPaths>
#include <QThread>

#include <dirent.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>

namespace {

struct ProcessStatus {
    char state = '?';
    qint64 parent = 0;
    qint64 group = 0;
    // Clock ticks from boot to the start of the process. Together with the pid it names one
    // process, even after the pid is used again.
    quint64 startTime = 0;
};

QByteArray readProcFile(qint64 pid, const char* name)
{
    QFile file(QStringLiteral("/proc/%1/%2").arg(pid).arg(QLatin1String(name)));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

std::optional<ProcessStatus> status(qint64 pid)
{
    const QByteArray stat = readProcFile(pid, "stat");
    // "pid (name) state parent group ...": the name may hold spaces and parentheses.
    const qsizetype nameEnd = stat.lastIndexOf(')');
    if (nameEnd < 0)
        return std::nullopt;
    // The fields here start at the third of the stat line, the state, so the start time, the 22nd,
    // is at index 19. From "42 (a) b) S 1 40 ..." come state S, parent 1 and group 40.
    const QList<QByteArray> fields = stat.mid(nameEnd + 2).split(' ');
    if (fields.size() < 20 || fields.at(0).isEmpty())
        return std::nullopt;
    return ProcessStatus {fields.at(0).at(0), fields.at(1).toLongLong(), fields.at(2).toLongLong(), fields.at(19).toULongLong()};
}

QList<qint64> allProcesses()
{
    QList<qint64> pids;
    DIR* proc = ::opendir("/proc");
    if (!proc)
        return pids;
    while (const dirent* entry = ::readdir(proc)) {
        bool number = false;
        // Entries such as "self" or "meminfo" do not parse as numbers and are left out.
        const qint64 pid = QByteArray(entry->d_name).toLongLong(&number);
        if (number)
            pids.append(pid);
    }
    ::closedir(proc);
    return pids;
}

// Mount points in /proc/self/mountinfo write a space, tab, newline and backslash as octal.
QString unescapeMountPoint(const QByteArray& field)
{
    QByteArray path;
    for (qsizetype i = 0; i < field.size(); ++i) {
        // "/a\040b" becomes "/a b": octal 040 is 32, a space. A backslash without three octal
        // digits after it is kept as it stands.
        if (field.at(i) == '\\' && i + 3 < field.size()) {
            bool ok = false;
            const int code = field.mid(i + 1, 3).toInt(&ok, 8);
            if (ok) {
                path.append(char(code));
                i += 3;
                continue;
            }
        }
        path.append(field.at(i));
    }
    return QFile::decodeName(path);
}

// The guard: it waits on our pipe. "done" means the test ended its desktop itself; an end of
// input without it means the test process is gone, and then the guard ends the group's
// processes and those carrying the marker ($2), unmounts what is mounted under the folder ($1)
// and removes it.
constexpr const char* guardScript = R"SH(trap '' HUP INT TERM
IFS= read -r word
[ "$word" = done ] && exit 0
members() {
  ps -A -o pid= -o pgid= | awk -v g=$$ '$2 == g && $1 != g {print $1}'
  grep -lzxF -e "$2" /proc/[0-9]*/environ 2>/dev/null | awk -F/ -v g=$$ '$3 != g {print $3}'
}
for signal in TERM KILL; do
  for pid in $(members "$@"); do kill -s "$signal" "$pid" 2>/dev/null; kill -s CONT "$pid" 2>/dev/null; done
  sleep 1
done
awk -v r="$1/" 'index($5, r) == 1 {print $5}' /proc/self/mountinfo | sort -r | while IFS= read -r point; do
  fusermount3 -uz "$point" 2>/dev/null || fusermount -uz "$point" 2>/dev/null || umount -l "$point" 2>/dev/null
done
rm -rf "$1"
)SH";

} // namespace

namespace TestProcesses {

void endWithTest(QProcess& process)
{
    // Read before the fork, so the child can tell whether it has been given a new parent. The
    // death signal follows the thread that started the process: if that thread ends, the process
    // gets its SIGTERM although the test goes on.
    const pid_t parent = ::getpid();
    process.setChildProcessModifier([parent] {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        // The test may have gone between the fork and the line above.
        if (::getppid() != parent)
            ::_exit(127);
    });
}

std::optional<Identity> identify(qint64 pid)
{
    const std::optional<ProcessStatus> found = status(pid);
    if (!found)
        return std::nullopt;
    return Identity {pid, found->startTime};
}

bool isRunning(const Identity& process)
{
    const std::optional<ProcessStatus> found = status(process.pid);
    // A zombie still has its /proc entry and start time, but it has ended and only waits to be
    // reaped.
    return found && found->startTime == process.startTime && found->state != 'Z' && found->state != 'X';
}

} // namespace TestProcesses

SessionProcessGroup::~SessionProcessGroup()
{
    end();
}

bool SessionProcessGroup::start(const QString& folder, const QString& marker, QString* error)
{
    m_folder = folder;
    m_marker = marker.toLocal8Bit();
    m_guard = std::make_unique<QProcess>();
    m_guard->setStandardOutputFile(QProcess::nullDevice());
    m_guard->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // The guard becomes leader of a new group, so the group's id equals its pid, and signals sent
    // to the test's own group do not reach it.
    m_guard->setChildProcessModifier([] { ::setpgid(0, 0); });
    m_guard->start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QString::fromLatin1(guardScript),
                                               QStringLiteral("orvane-session-guard"), folder, marker});
    if (!m_guard->waitForStarted(5000)) {
        *error = QStringLiteral("the session's guard did not start: ") + m_guard->errorString();
        m_guard.reset();
        return false;
    }
    // The started state means the child has passed its modifier and run the shell, so the group
    // exists before join() can use it.
    m_group = m_guard->processId();
    return true;
}

// Must be called before the process is started. A QProcess holds one child modifier, so this and
// TestProcesses::endWithTest() replace each other on the same process.
void SessionProcessGroup::join(QProcess& process) const
{
    if (!m_group)
        return;
    const pid_t group = pid_t(m_group);
    process.setChildProcessModifier([group] { ::setpgid(0, group); });
}

qint64 SessionProcessGroup::guardProcessId() const
{
    return m_group;
}

QList<qint64> SessionProcessGroup::members() const
{
    const qint64 self = ::getpid();
    // The zero bytes on both sides make it match a whole environment entry: "A=1" matches neither
    // "A=12" nor "BA=1". The first entry has no zero byte before it, so one is put in front of the
    // data below.
    const QByteArray entry = '\0' + m_marker + '\0';
    QList<qint64> found;
    for (const qint64 pid : allProcesses()) {
        if (pid == self || pid == m_group)
            continue;
        const std::optional<ProcessStatus> process = status(pid);
        // Our own children are the test's QProcess objects to end.
        if (!process || process->parent == self || process->state == 'Z' || process->state == 'X')
            continue;
        // The marker finds processes that left the group, for instance by starting a session of
        // their own, but inherited the environment.
        if (process->group == m_group || ('\0' + readProcFile(pid, "environ")).contains(entry))
            found.append(pid);
    }
    return found;
}

void SessionProcessGroup::unmountUnderFolder() const
{
    QFile mounts(QStringLiteral("/proc/self/mountinfo"));
    if (!mounts.open(QIODevice::ReadOnly))
        return;
    QStringList points;
    for (const QByteArray& line : mounts.readAll().split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() > 4) {
            const QString point = unescapeMountPoint(fields.at(4));
            // The slash keeps "/tmp/ab" from counting as inside "/tmp/a"; a mount on the folder
            // itself is not matched.
            if (point.startsWith(m_folder + QLatin1Char('/')))
                points.append(point);
        }
    }
    // Deepest first.
    std::sort(points.begin(), points.end(), std::greater<>());
    for (const QString& point : points) {
        // Unmounting directly needs privileges an ordinary user lacks, so FUSE mounts fall back to
        // their helper tool. Both ways detach lazily, so a busy mount does not hold things up.
        if (::umount2(QFile::encodeName(point).constData(), MNT_DETACH) == 0)
            continue;
        for (const char* tool : {"fusermount3", "fusermount"}) {
            const QString program = QStandardPaths::findExecutable(QString::fromLatin1(tool));
            if (program.isEmpty())
                continue;
            QProcess unmount;
            unmount.start(program, {QStringLiteral("-u"), QStringLiteral("-z"), point});
            if (!unmount.waitForFinished(5000)) {
                unmount.kill();
                unmount.waitForFinished(1000);
            }
            if (unmount.exitStatus() == QProcess::NormalExit && unmount.exitCode() == 0)
                break;
        }
    }
}

void SessionProcessGroup::end()
{
    // Makes a second call harmless, such as the destructor's after an explicit end().
    if (!m_guard)
        return;
    // The polite stop of the desktop came first; what is left gets TERM (the document portal
    // then unmounts its file system itself), KILL when it stays.
    QSet<qint64> signalled;
    for (const int signal : {SIGTERM, SIGKILL}) {
        // Survivors of the first round have to be signalled again, this time with KILL.
        signalled.clear();
        QDeadlineTimer deadline(signal == SIGTERM ? 3000 : 2000);
        QList<qint64> left = members();
        while (!left.isEmpty() && !deadline.hasExpired()) {
            for (const qint64 pid : left) {
                if (!signalled.contains(pid) && ::kill(pid_t(pid), signal) == 0) {
                    // A stopped process takes its TERM only once it goes on.
                    ::kill(pid_t(pid), SIGCONT);
                    signalled.insert(pid);
                }
            }
            QThread::msleep(20);
            // The list is read again in each pass, so processes forked meanwhile are signalled
            // too; each pid gets a signal once per round.
            left = members();
        }
        if (left.isEmpty())
            break;
    }
    unmountUnderFolder();
    // Sent last, so the guard stays responsible until everything is cleared. Its own pid also
    // keeps the group id from being reused while the group is signalled. On this word it exits
    // without removing the folder.
    m_guard->write("done\n");
    m_guard->closeWriteChannel();
    if (!m_guard->waitForFinished(3000)) {
        m_guard->kill();
        m_guard->waitForFinished(1000);
    }
    m_guard.reset();
    m_group = 0;
}
