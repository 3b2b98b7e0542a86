#include "app/composition/AccountComposition.h"

#include "account/AccountSession.h"
#include "account/LocalAccountStore.h"
#include "account/SecretServiceKeyVault.h"
#include "configuration/ServiceOrigin.h"
#include "configuration/ZenuCloudConfigurationService.h"
#include "configuration/ZenuCloudSnapshotStore.h"
#include "platform/PlatformServices.h"

namespace {

QCoro::Task<> refreshCloudConfiguration()
{
    co_await ZenuCloudConfigurationService::shared().refresh();
}

} // namespace

AccountComposition::Parts AccountComposition::make(const PlatformServices& services)
{
    // The simulated backend never touches the desktop's keyring.
    std::shared_ptr<SealingKeyVault> vault;
    if (services.backend == PlatformServices::Backend::Installed)
        vault = std::make_shared<SecretServiceKeyVault>();
    Parts parts;
    parts.store = std::make_shared<LocalAccountStore>(
        LocalAccountStore::defaultDirectory(*services.bundle, *services.dataFolders), std::move(vault));
    parts.session = std::make_unique<AccountSession>(parts.store, ServiceOrigin::origin(), *services.clock,
                                                     *services.urlOpener);
    parts.session->setCloudConfiguration(
        {refreshCloudConfiguration, [] { ZenuCloudSnapshotStore::shared().replace(std::optional<ZenuCloudSnapshot>()); }});
    return parts;
}
