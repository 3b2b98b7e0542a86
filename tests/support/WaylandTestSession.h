#pragma once

#include "support/X11TestSession.h"

#include <QProcessEnvironment>
#include <QString>

#include <functional>

// A private headless KDE desktop for one test: its own session bus and accessibility bus,
// KWin on a virtual output (a copy of the binary: the installed one carries a file
// capability a container refuses), and xdg-desktop-portal with only the KDE backend.
// Child programs take environment() (QT_QPA_PLATFORM=wayland, no DISPLAY). A missing
// program is a failure.
class WaylandTestSession {
public:
    WaylandTestSession();

    bool start(QString* error);

    QString sessionBusAddress() const { return m_session.sessionBusAddress(); }
    // A variable every program of the session gets (a shared home folder, a PATH); set
    // before start().
    void overrideEnvironment(const QString& name, const QString& value) { m_session.overrideEnvironment(name, value); }
    QProcessEnvironment environment() const { return m_session.environment(); }
    // The desktop's backend for `interface` (org.freedesktop.impl.portal.*) is the test's
    // service `busName` instead of KDE's, started by `start` once the bus is up and before
    // the portal; set before start().
    using BackendStart = std::function<bool(const QString& busAddress, QString* error)>;
    void replaceBackend(const QString& interface, const QString& busName, BackendStart start)
    {
        m_backend = {interface, busName, std::move(start)};
    }
    QProcess* startProgram(const QString& program, const QStringList& arguments, QString* error)
    {
        return m_session.startProgram(program, arguments, error);
    }
    // The portal's programs, to start a new one as the desktop does after a crash or an
    // update: the front end (which takes the name over with -r) and KDE's backend.
    QString frontEndProgram() const { return m_frontEnd; }
    QString kdeBackendProgram() const { return m_kdeBackend; }
    static constexpr const char* kdeBackendName = "org.freedesktop.impl.portal.desktop.kde";

private:
    bool waitForService(const QString& name, QString* error);

    bool writePortalFiles(const QString& folder, QString* error);

    X11TestSession m_session;
    QString m_frontEnd;
    QString m_kdeBackend;
    struct Backend {
        QString interface;
        QString busName;
        BackendStart start;
    } m_backend;
};
