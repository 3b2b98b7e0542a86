/*
 * Starts a dbus-daemon with a config written into the given folder, reads the address it prints,
 * and ends it in the destructor. The constructor blocks while the daemon comes up. If a step fails
 * the address stays empty, which is how a caller can tell that there is no bus.
 */
#pragma once

#include "support/TestProcesses.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QString>

// A session bus of the test's own, in its private folder.
class PrivateBus {
public:
    explicit PrivateBus(const QString& folder)
    {
        const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
        if (daemon.isEmpty())
            return;
        const QString config = folder + QStringLiteral("/bus.conf");
        QFile file(config);
        if (!file.open(QIODevice::WriteOnly))
            return;
        file.write(QStringLiteral("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
                                  "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">"
                                  "<busconfig><type>session</type><listen>unix:dir=%1</listen><auth>EXTERNAL</auth>"
                                  "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/><allow own=\"*\"/><allow user=\"*\"/>"
                                  "</policy></busconfig>")
                       .arg(folder)
                       .toUtf8());
        // Closed first so that the whole config is written out before the daemon reads it.
        file.close();
        TestProcesses::endWithTest(m_process);
        m_process.start(daemon, {QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"),
                                 QStringLiteral("--print-address=1")});
        if (!m_process.waitForStarted(5000))
            return;
        // Waits for a whole line, since output may come in pieces. Each wait may take 5 seconds,
        // and the loop ends on a timeout or when the daemon exits.
        while (!m_process.canReadLine() && m_process.waitForReadyRead(5000)) {
        }
        m_address = QString::fromUtf8(m_process.readLine()).trimmed();
    }

    ~PrivateBus()
    {
        if (m_process.state() != QProcess::NotRunning) {
            // Asks the daemon to end and kills it after 3 seconds; the last wait lets the process
            // finish before QProcess is destroyed.
            m_process.terminate();
            if (!m_process.waitForFinished(3000))
                m_process.kill();
            m_process.waitForFinished(3000);
        }
    }

    const QString& address() const { return m_address; }

private:
    QProcess m_process;
    QString m_address;
};
