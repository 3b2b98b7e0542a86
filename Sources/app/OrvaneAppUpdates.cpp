// The updater of the running program: an installed published build updates its install
// tree through the Linux engine; every other copy only restores a relaunch state.
#include "app/OrvaneApp.h"

#include "account/AccountSession.h"
#include "account/LocalAccountStore.h"
#include "app/ToastRouter.h"
#include "configuration/AppConfiguration.h"
#include "onboarding/OnboardingSeam.h"
#include "platform/DataFolders.h"
#include "platform/linux/InstallStartCounter.h"
#include "platform/linux/InstallTree.h"
#include "platform/linux/LinuxUpdateEngine.h"
#include "platform/linux/x11/X11UserIdle.h"
#include "platform/MainTimers.h"
#include "platform/OrvaneBuildInfo.h"
#include "platform/ProcessRelauncher.h"
#include "platform/wayland/MutterUserIdle.h"
#include "updates/AppUpdater.h"

#include <QApplication>
#include <QDialog>
#include <QFileInfo>
#include <QMainWindow>

namespace {

// The running executable lies in "<root>/builds/<build>/bin/".
bool runsFromInstallTree(const QString& root)
{
    const QString executable = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
    const QString builds = QFileInfo(root + QStringLiteral("/builds")).canonicalFilePath();
    if (executable.isEmpty() || builds.isEmpty() || !executable.startsWith(builds + QLatin1Char('/')))
        return false;
    const QStringList parts = executable.mid(builds.size() + 1).split(QLatin1Char('/'));
    return parts.size() == 3 && parts[1] == QLatin1String("bin");
}

bool anyModalWindow()
{
    if (QApplication::activeModalWidget())
        return true;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->isVisible() && widget->isWindow() && widget->windowModality() == Qt::WindowModal)
            return true;
    }
    return false;
}

// The X server sees the user's input unless this is a Wayland session (XWayland sees only
// its own clients); there, and without an X server, GNOME's idle monitor tells.
std::shared_ptr<UserIdle> makeUserIdle()
{
    // The display is opened by the idle source's own thread, never here.
    if (!PlatformServices::isWaylandSession() && !qEnvironmentVariableIsEmpty("DISPLAY"))
        return std::make_shared<X11UserIdle>();
    return std::make_shared<MutterUserIdle>();
}

} // namespace

std::shared_ptr<AppUpdater> OrvaneApp::makeUpdater(std::shared_ptr<LocalAccountStore> accountStore)
{
    const AppConfiguration configuration(m_services);
    AppUpdater::Environment environment;
    environment.defaults = m_services.userDefaults;
    environment.appBuild = configuration.appBuild();
    environment.mainWindow = [this]() -> QWidget* { return mainWindow(); };
    environment.showMainWindow = [this](const QString& reason) { showMainWindow(reason); };
    environment.chatPanel = m_options.chatPanel ? m_options.chatPanel : installedChatPanel();
    environment.timers = m_options.timers;
    // Whatever copy runs from an install tree: a good run is no failed start of its build.
    environment.startedWell = [] { InstallStartCounter::clear(InstallTree::runningExecutable()); };

    const QString installRoot = m_services.dataFolders->orvaneFolder() + QStringLiteral("/Install");
    const bool updatable = m_services.backend == PlatformServices::Backend::Installed
        && configuration.appBuildMetadata().source == AppBuildMetadata::Source::github
        && runsFromInstallTree(installRoot);
    environment.updatable = [updatable] { return updatable; };
    if (!updatable)
        return std::make_shared<AppUpdater>(std::move(environment));

    LinuxUpdateEngine::Options engine;
    engine.installRoot = installRoot;
    engine.appBuild = environment.appBuild;
    engine.publicKey = QByteArray::fromBase64(QByteArray(OrvaneBuildInfo::updatePublicKey));
    engine.relaunch = [relauncher = m_services.processRelauncher](const QString& program,
                                                                  const ProcessRelauncher::FirstStart& firstStart,
                                                                  QString* error) {
        return relauncher && relauncher->relaunchAfterExit(QCoreApplication::applicationPid(), program, firstStart, error);
    };
    // Queued: the engine ends its cycle before the quit asks the updater.
    engine.quit = [this] { QMetaObject::invokeMethod(this, &OrvaneApp::requestQuit, Qt::QueuedConnection); };
    environment.engine = std::make_shared<LinuxUpdateEngine>(std::move(engine));
    environment.idle = makeUserIdle();
    environment.origin = m_account->baseURL();
    environment.accessToken = [this] { return m_account->accessToken(); };
    environment.installationID = [accountStore] { return accountStore->installationID(); };
    environment.profileID = [this]() -> std::optional<QString> {
        if (const auto& profile = m_account->profile())
            return profile->id;
        return std::nullopt;
    };
    environment.accountBusy = [this] { return m_account->busy() || m_account->restoring(); };
    environment.modal = [this] { return anyModalWindow() || (m_onboarding && m_onboarding->isPresented()); };
    ToastRouter* toasts = m_toasts.get();
    environment.showToast = [toasts](const QString& text, const QString& prompt, const QUuid& id) {
        toasts->show(text, prompt, id);
    };
    auto updater = std::make_shared<AppUpdater>(std::move(environment));
    connect(m_account.get(), &AccountSession::profileChanged, updater.get(), &AppUpdater::profileChanged);
    return updater;
}
