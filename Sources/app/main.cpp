#include "app/OrvaneApp.h"
#include "app/HarnessLaunch.h"
#include "platform/linux/InstallStartCounter.h"
#include "platform/linux/InstallTree.h"
#include "platform/linux/x11/XlibThreads.h"
#include "platform/wayland/WaylandDecorations.h"
#include "screen/KeyFrameScreenshotBurst.h"

#include <QApplication>
#include <QFile>

#include <sys/stat.h>
#include <unistd.h>

int main(int argc, char* argv[])
{
    // Whatever we create stays private to the user, including files of libraries.
    ::umask(077);
    // A build made current that failed its last starts gives way to the build before it,
    // before it could fail again.
    if (const std::optional<QString> previous = InstallStartCounter::countStart(InstallTree::runningExecutable())) {
        const QByteArray program = QFile::encodeName(*previous);
        ::execv(program.constData(), argv);
    }
    // Before Qt's platform plugin makes the first Xlib call.
    XlibThreads::enable();
    // Before Qt's Wayland plugin shows a window: no GL driver loaded just for the frames.
    if (PlatformServices::isWaylandSession())
        WaylandDecorations::leaveToCompositor(std::chrono::milliseconds(500));
    QApplication application(argc, argv);
    // The name people see and hear: untitled windows and dialogs, the status icon's id and
    // title, the application screen readers announce; the display name follows it. A display
    // name of its own would make Qt append it to every window title, the floating panels'
    // too, which the compositor script finds by their exact title. The data folder, the
    // settings file and the bus names are spelled out where they are made and stay Orvane.
    QApplication::setApplicationName(QStringLiteral("Vocari"));
    QApplication::setOrganizationName(QStringLiteral("Orvane"));
    // Closing the window only hides it; the program ends by a quit.
    QApplication::setQuitOnLastWindowClosed(false);

    const bool simulated = PlatformServices::backendFromEnvironment() == PlatformServices::Backend::Simulated;
    OrvaneApp::Options options;
    options.arguments = QApplication::arguments().mid(1);
    PlatformServices services = simulated ? PlatformServices::simulated(PlatformServices::defaultSimulatedRoot())
                                          : PlatformServices::installed();
    // X11 grabs give a frame stream: a screenshot session keeps the key frames the user
    // scrolls through. Wayland's portal takes one screenshot per grab, so its sessions keep
    // the seed alone.
    if (!simulated && services.screenGrabber->allowsRepeatedGrabs())
        services.screenshotBurst = std::make_shared<KeyFrameScreenshotBurst>(services);
    HarnessLaunch::fill(options, services);
    OrvaneApp app(std::move(services), std::move(options));
    return app.run();
}
