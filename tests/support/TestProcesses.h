#pragma once

#include <QList>
#include <QProcess>
#include <QString>

#include <memory>
#include <optional>

// Helper processes end with the test that started them, however the test ends: one that is
// killed or crashes leaves no server, desktop service or folder behind.
namespace TestProcesses {

// A lone server (a private bus, a sound server) gets SIGTERM when the thread that started it
// ends: the test's main thread, which is the test process. Set before start().
void endWithTest(QProcess& process);

// A process told apart from a later one that reuses its id.
struct Identity {
    qint64 pid = 0;
    quint64 startTime = 0;
};
std::optional<Identity> identify(qint64 pid);
// False once the process has ended (a zombie has ended too).
bool isRunning(const Identity& process);

} // namespace TestProcesses

// The processes of one private desktop and its folder. A guard process of ours leads a process
// group that the desktop's programs join; what they start (the services a bus activates) is in
// it too, and so is any process whose environment holds `marker` (a program started with the
// desktop's environment that left the group). end() stops every member; if the test process
// goes without calling it, the guard stops them and removes the folder.
class SessionProcessGroup {
public:
    SessionProcessGroup() = default;
    ~SessionProcessGroup();
    SessionProcessGroup(const SessionProcessGroup&) = delete;
    SessionProcessGroup& operator=(const SessionProcessGroup&) = delete;

    // `marker` is a whole environment entry, "NAME=value".
    bool start(const QString& folder, const QString& marker, QString* error);
    // The process joins the group when it starts; set before start(). A no-op before the
    // group is started.
    void join(QProcess& process) const;
    // TERM to every member that is not a child of this process (the test's own QProcess
    // objects end those), KILL after a grace period, and file systems mounted under the
    // folder (the document portal's) unmounted so the folder can go.
    void end();

    qint64 guardProcessId() const;

private:
    QList<qint64> members() const;
    void unmountUnderFolder() const;

    std::unique_ptr<QProcess> m_guard;
    qint64 m_group = 0;
    QString m_folder;
    QByteArray m_marker;
};
