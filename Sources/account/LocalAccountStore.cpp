/*
 * Keeps a sealed session token and an unsealed installation id in one folder. An operation on
 * these files holds a Folder, which creates and checks the directory and keeps an exclusive lock
 * until it is destroyed; `read` returns earlier when there is no token file. `save` seals with the
 * one key that `keyForSealing` picks, from the vault or else from a key file. `read` tries the
 * keys that `readKeys` finds, because an earlier save may have used either place. Failures of the
 * file calls are thrown as AccountStoreError.
 */
#include "account/LocalAccountStore.h"

#include "account/AccountCrypto.h"
#include "account/AccountStoreError.h"
#include "platform/ApplicationBundle.h"
#include "platform/DataFolders.h"
#include "platform/PrivateFiles.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringDecoder>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The lock is the flock held on this file, not its existence, so the file may stay in the folder
// between operations.
const QString lockName = QStringLiteral(".lock");
const QString keyName = QStringLiteral("key");
const QString tokenName = QStringLiteral("session.enc");
const QString installationName = QStringLiteral("installation-id");

[[noreturn]] void throwErrno()
{
    throw AccountStoreError::posixError(errno);
}

QByteArray encoded(const QString& name)
{
    return QFile::encodeName(name);
}

// mkdir -p with 0700 for every folder it creates.
void makeFolders(const QString& path)
{
    // Goes up until a parent exists and creates the folders on the way back down. An existing path
    // is accepted here, even if it is not a folder; the Folder constructor checks the last one.
    const QString parent = QFileInfo(path).path();
    struct stat st {};
    if (parent != path && ::stat(encoded(parent).constData(), &st) != 0) {
        if (errno != ENOENT)
            throwErrno();
        makeFolders(parent);
    }
    if (::mkdir(encoded(path).constData(), 0700) != 0 && errno != EEXIST)
        throwErrno();
}

void closeQuietly(int fd)
{
    if (fd >= 0)
        ::close(fd);
}

// Regular file of ours, one link, small enough; then 0600.
void validate(int fd)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        throwErrno();
    if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || st.st_nlink != 1
        || st.st_size > LocalAccountStore::maximumFileSize)
        throw AccountStoreError(AccountStoreError::Kind::unsafeFile);
    if (::fchmod(fd, 0600) != 0)
        throwErrno();
}

// The decoder replaces bad bytes and goes on, so `hasError` is needed to refuse a damaged text and
// not return an altered one.
std::optional<QString> strictUtf8(const QByteArray& bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

bool isCanonicalUuidText(const QString& text)
{
    // \A and \z bind the pattern to the whole text, so even a trailing line break makes it fail.
    static const QRegularExpression pattern(QStringLiteral(
        "\\A[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}\\z"));
    return pattern.match(text).hasMatch();
}

} // namespace

