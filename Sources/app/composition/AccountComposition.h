#pragma once

#include <memory>

class AccountSession;
class LocalAccountStore;
struct PlatformServices;

// The account: its local store (sealed in the desktop's keyring on the installed backend)
// and the session that signs in and keeps the service's cloud configuration.
namespace AccountComposition {

struct Parts {
    std::shared_ptr<LocalAccountStore> store;
    std::unique_ptr<AccountSession> session;
};

Parts make(const PlatformServices& services);

} // namespace AccountComposition
