#pragma once

#include "support/TestProcesses.h"

#include <QHash>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

// A private X display with its own session bus for one test: Xvfb (display number through
// -displayfd), dbus-run-session, and on request openbox, xcompmgr and the accessibility bus.
// Everything is stopped when the object goes away, and also when the test process dies
// holding it: its processes, the services its bus started and its folder (SessionProcessGroup).
// Tests run Qt offscreen, so in-process
// bus clients connect with QDBusConnection::connectToBus(sessionBusAddress(), name), and
// child programs take environment().
class X11TestSession {
public:
    struct Options {
        QString screen = QStringLiteral("1920x1080x24");
        // Extra Xvfb arguments, for example {"-extension", "XTEST"} to run without XTEST.
        QStringList xvfbArguments;
        // Xvfb; off for a session whose programs talk to a Wayland compositor instead.
        bool xServer = true;
        bool sessionBus = true;
        bool windowManager = false;      // openbox
        bool compositor = false;         // xcompmgr
        bool accessibilityBus = false;   // at-spi-bus-launcher; needs the session bus
        int startDeadlineMs = 15000;
    };

    X11TestSession();
    explicit X11TestSession(Options options);
    ~X11TestSession();
    X11TestSession(const X11TestSession&) = delete;
    X11TestSession& operator=(const X11TestSession&) = delete;

    // Starts what the options ask for; false with a reason when any part fails or misses
    // its deadline. A missing program is a failure, never a skip.
    bool start(QString* error);

    QString display() const { return m_display; }
    QString sessionBusAddress() const { return m_busAddress; }
    // The X server's process; another session may take its display number once it is gone.
    qint64 serverProcessId() const { return m_xvfb ? m_xvfb->processId() : 0; }
    // A private 0700 folder used as XDG_RUNTIME_DIR of the session's programs.
    QString runtimeDirectory() const { return m_runtime.path(); }

    // DISPLAY, DBUS_SESSION_BUS_ADDRESS, XDG_RUNTIME_DIR, private XDG_CONFIG_HOME,
    // XDG_DATA_HOME and XDG_CACHE_HOME, and QT_QPA_PLATFORM=xcb over the current
    // environment, for child programs.
    QProcessEnvironment environment() const;

    // Variables environment() sets (or, with an empty value, removes) last of all.
    void overrideEnvironment(const QString& name, const QString& value) { m_overrides.insert(name, value); }

    // Sets DISPLAY and DBUS_SESSION_BUS_ADDRESS in this process until the session ends.
    void exportToCurrentProcess();

    // Starts a helper program in the session's environment, stopped with the session.
    // Returns null with a reason when it cannot be started.
    QProcess* startProgram(const QString& program, const QStringList& arguments, QString* error);

private:
    bool startXvfb(QString* error);
    bool startSessionBus(QString* error);
    bool startAccessibilityBus(QString* error);
    bool startWindowManager(QString* error);
    bool startCompositor(QString* error);
    bool waitForRootProperty(const char* atom, bool selectionOwner, QString* error);
    // Until the window manager manages a window of ours (it sets WM_STATE), not just
    // announces itself: a window mapped during its start can be lost.
    bool waitForManagedWindow(QString* error);
    void stopAll();

    Options m_options;
    QTemporaryDir m_runtime;
    SessionProcessGroup m_group;
    QString m_display;
    QString m_busAddress;
    std::unique_ptr<QProcess> m_xvfb;
    std::unique_ptr<QProcess> m_bus;
    std::vector<std::unique_ptr<QProcess>> m_programs;
    QByteArray m_savedDisplay;
    QByteArray m_savedBus;
    bool m_exported = false;
    QHash<QString, QString> m_overrides;
};
