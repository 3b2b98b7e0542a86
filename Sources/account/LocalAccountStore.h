#pragma once

#include "account/SealingKeyVault.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <memory>
#include <optional>

class ApplicationBundle;
class DataFolders;

// Keeps the sign-in between launches: the session token sealed with AES-256-GCM in
// "session.enc", the random installation identifier, and an exclusive lock file, in one
// private folder per build. Every operation re-checks the folder and its files, holds the
// lock (taken without waiting) and writes through a flushed temporary file and a rename.
// Nothing is cached; failures throw AccountStoreError.
class LocalAccountStore {
public:
    static constexpr qsizetype maximumFileSize = 65536;
    static constexpr qsizetype maximumTokenSize = 16384;
    static constexpr char formatVersion = 0x01;

    // The 28 bytes authenticated with every seal and open of the token.
    static const QByteArray& context();

    // The folder of this build: "Account" for the production build, otherwise
    // "LocalAccounts/" and 24 hex digits of a hash of the build's source folder.
    static QString defaultDirectory(const ApplicationBundle& bundle, const DataFolders& folders);

    // `vault` keeps the sealing key when it answers; without one (or when it does not
    // answer) the key lives in the folder's "key" file.
    explicit LocalAccountStore(QString directory, std::shared_ptr<SealingKeyVault> vault = {});

    const QString& directory() const { return m_directory; }

    // The stored token, or none when no token file exists.
    std::optional<QString> read();
    // Seals and stores `token`, replacing any stored one.
    void save(const QString& token);
    // Removes the stored token; a missing token is no error. Key and identifier stay.
    void deleteToken();
    // The installation identifier, made and stored on first use.
    QString installationID();

private:
    // Each operation holds one for its whole run; its destructor releases the lock.
    class Folder;

    // The keys that may open the token, the vault's first; throws when there is none.
    QList<QByteArray> readKeys(Folder& folder);
    QByteArray keyForSealing(Folder& folder);

    QString m_directory;
    std::shared_ptr<SealingKeyVault> m_vault;
};
