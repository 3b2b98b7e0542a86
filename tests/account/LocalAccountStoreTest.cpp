/*
 * Checks the account store that seals a login token on disk, by calling its public methods and
 * then inspecting or damaging the files it leaves. The fixture gives a test its own temporary root
 * and a store on the subfolder Account, which does not exist until something makes it. Tests plant
 * raw bytes with write(), call the store, and compare the thrown error's kind and code through
 * EXPECT_STORE_ERROR. They cover the format of the token file, size limits, links, ownership and
 * locking. The last test needs no fixture and checks how the default folder is chosen.
 */
#include "StoreLockHolder.h"
#include "account/AccountCrypto.h"
#include "account/AccountStoreError.h"
#include "account/LocalAccountStore.h"
#include "platform/simulated/SimulatedApplicationBundle.h"
#include "platform/simulated/SimulatedDataFolders.h"
#include "support/TempDataRoot.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using Kind = AccountStoreError::Kind;

class LocalAccountStoreTest : public ::testing::Test {
protected:
    QString folder() const { return root.filePath(QStringLiteral("Account")); }
    QString file(const QString& name) const { return folder() + QLatin1Char('/') + name; }

    // The ASSERT returns from this helper only, so a calling test goes on after a failed open. The
    // local QFile flushes and closes on leaving scope, so the bytes are in the file before the
    // store is called.
    void write(const QString& name, const QByteArray& bytes)
    {
        QFile f(file(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    }

    QStringList entries() const
    {
        // Hidden is needed for .lock to be listed, and System lets broken links and special files
        // show up as well, so a stray one would change the result.
        QStringList names = QDir(folder()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot | QDir::System);
        names.sort();
        return names;
    }

    // Runs `operation` and returns the error it throws.
    template <typename Operation>
    static std::optional<AccountStoreError> failure(Operation&& operation)
    {
        // Only AccountStoreError is caught. Another exception type passes through to the test
        // framework and fails the test there, so it cannot be mistaken for "no error".
        try {
            operation();
        } catch (const AccountStoreError& error) {
            return error;
        }
        return std::nullopt;
    }

    // Must stay declared before store: members are initialised in declaration order, and the
    // initialiser of store calls folder(), which reads root.
    TempDataRoot root;
    LocalAccountStore store{folder()};
};

// Fails on a missing error, a wrong kind or a wrong code. The operation is wrapped in a lambda
// capturing by reference, so it can use the test's locals. ASSERT_TRUE leaves the enclosing
// function before the empty optional is dereferenced, which is why the macro fits only in
// functions returning void. The do/while makes it a single statement, usable in an unbraced
// branch.
#define EXPECT_STORE_ERROR(operation, expectedKind, expectedCode)                                                       \
    do {                                                                                                                \
        const auto error = failure([&] { operation; });                                                                 \
        ASSERT_TRUE(error.has_value()) << "no error from " #operation;                                                  \
        EXPECT_EQ(int(error->kind()), int(expectedKind)) << error->what();                                              \
        EXPECT_EQ(error->code(), expectedCode) << error->what();                                                        \
    } while (false)

TEST_F(LocalAccountStoreTest, FirstSaveCreatesPrivateFilesAndSealsTheToken)
{
    ASSERT_FALSE(QFileInfo::exists(folder()));
    store.save(QStringLiteral("tok-123"));

    // The folder and its files must be closed to group and others, since the key lies next to the
    // token it seals.
    EXPECT_EQ(TempDataRoot::mode(folder()), 0700);
    EXPECT_EQ(entries(), (QStringList{QStringLiteral(".lock"), QStringLiteral("key"), QStringLiteral("session.enc")}));
    for (const char* name : {".lock", "key", "session.enc"})
        EXPECT_EQ(TempDataRoot::mode(file(QString::fromLatin1(name))), 0600) << name;

    const QByteArray key = TempDataRoot::readFile(file(QStringLiteral("key")));
    const QByteArray sealed = TempDataRoot::readFile(file(QStringLiteral("session.enc")));
    ASSERT_EQ(key.size(), 32);
    // One version byte, a 12-byte nonce, the ciphertext, which is as long as the 7 characters of
    // tok-123, and a 16-byte tag: 36 bytes in all.
    ASSERT_EQ(sealed.size(), 1 + 12 + 7 + 16);
    EXPECT_EQ(sealed.at(0), '\x01');
    // mid(1) drops the version byte, which is not part of the sealed box. Opening needs the same
    // context bytes that were given when sealing.
    EXPECT_EQ(AccountCrypto::open(sealed.mid(1), key, LocalAccountStore::context()), "tok-123");
    EXPECT_EQ(LocalAccountStore::context().size(), 28);

    EXPECT_EQ(store.read(), QStringLiteral("tok-123"));
    // A second save reuses the key and leaves no temporary file behind.
    store.save(QStringLiteral("tok-456"));
    // The key file has to stay byte for byte the same across saves, or a token sealed earlier
    // could no longer be opened with it.
    EXPECT_EQ(TempDataRoot::readFile(file(QStringLiteral("key"))), key);
    EXPECT_EQ(store.read(), QStringLiteral("tok-456"));
    EXPECT_EQ(entries().size(), 3);
}

// A missing token is a normal result, not an error. The folder's absence afterwards shows that
// reading creates neither the folder nor a key in it.
TEST_F(LocalAccountStoreTest, ReadWithoutTokenReturnsNothingAndMakesNoKey)
{
    EXPECT_EQ(store.read(), std::nullopt);
    EXPECT_FALSE(QFileInfo::exists(folder()));
}

TEST_F(LocalAccountStoreTest, TokenSizeLimits)
{
    store.save(QStringLiteral("previous"));
    const QByteArray before = TempDataRoot::readFile(file(QStringLiteral("session.enc")));
    // The limit counts UTF-8 bytes, not characters. U+00E9 takes two bytes, so 8192 of them make
    // exactly 16384 and pass, while 8193 make 16386 and fail although the string is far shorter
    // than 16384 characters.
    struct Case {
        const char* name;
        QString token;
        bool accepted;
    };
    const Case cases[] = {
        {"empty", QString(), false},
        {"16384 ASCII bytes", QString(16384, QLatin1Char('a')), true},
        {"16384 bytes of two-byte characters", QString(8192, QChar(0x00e9)), true},
        {"16385 bytes", QString(16385, QLatin1Char('a')), false},
        {"16386 bytes of two-byte characters", QString(8193, QChar(0x00e9)), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.accepted) {
            store.save(c.token);
            EXPECT_EQ(store.read(), c.token);
            store.save(QStringLiteral("previous"));
        } else {
            // Taken right before the refused save, so the comparison shows that a rejected token
            // leaves the stored one untouched.
            const QByteArray current = TempDataRoot::readFile(file(QStringLiteral("session.enc")));
            EXPECT_STORE_ERROR(store.save(c.token), Kind::invalidData, 0);
            EXPECT_EQ(TempDataRoot::readFile(file(QStringLiteral("session.enc"))), current);
        }
    }
    EXPECT_NE(before, QByteArray());
}

// Starts from one valid token file and changes a single thing per case. Failures inside the sealed
// box must come out as cipher errors, and those of the version byte, the key file or the opened
// text as invalidData.
TEST_F(LocalAccountStoreTest, DamagedTokenOrKeyFilesDoNotOpen)
{
    const QByteArray key(32, 'k');
    const QByteArray good = '\x01' + AccountCrypto::seal("token", key, LocalAccountStore::context());
    QByteArray alteredTag = good;
    // Flips the lowest bit of the last byte, which belongs to the 16-byte tag at the end.
    alteredTag[alteredTag.size() - 1] = char(alteredTag.at(alteredTag.size() - 1) ^ 0x01);
    QByteArray alteredText = good;
    // Index 13 is the first ciphertext byte, after the version byte and the 12-byte nonce. The
    // authenticated cipher has to notice a single flipped bit here too.
    alteredText[1 + 12] = char(alteredText.at(1 + 12) ^ 0x01);
    // The substitute context has the same 28 bytes of length as the real one, so the refusal can
    // only come from its content.
    const QByteArray otherContext = '\x01' + AccountCrypto::seal("token", key, QByteArray(28, 'x'));
    QByteArray version2 = good;
    // The box behind the version byte is still intact and would open with this key. The expected
    // invalidData therefore shows that the version is judged on its own.
    version2[0] = '\x02';
    const QByteArray notUtf8 = '\x01' + AccountCrypto::seal("\xff\xfe", key, LocalAccountStore::context());
    const QByteArray emptyPlaintext = '\x01' + AccountCrypto::seal({}, key, LocalAccountStore::context());

    struct Case {
        const char* name;
        QByteArray tokenFile;
        std::optional<QByteArray> keyFile;
        Kind kind;
        int code;
    };
    // The 27-byte box is one byte short of the 28 that nonce and tag take together, so it is a
    // size error rather than an authentication failure. The two plaintext cases authenticate
    // correctly and are refused only after opening.
    const Case cases[] = {
        {"altered tag", alteredTag, key, Kind::cipher, AccountStoreError::cipherAuthenticationFailure},
        {"altered ciphertext", alteredText, key, Kind::cipher, AccountStoreError::cipherAuthenticationFailure},
        {"another context", otherContext, key, Kind::cipher, AccountStoreError::cipherAuthenticationFailure},
        {"another key", good, QByteArray(32, 'o'), Kind::cipher, AccountStoreError::cipherAuthenticationFailure},
        {"box shorter than nonce and tag", QByteArray("\x01") + QByteArray(27, 'b'), key, Kind::cipher,
         AccountStoreError::cipherIncorrectSize},
        {"version byte 0x02", version2, key, Kind::invalidData, 0},
        {"empty token file", QByteArray(), key, Kind::invalidData, 0},
        {"key file missing", good, std::nullopt, Kind::invalidData, 0},
        {"key file of 31 bytes", good, QByteArray(31, 'k'), Kind::invalidData, 0},
        {"plaintext not UTF-8", notUtf8, key, Kind::invalidData, 0},
        {"empty plaintext", emptyPlaintext, key, Kind::invalidData, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDir().mkpath(folder());
        write(QStringLiteral("session.enc"), c.tokenFile);
        // Removes the key of the previous round. Without this the "key file missing" case would
        // find the valid key left by an earlier case and the read would succeed.
        QFile::remove(file(QStringLiteral("key")));
        if (c.keyFile)
            write(QStringLiteral("key"), *c.keyFile);
        EXPECT_STORE_ERROR(store.read(), c.kind, c.code);
    }
    // The counter-check: the undamaged token with its own key opens, so the refusals above come
    // from the damage and not from the way the files were planted.
    write(QStringLiteral("session.enc"), good);
    write(QStringLiteral("key"), key);
    EXPECT_EQ(store.read(), QStringLiteral("token"));
}

// A key file of the wrong length makes read() fail, but save() may replace it, because the new
// token is sealed with the new key in the same call.
TEST_F(LocalAccountStoreTest, KeyOfAnotherLengthIsReplacedOnSave)
{
    QDir().mkpath(folder());
    write(QStringLiteral("key"), QByteArray(16, 'k'));
    store.save(QStringLiteral("fresh"));
    const QByteArray key = TempDataRoot::readFile(file(QStringLiteral("key")));
    ASSERT_EQ(key.size(), 32);
    // Rules out that the 16 old bytes were stretched to 32 by repeating them.
    EXPECT_NE(key, QByteArray(32, 'k'));
    const QByteArray sealed = TempDataRoot::readFile(file(QStringLiteral("session.enc")));
    EXPECT_EQ(AccountCrypto::open(sealed.mid(1), key, LocalAccountStore::context()), "fresh");
}

TEST_F(LocalAccountStoreTest, LinksAndForeignFilesAreRefused)
{
    store.save(QStringLiteral("token"));
    const QByteArray elsewhere = QFile::encodeName(root.filePath(QStringLiteral("elsewhere")));
    // The link will point to a valid copy of the token file. If the store followed it, the read
    // would succeed, so the test would notice.
    QFile::copy(file(QStringLiteral("session.enc")), root.filePath(QStringLiteral("elsewhere")));

    // A symbolic link in place of the token file is not followed, and is not "missing".
    QFile::rename(file(QStringLiteral("session.enc")), root.filePath(QStringLiteral("moved")));
    ASSERT_EQ(::symlink(elsewhere.constData(), QFile::encodeName(file(QStringLiteral("session.enc"))).constData()), 0);
    // ELOOP is what open() reports for a symbolic link under O_NOFOLLOW. A plain "no token" result
    // would hide that something sits in the token's place.
    EXPECT_STORE_ERROR(store.read(), Kind::posix, ELOOP);
    // Removes the link itself, not its target, and frees the name so that the real file can be
    // moved back.
    QFile::remove(file(QStringLiteral("session.enc")));
    QFile::rename(root.filePath(QStringLiteral("moved")), file(QStringLiteral("session.enc")));
    ASSERT_EQ(store.read(), QStringLiteral("token"));

    // A key with a second hard link is refused, for reading and for saving.
    const QByteArray second = QFile::encodeName(root.filePath(QStringLiteral("key-copy")));
    // The second name lies outside the account folder, so only the link count of the key file, now
    // 2, gives it away. After the unlink the count is 1 again and the same file is accepted.
    ASSERT_EQ(::link(QFile::encodeName(file(QStringLiteral("key"))).constData(), second.constData()), 0);
    EXPECT_STORE_ERROR(store.read(), Kind::unsafeFile, 1);
    EXPECT_STORE_ERROR(store.save(QStringLiteral("other")), Kind::unsafeFile, 1);
    ::unlink(second.constData());
    EXPECT_EQ(store.read(), QStringLiteral("token"));

    // A file larger than 64 KiB fails the check before it is read.
    write(QStringLiteral("installation-id"), QByteArray(65537, 'x'));
    EXPECT_STORE_ERROR(store.installationID(), Kind::unsafeFile, 1);
    write(QStringLiteral("installation-id"), QByteArray(65536, 'x'));
    // 65536 bytes is exactly the limit and passes the size check. The content is no identifier, so
    // a new one of 36 characters is returned instead of an error.
    EXPECT_EQ(store.installationID().size(), 36);

    // A lock file that is a symbolic link.
    QFile::remove(file(QStringLiteral(".lock")));
    ASSERT_EQ(::symlink(elsewhere.constData(), QFile::encodeName(file(QStringLiteral(".lock"))).constData()), 0);
    // The token file is in place again here. That matters, because read() returns before it
    // touches the lock when no token is stored.
    EXPECT_STORE_ERROR(store.read(), Kind::posix, ELOOP);
}

TEST_F(LocalAccountStoreTest, FolderThatIsALinkIsRefused)
{
    store.save(QStringLiteral("token"));
    const QString real = root.filePath(QStringLiteral("real"));
    // The real folder keeps its valid files and is reached through a link of the old name, so the
    // link is the only thing wrong.
    ASSERT_TRUE(QDir().rename(folder(), real));
    const QStringList before = QDir(real).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    ASSERT_EQ(::symlink(QFile::encodeName(real).constData(), QFile::encodeName(folder()).constData()), 0);
    EXPECT_STORE_ERROR(store.read(), Kind::unsafeFile, 1);
    EXPECT_STORE_ERROR(store.save(QStringLiteral("other")), Kind::unsafeFile, 1);
    // Compares names in the real folder, to show that the refused calls added and removed nothing
    // behind the link.
    EXPECT_EQ(QDir(real).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), before);
}

// With no token stored, reading touches nothing: a folder that cannot be made, locked or
// trusted is the save's problem, not the restore's.
TEST_F(LocalAccountStoreTest, ReadingWithNothingStoredTouchesNothing)
{
    const QString plainFile = root.filePath(QStringLiteral("not-a-folder"));
    QFile plain(plainFile);
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();
    // The parent of this folder is a regular file, so the folder can neither exist nor be made.
    // The read must treat that like a missing token.
    LocalAccountStore underFile(plainFile + QStringLiteral("/Account"));
    EXPECT_EQ(underFile.read(), std::nullopt);

    EXPECT_EQ(store.read(), std::nullopt);
    EXPECT_FALSE(QFileInfo::exists(folder()));

    QDir().mkpath(folder());
    const int holder = ::open(QFile::encodeName(file(QStringLiteral(".lock"))).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(holder, 0);
    // A flock belongs to the open file description, so a second open of .lock conflicts even
    // within one process. The read still succeeds, which shows that it looks for the token before
    // it takes the lock.
    ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
    EXPECT_EQ(store.read(), std::nullopt);
    ::close(holder);
}

TEST_F(LocalAccountStoreTest, FilesOwnedByAnotherUserAreRefused)
{
    // Root is not stopped by permission bits, so a refusal below has to come from the store's own
    // ownership check.
    if (::geteuid() != 0)
        GTEST_SKIP() << "changing a file's owner needs root";
    store.save(QStringLiteral("token"));
    // The key is handed over before the folder: a folder with a foreign owner is itself refused
    // and would hide whether the key was checked.
    ASSERT_EQ(::chown(QFile::encodeName(file(QStringLiteral("key"))).constData(), 65534, 65534), 0);
    EXPECT_STORE_ERROR(store.read(), Kind::unsafeFile, 1);
    ASSERT_EQ(::chown(QFile::encodeName(folder()).constData(), 65534, 65534), 0);
    EXPECT_STORE_ERROR(store.deleteToken(), Kind::unsafeFile, 1);
}

TEST_F(LocalAccountStoreTest, LockHeldByAnotherDescriptorFailsAtOnce)
{
    store.save(QStringLiteral("token"));
    // Let go only at a generous deadline: an operation that waited for the lock would
    // succeed then instead of failing.
    LockHolder holder(folder(), std::chrono::seconds(30));
    ASSERT_TRUE(holder.held());

    // EWOULDBLOCK is the errno of a non-blocking flock on a lock that is taken. Reading reaches
    // the lock here because a token is stored.
    EXPECT_STORE_ERROR(store.read(), Kind::posix, EWOULDBLOCK);
    EXPECT_STORE_ERROR(store.save(QStringLiteral("other")), Kind::posix, EWOULDBLOCK);
    EXPECT_STORE_ERROR(store.deleteToken(), Kind::posix, EWOULDBLOCK);
    EXPECT_STORE_ERROR(store.installationID(), Kind::posix, EWOULDBLOCK);
    // The token check comes before the lock.
    EXPECT_STORE_ERROR(store.save(QString()), Kind::invalidData, 0);

    holder.release();
    // The token is unchanged after the refused save and delete, so neither did part of its work
    // before failing on the lock.
    EXPECT_EQ(store.read(), QStringLiteral("token"));
}

TEST_F(LocalAccountStoreTest, DeleteKeepsKeyAndIdentifierAndMayRepeat)
{
    store.save(QStringLiteral("token"));
    const QString id = store.installationID();
    store.deleteToken();
    // The second call finds no token file and must still return normally.
    store.deleteToken();
    EXPECT_EQ(store.read(), std::nullopt);
    EXPECT_TRUE(QFileInfo::exists(file(QStringLiteral("key"))));
    EXPECT_EQ(store.installationID(), id);
}

TEST_F(LocalAccountStoreTest, InstallationIdentifier)
{
    const QString made = store.installationID();
    // \A and \z tie the match to the whole text, whereas $ would also accept a final newline. The
    // groups add up to 8 + 3 × 5 + 1 + 12 = 36 characters.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("\\A[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}\\z")).match(made).hasMatch())
        << made.toStdString();
    EXPECT_EQ(TempDataRoot::readFile(file(QStringLiteral("installation-id"))), made.toUtf8());
    EXPECT_EQ(TempDataRoot::mode(file(QStringLiteral("installation-id"))), 0600);
    EXPECT_EQ(store.installationID(), made);

    struct Case {
        const char* stored;
        bool kept;
    };
    // A stored identifier is kept only if the whole file is a plain UUID. Lower case is returned
    // as it stands, not converted, while an extra newline, space or pair of braces leads to a new
    // identifier.
    const Case cases[] = {
        {"0f3c2a9e-8b1d-4c6e-9a7f-1234567890ab", true},
        {"00000000-0000-0000-0000-000000000000", true},
        {"0F3C2A9E-8B1D-4C6E-9A7F-1234567890AB\n", false},
        {" 0F3C2A9E-8B1D-4C6E-9A7F-1234567890AB", false},
        {"{0F3C2A9E-8B1D-4C6E-9A7F-1234567890AB}", false},
        {"not a uuid", false},
        {"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        write(QStringLiteral("installation-id"), QByteArray(c.stored));
        const QString id = store.installationID();
        if (c.kept) {
            EXPECT_EQ(id, QString::fromLatin1(c.stored));
        } else {
            EXPECT_EQ(id.size(), 36);
            EXPECT_EQ(id, id.toUpper());
            // The replacement must also reach the file, or the next call would make yet another
            // identifier.
            EXPECT_EQ(TempDataRoot::readFile(file(QStringLiteral("installation-id"))), id.toUtf8());
        }
    }
}

// The plain Account folder needs three things together: the release identifier, a build source
// other than "L", and resources outside the source folder. Otherwise the path carries a digest of
// the source folder, which keeps builds from different trees apart.
TEST(LocalAccountStoreFolder, ProductionBuildAloneUsesAccount)
{
    const SimulatedDataFolders folders(QStringLiteral("/data"));
    const QString base = QStringLiteral("/data/ApplicationSupport/Orvane/");
    // The first 12 bytes of the SHA-256 digest become 24 hex digits in the folder name.
    const QString seedDigest = QStringLiteral("LocalAccounts/")
        + QString::fromLatin1(AccountCrypto::sha256("/src/orvane").left(12).toHex());
    struct Case {
        const char* name;
        QString identifier;
        QString resources;
        QVariant buildSource;
        QString expected;
    };
    const Case cases[] = {
        {"installed release", QStringLiteral("com.kestrion.orvane"), QStringLiteral("/usr/share/orvane"), QStringLiteral("G"),
         QStringLiteral("Account")},
        {"release without a build source", QStringLiteral("com.kestrion.orvane"), QStringLiteral("/usr/share/orvane"),
         QVariant(), QStringLiteral("Account")},
        {"build source not a text", QStringLiteral("com.kestrion.orvane"), QStringLiteral("/usr/share/orvane"),
         QVariant(1), QStringLiteral("Account")},
        {"locally built", QStringLiteral("com.kestrion.orvane"), QStringLiteral("/usr/share/orvane"), QStringLiteral("L"),
         seedDigest},
        {"run from a build tree", QStringLiteral("com.kestrion.orvane"), QStringLiteral("/src/orvane/build/Resources"),
         QStringLiteral("G"), seedDigest},
        {"another identifier", QStringLiteral("com.kestrion.orvane.dev"), QStringLiteral("/usr/share/orvane"),
         QStringLiteral("G"), seedDigest},
        {"no identifier", QString(), QStringLiteral("/usr/share/orvane"), QStringLiteral("G"), seedDigest},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimulatedApplicationBundle bundle(c.identifier, {}, c.resources);
        bundle.setInfoValue(QStringLiteral("ZenuBuildSourceDirectory"), QStringLiteral("/src/orvane"));
        // An invalid QVariant stands for a value missing from the bundle, so it is not set at all.
        // Missing and non-text values both count as a release.
        if (c.buildSource.isValid())
            bundle.setInfoValue(QStringLiteral("ZenuBuildSource"), c.buildSource);
        EXPECT_EQ(LocalAccountStore::defaultDirectory(bundle, folders), base + c.expected);
    }

    // Without a source folder the bundle's own path seeds the digest; an empty one counts.
    SimulatedApplicationBundle bundle(QStringLiteral("x"), {}, QStringLiteral("/opt/build/Resources"));
    EXPECT_EQ(LocalAccountStore::defaultDirectory(bundle, folders),
              base + QStringLiteral("LocalAccounts/") + QString::fromLatin1(AccountCrypto::sha256("/opt/build/Resources").left(12).toHex()));
    bundle.setInfoValue(QStringLiteral("ZenuBuildSourceDirectory"), QString(""));
    EXPECT_EQ(LocalAccountStore::defaultDirectory(bundle, folders),
              base + QStringLiteral("LocalAccounts/") + QString::fromLatin1(AccountCrypto::sha256("").left(12).toHex()));
}

} // namespace
