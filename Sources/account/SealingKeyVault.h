#pragma once

#include <QByteArray>
#include <QString>

#include <memory>
#include <optional>

// A place outside the account folder that keeps the key sealing the session token (the
// desktop's Secret Service). When no vault answers, the store keeps the key in its
// "key" file instead.
class SealingKeyVault {
public:
    class Session {
    public:
        virtual ~Session() = default;
        // The key kept under `scope`, or none. Throws AccountStoreError(keyVault).
        virtual std::optional<QByteArray> readKey(const QString& scope) = 0;
        // Keeps `key` under `scope`, replacing an older one. Throws AccountStoreError(keyVault).
        virtual void storeKey(const QString& scope, const QByteArray& key) = 0;
    };

    // The AccountStoreError(keyVault) code of a vault the user left locked.
    static constexpr int errorLocked = 2;

    virtual ~SealingKeyVault() = default;
    // A session with the vault, or null when none answers now.
    virtual std::unique_ptr<Session> open() = 0;
};
