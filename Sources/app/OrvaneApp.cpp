#include "app/OrvaneApp.h"

#include "account/AccountSession.h"
#include "account/AccountView.h"
#include "account/LocalAccountStore.h"
#include "account/SecretServiceKeyVault.h"
#include "configuration/InterfaceLanguagePreferences.h"
#include "configuration/ServiceOrigin.h"
#include "configuration/ZenuCloudConfigurationService.h"
#include "configuration/ZenuCloudSnapshotStore.h"
#include "diagnostics/AppLifecycleDiagnostics.h"
#include "diagnostics/AppLogger.h"
#include "diagnostics/AppResponsivenessMonitor.h"
#include "diagnostics/DebugLog.h"
#include "diagnostics/JsonLinesSampleLog.h"
#include "store/AssistantStore.h"
#include "store/StoreTerminationFlush.h"

#include <QApplication>
#include <QStackedWidget>

namespace {

QCoro::Task<> refreshCloudConfiguration()
{
    co_await ZenuCloudConfigurationService::shared().refresh();
}

// Before anything uses them, the process-wide instances take the facilities this run
// chose, so a simulated run never reaches the real data folder or user defaults.
const PlatformServices& handedToSharedInstances(const PlatformServices& services)
{
    const QString dataFolder = services.dataFolders->orvaneFolder();
    DebugLog::useFolderForShared(dataFolder);
    JsonLinesSampleLog::useFolderForShared(dataFolder);
    InterfaceLanguagePreferences::useDefaultsForShared(services.userDefaults);
    AppLifecycleDiagnostics::useServicesForShared(services);
    AppResponsivenessMonitor::useServicesForShared(services);
    return services;
}

} // namespace

OrvaneApp::OrvaneApp(PlatformServices services)
    : m_services(handedToSharedInstances(services))
    , m_mainWindow(std::make_unique<QMainWindow>())
{
    // The one store of the process: notes, dictionary and sessions every view reads.
    // The hot-key idle prompt, the speech context assembler and the screenshot pruning
    // join its collaborators as they arrive.
    AssistantStore::Collaborators storeCollaborators;
    storeCollaborators.platform = m_services;
    m_store = std::make_unique<AssistantStore>(std::move(storeCollaborators));
    StoreTerminationFlush::install(m_store->persistenceQueue());

    m_mainWindow->setWindowTitle(QStringLiteral("Orvane"));
    m_mainWindow->resize(960, 640);

    // The simulated backend never touches the desktop's keyring.
    std::shared_ptr<SealingKeyVault> vault;
    if (m_services.backend == PlatformServices::Backend::Installed)
        vault = std::make_shared<SecretServiceKeyVault>();
    auto accountStore = std::make_shared<LocalAccountStore>(
        LocalAccountStore::defaultDirectory(*m_services.bundle, *m_services.dataFolders), std::move(vault));
    m_account = std::make_unique<AccountSession>(std::move(accountStore), ServiceOrigin::origin(), *m_services.clock,
                                                 *m_services.urlOpener);
    m_account->setCloudConfiguration(
        {refreshCloudConfiguration, [] { ZenuCloudSnapshotStore::shared().replace(std::optional<ZenuCloudSnapshot>()); }});
    ZenuCloudConfigurationService::setAccountToken([account = m_account.get()] { return account->accessToken(); });

    // The sign-in gate stands in front of everything until somebody is signed in.
    m_root = new QStackedWidget;
    auto* gate = new AccountView(*m_account, true);
    auto* content = new QWidget;
    m_root->addWidget(gate);
    m_root->addWidget(content);
    m_mainWindow->setCentralWidget(m_root);
    auto follow = [this, gate, content] { m_root->setCurrentWidget(m_account->isSignedIn() ? content : gate); };
    QObject::connect(m_account.get(), &AccountSession::signedInChanged, m_root, follow);
    QObject::connect(m_account.get(), &AccountSession::mainWindowRequested, m_root,
                     [this](const QString& reason) { showMainWindow(reason); });
    follow();
    installVoiceInput();
}

OrvaneApp::~OrvaneApp()
{
    // The cloud service outlives the session it asked for tokens.
    ZenuCloudConfigurationService::setAccountToken({});
}

void OrvaneApp::showMainWindow(const QString& reason)
{
    ORVANE_LOG(QStringLiteral("window show reason=") + reason);
    m_mainWindow->show();
    m_mainWindow->raise();
    m_mainWindow->activateWindow();
}

void OrvaneApp::start()
{
    ORVANE_LOG(QStringLiteral("app launch bundle=") + m_services.bundle->identifier());
    m_mainWindow->show();
    attachVoiceInput();
    m_account->start();
    ZenuCloudConfigurationService::shared().start();
}

int OrvaneApp::run()
{
    start();
    const int code = QApplication::exec();
    m_store->flushPersistence();
    StoreTerminationFlush::markMainThreadFinished();
    return code;
}
