#include "platform/linux/x11/XlibThreads.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <sys/stat.h>

namespace {

// A test run from a desktop terminal must never reach the desktop's own servers: a test's
// sound server would fight the desktop's for its bus name, and a test's keys and windows
// would land on the user's screen. Tests that need a display, bus or sound server start
// their own and point these variables at it.
void forgetTheCallersServers()
{
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "PULSE_SERVER",
                             "AT_SPI_BUS_ADDRESS", "XAUTHORITY", "DBUS_STARTER_ADDRESS", "DBUS_STARTER_BUS_TYPE"})
        qunsetenv(name);
}

} // namespace

// Every test executable runs with a Qt application (offscreen in CI) and test-mode
// standard paths, so nothing touches the user's real folders.
int main(int argc, char** argv)
{
    ::umask(077);
    // Tests open X connections on several threads at once.
    XlibThreads::enable();
    forgetTheCallersServers();
    // Without a bus address, D-Bus and PulseAudio clients look for $XDG_RUNTIME_DIR/bus and
    // $XDG_RUNTIME_DIR/pulse: a runtime folder of the run's own keeps them from the desktop's.
    QTemporaryDir runtime(QDir::tempPath() + QStringLiteral("/orvane-test-runtime-XXXXXX"));
    if (!runtime.isValid())
        return 2;
    QFile::setPermissions(runtime.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
    // Test-mode paths live under $HOME/.qttest: a home of the run's own keeps test processes
    // running side by side from reading each other's settings (one selecting English while
    // another starts).
    const QString home = runtime.path() + QStringLiteral("/home");
    if (::mkdir(QFile::encodeName(home).constData(), 0700) != 0)
        return 2;
    qputenv("HOME", QFile::encodeName(home));
    // A desktop's QT_QPA_PLATFORM=xcb or wayland would need the display just forgotten.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("ORVANE_RESOURCES_DIR"))
        qputenv("ORVANE_RESOURCES_DIR", ORVANE_TEST_RESOURCES_DIR);
    QStandardPaths::setTestModeEnabled(true);
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
