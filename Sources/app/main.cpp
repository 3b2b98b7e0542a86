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

    const bool simulated = PlatformServices::backendFromEnvironment() == PlatformServices::Backend::Simulated;
    OrvaneApp app(simulated ? PlatformServices::simulated(PlatformServices::defaultSimulatedRoot())
                            : PlatformServices::installed());
    return app.run();
}
