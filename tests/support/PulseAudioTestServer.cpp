/*
 * Runs a private pulseaudio process and points this process at it through an environment variable.
 * start() clears the old socket, launches the daemon with a trimmed environment, then polls until
 * the socket exists and an input device is reported. The socket path ties the steps together: it
 * goes into the daemon's module arguments, the readiness check and the client address. The
 * destructor ends whatever daemon still runs, so a failed start() needs no cleanup by the caller.
 */
#include "support/PulseAudioTestServer.h"

#include "platform/linux/audio/PulseAudioMicrophonePermission.h"
#include "support/TestProcesses.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <csignal>
#include <sys/types.h>

PulseAudioTestServer::PulseAudioTestServer(const QString& root)
    : m_root(root)
    , m_socket(root + QStringLiteral("/pulse.sock"))
{
}

PulseAudioTestServer::~PulseAudioTestServer()
{
    // A stalled daemon keeps SIGTERM pending while it is stopped, so the wait runs out and
    // SIGKILL, which also ends a stopped process, finishes the job.
    if (m_daemon.state() != QProcess::NotRunning) {
        m_daemon.terminate();
        if (!m_daemon.waitForFinished(5000)) {
            m_daemon.kill();
            m_daemon.waitForFinished(2000);
        }
    }
    qunsetenv("PULSE_SERVER");
}

QString PulseAudioTestServer::missingTool()
{
    for (const char* tool : {"pulseaudio", "paplay"}) {
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
            return QString::fromLatin1(tool);
    }
    return {};
}

bool PulseAudioTestServer::start(QString* error)
{
    // A killed daemon can leave its socket file behind, and the readiness loop would then take the
    // old file for the new daemon's.
    QFile::remove(m_socket);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), m_root);
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_root);
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), m_root + QStringLiteral("/config"));
    // The daemon claims its name on the session bus it finds; the desktop's bus already has
    // one, so it gets none (and no display to start one through).
    for (const char* name : {"PULSE_SERVER", "DBUS_SESSION_BUS_ADDRESS", "DISPLAY", "WAYLAND_DISPLAY"})
        environment.remove(QString::fromLatin1(name));
    m_daemon.setProcessEnvironment(environment);
    m_daemon.setProcessChannelMode(QProcess::MergedChannels);
    TestProcesses::endWithTest(m_daemon);
    // Without norewinds the null sink drops the start of a sound that begins while its
    // monitor is being recorded.
    m_daemon.start(QStringLiteral("pulseaudio"),
                   {QStringLiteral("-n"), QStringLiteral("--daemonize=no"), QStringLiteral("--exit-idle-time=-1"),
                    QStringLiteral("--disallow-exit"), QStringLiteral("--use-pid-file=no"), QStringLiteral("-L"),
                    QStringLiteral("module-native-protocol-unix socket=%1 auth-anonymous=1").arg(m_socket),
                    QStringLiteral("-L"), QStringLiteral("module-null-sink sink_name=%1 norewinds=1").arg(sinkName())});
    if (!m_daemon.waitForStarted(5000)) {
        *error = QStringLiteral("pulseaudio did not start");
        return false;
    }
    // Set before the loop because the input check runs in this process and has to reach the new
    // daemon.
    qputenv("PULSE_SERVER", ("unix:" + m_socket).toUtf8());
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 15000) {
        if (m_daemon.state() == QProcess::NotRunning)
            break;
        if (QFileInfo::exists(m_socket) && PulseAudioMicrophonePermission::hasInputDevice())
            return true;
        // Serves as the pause between polls and returns early when the daemon exits, so the state
        // check above ends the loop without using up the 15 seconds.
        m_daemon.waitForFinished(100);
    }
    *error = QStringLiteral("pulseaudio not ready: ") + QString::fromUtf8(m_daemon.readAll());
    return false;
}

void PulseAudioTestServer::kill()
{
    m_daemon.kill();
    m_daemon.waitForFinished(5000);
}

void PulseAudioTestServer::setStalled(bool stalled)
{
    // Without a running process processId() is 0, and kill(0, ...) would signal the test's own
    // process group.
    if (m_daemon.state() == QProcess::Running)
        ::kill(pid_t(m_daemon.processId()), stalled ? SIGSTOP : SIGCONT);
}
