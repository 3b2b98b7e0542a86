/*
 * Puts together the collaborators of the guidance controller from the machine's services and
 * returns the callable that builds one controller per call. Copies of the services travel inside
 * the lambdas, because the controller later runs the grant test and the locator on worker threads,
 * long after the factory function has returned. A service that is absent turns into a plain
 * negative answer, so the controller needs no null checks of its own for these calls.
 */
#include "onboarding/permissions/PermissionGuidanceFactory.h"

#include "onboarding/permissions/PermissionGuidanceController.h"
#include "onboarding/permissions/PermissionSettingsLocator.h"
#include "onboarding/SystemLog.h"
#include "platform/PlatformServices.h"
#include "platform/linux/PortalMotionPreference.h"

#include <QApplication>
#include <QFileInfo>
#include <QStandardPaths>

namespace {

PermissionGuidanceController::Application thisApplication(const PlatformServices& services)
{
    PermissionGuidanceController::Application application;
    const ApplicationBundle& bundle = services.bundle ? *services.bundle : ApplicationBundle::main();
    // The first key holding a non-empty string wins. The type test comes first because QVariant
    // would otherwise turn a number into text and pass it off as a name.
    for (const char* key : {"CFBundleDisplayName", "CFBundleName"}) {
        const QVariant value = bundle.infoValue(QString::fromLatin1(key));
        if (value.typeId() == QMetaType::QString && !value.toString().isEmpty()) {
            application.name = value.toString();
            break;
        }
    }
    // The last resort is the executable's file name without its last suffix: "my.tool.bin" gives
    // "my.tool".
    if (application.name.isEmpty())
        application.name = QFileInfo(ApplicationBundle::runningExecutablePath()).completeBaseName();
    // What a drag hands over is the launcher the desktop knows the program by.
    application.path = QStandardPaths::locate(QStandardPaths::ApplicationsLocation,
                                              bundle.identifier() + QStringLiteral(".desktop"));
    // Decided before the fallback below replaces an empty path. The executable is no launcher, so
    // canDrag has to stay false for it.
    application.canDrag = !application.path.isEmpty() && QFileInfo(application.path).isFile();
    if (application.path.isEmpty())
        application.path = ApplicationBundle::runningExecutablePath();
    application.icon = QApplication::windowIcon();
    return application;
}

} // namespace

PermissionGuidanceFactory permissionGuidanceFactory(const PlatformServices& services)
{
    // Captured by value: the returned callable may outlive the reference passed in.
    return [services](std::function<void()> authorizationChanged) -> std::unique_ptr<PermissionGuidancePresenter> {
        PermissionGuidanceController::Collaborators collaborators;
        const auto probe = services.permissionProbe;
        const auto microphone = services.microphonePermission;
        // Runs on the grant worker. A missing service reads as not granted, and so does a value
        // outside the three cases.
        collaborators.readAuthorization = [probe, microphone](SystemPermission permission) {
            switch (permission) {
            case SystemPermission::microphone:
                return microphone && microphone->status() == MicrophoneAuthorization::authorized;
            case SystemPermission::screenCapture:
                return probe && probe->screenCaptureAuthorized();
            case SystemPermission::accessibility:
                return probe && probe->accessibilityTrusted();
            }
            return false;
        };
        const auto opener = services.settingsOpener;
        collaborators.openSettings = [opener](SystemPermission permission) { return opener && opener->open(permission); };
        collaborators.authorizationChanged = std::move(authorizationChanged);
        collaborators.followsSystemSettings = true;
        const SettingsDesktop desktop = SettingsDesktop::linux();
        collaborators.settingsListApplications = desktop.listsApplications;
        const auto running = services.runningApplications;
        // No frontmost application, or no service to ask, counts as settings not being in front.
        collaborators.settingsIsFrontmost = [running, desktop] {
            const std::optional<RunningApplication> front = running ? running->frontmost() : std::nullopt;
            return front && desktop.isSettingsApplication(*front);
        };
        // The facilities are borrowed raw pointers. The captured copy of the services owns what
        // they point to and so keeps it alive for the whole blocking run.
        collaborators.locateSettings = [services, desktop](QString name, QString path, SystemPermission permission) {
            const PermissionSettingsLocator::Facilities facilities {
                .runningApplications = services.runningApplications.get(),
                .shareableContent = services.shareableContent.get(),
                .permissions = services.permissionProbe.get(),
                .accessibility = services.accessibility.get(),
                .screenGrabber = services.screenGrabber.get(),
                .textRecognizer = services.textRecognizer.get(),
                .log = &SystemLog::syslog(),
                .desktop = desktop,
            };
            return PermissionSettingsLocator::locate(facilities, name, path, permission);
        };
        collaborators.application = thisApplication(services);
        // With another backend motion stays null, and the view hands that null on to the drag
        // demonstration.
        if (services.backend == PlatformServices::Backend::Installed)
            collaborators.motion = std::make_shared<PortalMotionPreference>();
        return std::make_unique<PermissionGuidanceController>(std::move(collaborators));
    };
}
