#include "app/OrvaneApp.h"
#include "app/VoiceRegressionHarness.h"
#include "configuration/AppConfiguration.h"
#include "screen/KeyFrameScreenshotBurst.h"

#include <QApplication>
#include <QDBusConnection>

#include <sys/stat.h>

namespace {

// The developer harnesses the launch arguments ask for (matched whole and case-sensitively).
void fillHarness(OrvaneApp::Options& options, const PlatformServices& services)
{
    VoiceRegressionHarness::Environment environment;
    environment.arguments = options.arguments;
    environment.dataFolder = services.dataFolders->orvaneFolder();
    environment.clock = services.clock.get();
    environment.processID = QCoreApplication::applicationPid();
    environment.polishingModel = [services] { return AppConfiguration(services).voiceTranscriptPolishingModel(); };
    auto voice = std::make_shared<VoiceRegressionHarness>(std::move(environment));
    if (voice->isEnabled()) {
        options.harness.voiceRegression = voice;
        options.harness.voiceInputRegressionEnabled = [] { return true; };
        options.harness.installVoiceRegressionObserver = [voice] {
            return voice->installObserver(QDBusConnection::sessionBus());
        };
    }
}

} // namespace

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
    PlatformServices services = simulated ? PlatformServices::simulated(PlatformServices::defaultSimulatedRoot())
                                          : PlatformServices::installed();
    // X11 grabs give a frame stream: a screenshot session keeps the key frames the user
    // scrolls through. Wayland offers no stream, so its sessions keep the seed alone.
    if (!simulated && !PlatformServices::isWaylandSession())
        services.screenshotBurst = std::make_shared<KeyFrameScreenshotBurst>(services);
    fillHarness(options, services);
    OrvaneApp app(std::move(services), std::move(options));
    return app.run();
}
