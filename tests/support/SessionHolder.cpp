// Holds a private X display with a bus and a program on it until it is killed: the process a
// test of what a killed test leaves behind kills. Prints "<server> <program> <bus> <folder>".
#include "support/X11TestSession.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QThread>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    X11TestSession session;
    QString error;
    QProcess* program = session.start(&error)
                            ? session.startProgram(QStringLiteral("xterm"), {QStringLiteral("-e"), QStringLiteral("sleep"), QStringLiteral("600")}, &error)
                            : nullptr;
    if (!program) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 2;
    }
    qint64 bus = 0;
    {
        QDBusConnection connection = QDBusConnection::connectToBus(session.sessionBusAddress(), QStringLiteral("holder"));
        if (connection.isConnected())
            bus = connection.interface()->servicePid(QStringLiteral("org.freedesktop.DBus")).value();
    }
    QDBusConnection::disconnectFromBus(QStringLiteral("holder"));
    std::printf("%lld %lld %lld %s\n", session.serverProcessId(), program->processId(), bus, qPrintable(session.runtimeDirectory()));
    std::fflush(stdout);
    // Killed long before; the deadline is for a test that never does.
    QThread::sleep(120);
    return 0;
}
