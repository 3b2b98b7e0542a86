#include "app/OrvaneApp.h"

#include <QApplication>

#include <sys/stat.h>

int main(int argc, char* argv[])
{
    // Whatever we create stays private to the user, including files of libraries.
    ::umask(077);
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Orvane"));
    QApplication::setOrganizationName(QStringLiteral("Orvane"));
    // Closing the window only hides it; the program ends by a quit.
    QApplication::setQuitOnLastWindowClosed(false);

    const bool simulated = PlatformServices::backendFromEnvironment() == PlatformServices::Backend::Simulated;
    OrvaneApp::Options options;
    options.arguments = QApplication::arguments().mid(1);
    OrvaneApp app(simulated ? PlatformServices::simulated(PlatformServices::defaultSimulatedRoot())
                            : PlatformServices::installed(),
                  std::move(options));
    return app.run();
}