// The checked, locked folder of one operation; its files are reached relative to the
// folder's descriptor, so a folder swapped after the check is never written into.
class LocalAccountStore::Folder {
public:
    // The destructor does not run when a constructor throws, so each failure after the first open
    // closes the descriptors by hand. errno is saved first, because close may change it.
    explicit Folder(const QString& path)
    {
        makeFolders(path);
        struct stat st {};
        if (::lstat(encoded(path).constData(), &st) != 0)
            throwErrno();
        if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
            throw AccountStoreError(AccountStoreError::Kind::unsafeFile);
        if (::chmod(encoded(path).constData(), 0700) != 0)
            throwErrno();
        m_dir = ::open(encoded(path).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (m_dir < 0) {
            if (errno == ELOOP || errno == ENOTDIR)
                throw AccountStoreError(AccountStoreError::Kind::unsafeFile);
            throwErrno();
        }
        m_lock = ::openat(m_dir, encoded(lockName).constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (m_lock < 0) {
            const int saved = errno;
            closeQuietly(m_dir);
            throw AccountStoreError::posixError(saved);
        }
        try {
            validate(m_lock);
        } catch (...) {
            closeAll();
            throw;
        }
        // Does not wait: if the lock is held, the operation fails at once. The lock belongs to the
        // open file, so a second Folder on the same path in this process fails too; no method may
        // start another operation while its own Folder is alive.
        if (::flock(m_lock, LOCK_EX | LOCK_NB) != 0) {
            const int saved = errno;
            closeAll();
            throw AccountStoreError::posixError(saved);
        }
    }

    ~Folder()
    {
        ::flock(m_lock, LOCK_UN);
        closeAll();
    }

    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;

    // Returns nothing for a missing file, while other failures throw. O_NONBLOCK keeps the open
    // from hanging on a named pipe, which `validate` then refuses as not regular.
    std::optional<QByteArray> readFile(const QString& name)
    {
        const int fd = ::openat(m_dir, encoded(name).constData(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            if (errno == ENOENT)
                return std::nullopt;
            throwErrno();
        }
        struct Closer {
            int fd;
            ~Closer() { closeQuietly(fd); }
        } closer{fd};
        validate(fd);
        QByteArray data;
        char buffer[16384];
        for (;;) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                throwErrno();
            }
            if (n == 0)
                break;
            data.append(buffer, n);
            // Checked again while reading, since the file can grow after `validate` has looked at
            // its size.
            if (data.size() > maximumFileSize)
                throw AccountStoreError(AccountStoreError::Kind::invalidData);
        }
        return data;
    }

    // Writes a new file and renames it over the old one, so the name leads to the complete old
    // bytes or the complete new ones. The fsync comes before the rename, so that the name is not
    // moved to contents that have not been flushed.
    void writeFile(const QByteArray& bytes, const QString& name)
    {
        const QByteArray temporary = encoded(QStringLiteral(".") + AccountCrypto::uuidText() + QStringLiteral(".tmp"));
        const int fd = ::openat(m_dir, temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0)
            throwErrno();
        int failure = 0;
        if (!PrivateFiles::writeAll(fd, bytes) || ::fsync(fd) != 0)
            failure = errno;
        else if (::renameat(m_dir, temporary.constData(), m_dir, encoded(name).constData()) != 0)
            failure = errno;
        closeQuietly(fd);
        // `failure` was taken before close and unlink, which may overwrite errno. The temporary
        // file is removed, and the file under `name` is left as it was.
        if (failure != 0) {
            ::unlinkat(m_dir, temporary.constData(), 0);
            throw AccountStoreError::posixError(failure);
        }
    }

    void removeFile(const QString& name)
    {
        // A file that is already gone counts as removed, so the call can be repeated.
        if (::unlinkat(m_dir, encoded(name).constData(), 0) != 0 && errno != ENOENT)
            throwErrno();
    }

private:
    void closeAll()
    {
        closeQuietly(m_lock);
        closeQuietly(m_dir);
        m_lock = m_dir = -1;
    }

    int m_dir = -1;
    int m_lock = -1;
};

// `save` passes this to `seal` and `read` passes it to `open`, so both must use the same bytes. A
// change of its length stops the build.
const QByteArray& LocalAccountStore::context()
{
    static const QByteArray value = QByteArrayLiteral("Orvane account session token");
    static_assert(sizeof("Orvane account session token") - 1 == 28);
    return value;
}

// An installed copy with the expected identifier that is not marked as a local build uses the
// fixed folder. Others get one named after a hash of their source directory, or of their resources
// folder when none is given, so separate build trees do not share accounts. Twelve bytes of the
// digest give 24 hex digits.
QString LocalAccountStore::defaultDirectory(const ApplicationBundle& bundle, const DataFolders& folders)
{
    const QString base = folders.orvaneFolder();
    const QVariant buildSource = bundle.infoValue(QStringLiteral("ZenuBuildSource"));
    const bool localBuild = buildSource.typeId() == QMetaType::QString && buildSource.toString() == QLatin1String("L");
    // An installed copy finds its resources under the prefix's share folder; a build tree
    // keeps them next to the executable.
    const QString bundlePath = bundle.resourcesDirectory();
    const bool installed = bundlePath.endsWith(QLatin1String("/share/orvane"));
    if (bundle.identifier() == QLatin1String("com.kestrion.orvane") && installed && !localBuild)
        return base + QStringLiteral("/Account");

    const QVariant sourceDirectory = bundle.infoValue(QStringLiteral("ZenuBuildSourceDirectory"));
    const QString seed = sourceDirectory.typeId() == QMetaType::QString ? sourceDirectory.toString() : bundlePath;
    const QByteArray digest = AccountCrypto::sha256(seed.toUtf8()).left(12);
    return base + QStringLiteral("/LocalAccounts/") + QString::fromLatin1(digest.toHex());
}

LocalAccountStore::LocalAccountStore(QString directory, std::shared_ptr<SealingKeyVault> vault)
    : m_directory(std::move(directory))
    , m_vault(std::move(vault))
{
}

namespace {

// Callers go on to the key file for this one vault failure; other errors pass through them.
bool isLockedVault(const AccountStoreError& error)
{
    return error.kind() == AccountStoreError::Kind::keyVault && error.code() == SealingKeyVault::errorLocked;
}

} // namespace

// Returns one or two keys, the vault's first, and never an empty list. A vault key of the wrong
// size throws, while a key file of the wrong size is ignored. A locked vault is reported only if
// the file has no usable key either.
QList<QByteArray> LocalAccountStore::readKeys(Folder& folder)
{
    QList<QByteArray> keys;
    std::optional<AccountStoreError> locked;
    if (m_vault) {
        if (auto session = m_vault->open()) {
            try {
                if (auto key = session->readKey(m_directory)) {
                    if (key->size() != AccountCrypto::keySize)
                        throw AccountStoreError(AccountStoreError::Kind::invalidData);
                    keys.append(*key);
                }
            } catch (const AccountStoreError& error) {
                if (!isLockedVault(error))
                    throw;
                locked = error;
            }
        }
    }
    // A key sealed before the vault answered, or while it stayed locked, lives in the file.
    const std::optional<QByteArray> key = folder.readFile(keyName);
    if (key && key->size() == AccountCrypto::keySize)
        keys.append(*key);
    if (keys.isEmpty()) {
        if (locked)
            throw *locked;
        throw AccountStoreError(AccountStoreError::Kind::invalidData);
    }
    return keys;
}

// A new key is stored before it is returned, so no token is sealed with a key that was not kept. A
// key file is not deleted when the vault takes over: until `save` replaces the token, the old one
// may still need it.
QByteArray LocalAccountStore::keyForSealing(Folder& folder)
{
    if (m_vault) {
        if (auto session = m_vault->open()) {
            try {
                const std::optional<QByteArray> key = session->readKey(m_directory);
                if (key && key->size() == AccountCrypto::keySize)
                    return *key;
                const QByteArray fresh = AccountCrypto::randomBytes(AccountCrypto::keySize);
                session->storeKey(m_directory, fresh);
                return fresh;
            } catch (const AccountStoreError& error) {
                // The user left the keyring locked: keep the key as when no keyring answers.
                if (!isLockedVault(error))
                    throw;
            }
        }
    }
    const std::optional<QByteArray> key = folder.readFile(keyName);
    if (key && key->size() == AccountCrypto::keySize)
        return *key;
    const QByteArray fresh = AccountCrypto::randomBytes(AccountCrypto::keySize);
    folder.writeFile(fresh, keyName);
    return fresh;
}

std::optional<QString> LocalAccountStore::read()
{
    // Nothing was ever stored: answer without making, locking or checking the folder, so a
    // data folder that cannot be written is not reported before anything needs writing.
    // Tokens are renamed into place, so a save racing this look is either seen or not.
    struct stat st {};
    const QByteArray tokenPath = encoded(m_directory + QLatin1Char('/') + tokenName);
    if (::lstat(tokenPath.constData(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR))
        return std::nullopt;
    Folder folder(m_directory);
    const std::optional<QByteArray> file = folder.readFile(tokenName);
    if (!file)
        return std::nullopt;
    // The first byte is the format version and the rest is the sealed box, as `save` writes them.
    if (file->isEmpty() || file->at(0) != formatVersion)
        throw AccountStoreError(AccountStoreError::Kind::invalidData);
    // The vault's key first; the file's when the token was sealed while the vault was
    // silent or locked.
    const QList<QByteArray> keys = readKeys(folder);
    QByteArray plaintext;
    // An error from one key only leads to the next; the error of the last key is thrown.
    // `readKeys` returns at least one, so `plaintext` has been set once the loop ends normally.
    for (qsizetype i = 0; i < keys.size(); ++i) {
        try {
            plaintext = AccountCrypto::open(file->mid(1), keys[i], context());
            break;
        } catch (const AccountStoreError&) {
            if (i + 1 == keys.size())
                throw;
        }
    }
    const std::optional<QString> token = strictUtf8(plaintext);
    if (!token || token->isEmpty())
        throw AccountStoreError(AccountStoreError::Kind::invalidData);
    return token;
}

void LocalAccountStore::save(const QString& token)
{
    // The limit counts UTF-8 bytes, not characters: "é" takes two. The check comes before the
    // Folder, so a refused token creates nothing on disk.
    const QByteArray bytes = token.toUtf8();
    if (bytes.isEmpty() || bytes.size() > maximumTokenSize)
        throw AccountStoreError(AccountStoreError::Kind::invalidData);
    Folder folder(m_directory);
    const QByteArray key = keyForSealing(folder);
    const QByteArray box = AccountCrypto::seal(bytes, key, context());
    folder.writeFile(QByteArray(1, formatVersion) + box, tokenName);
}

// Removes only the token. The key and the installation id stay, and the next `save` can use the
// same key again.
void LocalAccountStore::deleteToken()
{
    Folder folder(m_directory);
    folder.removeFile(tokenName);
}

// Returns the stored id unchanged if it is well formed. A missing or malformed one is replaced,
// and a failed write throws, so an id that was not stored is not handed out.
QString LocalAccountStore::installationID()
{
    Folder folder(m_directory);
    if (const std::optional<QByteArray> stored = folder.readFile(installationName)) {
        const std::optional<QString> text = strictUtf8(*stored);
        if (text && isCanonicalUuidText(*text))
            return *text;
    }
    const QString fresh = AccountCrypto::uuidText();
    folder.writeFile(fresh.toUtf8(), installationName);
    return fresh;
}
