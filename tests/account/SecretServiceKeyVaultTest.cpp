/*
 * Checks that the account store keeps its sealing key in the desktop's Secret Service when one
 * answers, and in the key file when none does. A fake service on a private D-Bus answers from a
 * worker thread, because the vault blocks the main thread while it waits. Calls pass from the
 * store through the vault and the bus to handleMessage(), whose behaviour the tests steer through
 * the flags for locking and prompts. The tests then look at the fake's items and counters and at
 * the account folder. Without startService() nobody owns the service name.
 */
#include "account/AccountSession.h"
#include "account/AccountStoreError.h"
#include "account/LocalAccountStore.h"
#include "account/SecretServiceKeyVault.h"
#include "support/PrivateBus.h"
#include "support/TempDataRoot.h"
#include "support/WaitUntil.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QMutex>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>

#include <gtest/gtest.h>

namespace {

using StringMap = QMap<QString, QString>;

// Compound D-Bus values such as maps and structs arrive as a QDBusArgument that still has to be
// demarshalled, while simple types arrive ready to use. This takes both.
template <typename T>
T cast(const QVariant& value)
{
    return value.canConvert<QDBusArgument>() ? qdbus_cast<T>(value.value<QDBusArgument>()) : value.value<T>();
}

// The Secret Service as a desktop keyring speaks it, reduced to what the vault calls.
class FakeSecretService final : public QDBusVirtualObject {
public:
    // What the user does with an unlock prompt.
    enum class PromptAnswer { complete, dismiss, ignore };

    // A plain bool, unlike the atomics below, so it has to be set before startService() lets the
    // worker thread read it.
    bool hasDefaultCollection = true;
    // Atomic because the main thread changes it between calls while the worker reads it, and a
    // completed prompt clears it from the worker.
    std::atomic<bool> locked = false;
    std::atomic<PromptAnswer> promptAnswer = PromptAnswer::dismiss;
    std::atomic<int> promptsShown{0};
    std::atomic<int> promptsDismissedByCaller{0};

    QString introspect(const QString&) const override { return {}; }

    // Runs on the worker thread and dispatches on the method name. The mutex is held throughout,
    // so createItem() can rely on it. Returning false leaves the message unhandled, and Qt answers
    // the caller with an error.
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override
    {
        QMutexLocker lock(&m_mutex);
        const QString member = message.member();
        const QVariantList args = message.arguments();
        QVariantList reply;
        if (member == QLatin1String("OpenSession")) {
            reply = {QVariant::fromValue(QDBusVariant(QString())), QVariant::fromValue(QDBusObjectPath(sessionPath))};
        } else if (member == QLatin1String("ReadAlias")) {
            // The path "/" means "no object" in the Secret Service API. Here it says that there is
            // no default collection, and in the CreateItem replies that there is no prompt or no
            // item.
            reply = {QVariant::fromValue(QDBusObjectPath(hasDefaultCollection ? collectionPath : QStringLiteral("/")))};
        } else if (member == QLatin1String("SearchItems")) {
            const StringMap wanted = cast<StringMap>(args.at(0));
            QList<QDBusObjectPath> found;
            for (auto it = m_items.cbegin(); it != m_items.cend(); ++it) {
                bool matches = true;
                // An item matches if it carries all the wanted attributes, and further attributes
                // of its own do not matter. A missing key yields an empty string from value(), so
                // it cannot match a non-empty one.
                for (auto w = wanted.cbegin(); w != wanted.cend(); ++w)
                    matches = matches && it->attributes.value(w.key()) == w.value();
                if (matches)
                    found.append(QDBusObjectPath(it.key()));
            }
            const QList<QDBusObjectPath> none;
            // The reply has two lists, unlocked items first and locked ones second. One flag
            // stands for the whole collection, so all matches land in the same list.
            reply = {QVariant::fromValue(locked ? none : found), QVariant::fromValue(locked ? found : none)};
        } else if (member == QLatin1String("Unlock")) {
            const QList<QDBusObjectPath> none;
            // Forgets a creation whose prompt was never completed. Otherwise the prompt for this
            // unlock would create that old item and report its path instead of the list of
            // unlocked items.
            m_pendingCreate.clear();
            reply = {QVariant::fromValue(none), QVariant::fromValue(QDBusObjectPath(promptPath))};
        } else if (member == QLatin1String("CreateItem")) {
            if (locked) {
                // Nothing is created yet. The arguments wait here until the Prompt branch
                // completes, and the caller gets "/" as the item together with the prompt to show.
                m_pendingCreate = args;
                reply = {QVariant::fromValue(QDBusObjectPath(QStringLiteral("/"))),
                         QVariant::fromValue(QDBusObjectPath(promptPath))};
            } else {
                reply = {QVariant::fromValue(QDBusObjectPath(createItem(args))),
                         QVariant::fromValue(QDBusObjectPath(QStringLiteral("/")))};
            }
        } else if (member == QLatin1String("Prompt") && message.path() == promptPath) {
            ++promptsShown;
            // The method reply goes out before the Completed signal, so the caller sees its call
            // return first. This branch then returns by itself, as the common reply at the end
            // would be a second one.
            connection.send(message.createReply());
            if (promptAnswer == PromptAnswer::complete) {
                // Unlocks the collection, then finishes what waited for it.
                locked = false;
                QVariant result;
                // The result type depends on what raised the prompt: a list of paths for Unlock, a
                // single path for CreateItem. A stale m_pendingCreate does no harm, since Unlock
                // clears it and a locked CreateItem overwrites it before the next prompt.
                if (m_pendingCreate.isEmpty()) {
                    QList<QDBusObjectPath> all;
                    for (auto it = m_items.cbegin(); it != m_items.cend(); ++it)
                        all.append(QDBusObjectPath(it.key()));
                    result = QVariant::fromValue(all);
                } else {
                    result = QVariant::fromValue(QDBusObjectPath(createItem(m_pendingCreate)));
                }
                sendCompleted(connection, false, result);
            } else if (promptAnswer == PromptAnswer::dismiss) {
                // With the answer "ignore" neither branch is taken, so no Completed signal is sent
                // and the caller has to give up by itself.
                sendCompleted(connection, true, QString());
            }
            return true;
        } else if (member == QLatin1String("Dismiss") && message.path() == promptPath) {
            ++promptsDismissedByCaller;
        } else if (member == QLatin1String("GetSecret")) {
            const SecretServiceSecret secret{QDBusObjectPath(sessionPath), {}, m_items.value(message.path()).secret,
                                             QStringLiteral("application/octet-stream")};
            reply = {QVariant::fromValue(secret)};
        } else if (member == QLatin1String("Close")) {
            ++closedSessions;
        } else {
            return false;
        }
        connection.send(message.createReply(reply));
        return true;
    }

    void addItem(const StringMap& attributes, const QByteArray& secret)
    {
        QMutexLocker lock(&m_mutex);
        m_items[collectionPath + QStringLiteral("/") + QString::number(m_items.size() + 1)] = {attributes, secret};
    }

    // Returns copies made under the mutex, so a test can look at them on the main thread while the
    // worker goes on changing the map.
    std::vector<std::pair<StringMap, QByteArray>> items()
    {
        QMutexLocker lock(&m_mutex);
        std::vector<std::pair<StringMap, QByteArray>> out;
        for (const Item& item : m_items)
            out.emplace_back(item.attributes, item.secret);
        return out;
    }

    std::atomic<int> closedSessions{0};

private:
    // Expects the caller to hold m_mutex, which is not recursive and would deadlock if locked
    // again here. The arguments are the properties, the secret and the replace flag.
    QString createItem(const QVariantList& args)
    {
        const QVariantMap properties = cast<QVariantMap>(args.at(0));
        const StringMap attributes = cast<StringMap>(properties.value(QStringLiteral("org.freedesktop.Secret.Item.Attributes")));
        QString path;
        // With the replace flag set, an item with exactly the same attributes is overwritten under
        // its old path. Otherwise the next number is used: with one item stored, the new path ends
        // in /2. Items are not removed, so numbers do not collide.
        for (auto it = m_items.cbegin(); it != m_items.cend(); ++it)
            if (it->attributes == attributes && args.at(2).toBool())
                path = it.key();
        if (path.isEmpty())
            path = collectionPath + QStringLiteral("/") + QString::number(m_items.size() + 1);
        m_items[path] = {attributes, cast<SecretServiceSecret>(args.at(1)).value};
        return path;
    }

    // The signal carries the dismissed flag and the result wrapped in a D-Bus variant, since the
    // type of the result differs from prompt to prompt.
    void sendCompleted(const QDBusConnection& connection, bool dismissed, const QVariant& result)
    {
        QDBusMessage signal = QDBusMessage::createSignal(promptPath, QStringLiteral("org.freedesktop.Secret.Prompt"),
                                                         QStringLiteral("Completed"));
        signal.setArguments({dismissed, QVariant::fromValue(QDBusVariant(result))});
        connection.send(signal);
    }

    const QString promptPath = QStringLiteral("/org/freedesktop/secrets/prompt/p1");
    QVariantList m_pendingCreate;
    struct Item {
        StringMap attributes;
        QByteArray secret;
    };
    const QString sessionPath = QStringLiteral("/org/freedesktop/secrets/session/s1");
    const QString collectionPath = QStringLiteral("/org/freedesktop/secrets/collection/login");
    QMutex m_mutex;
    QMap<QString, Item> m_items;
};

class SecretServiceKeyVaultTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SecretServiceKeyVault::registerTypes();
        // A fatal failure in SetUp skips the test body, but TearDown still runs. It therefore has
        // to cope with a client, vault and store that were never made.
        if (bus.address().isEmpty())
            FAIL() << "dbus-daemon did not start (scripts/install-deps installs it)";
        client = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(bus.address(), QStringLiteral("vault-client")));
        ASSERT_TRUE(client->isConnected()) << bus.address().toStdString() << " " << client->lastError().message().toStdString();
        vault = std::make_shared<SecretServiceKeyVault>(*client);
        store = std::make_unique<LocalAccountStore>(folder(), vault);
    }

    // Starts the fake service on its own connection, answering from a worker thread
    // while the vault's blocking calls wait on the main thread.
    void startService()
    {
        // On its thread before it is reachable: a call that came while it moved would find it
        // half moved.
        service.moveToThread(&worker);
        worker.start();
        QDBusConnection connection = QDBusConnection::connectToBus(bus.address(), QStringLiteral("vault-service"));
        // Set before the assertions, so that TearDown also closes the connection when one of the
        // registrations fails.
        serviceStarted = true;
        // SubPath sends calls for the paths below this one, such as the collection, session and
        // prompt, to the same object.
        ASSERT_TRUE(connection.registerVirtualObject(QStringLiteral("/org/freedesktop/secrets"), &service,
                                                     QDBusConnection::SubPath));
        // The name is claimed last: a client that finds an owner for it can then already reach the
        // object.
        ASSERT_TRUE(connection.registerService(QStringLiteral("org.freedesktop.secrets")));
    }

    void TearDown() override
    {
        // The order matters. The service leaves the bus before its thread stops, so no call is
        // left to a dead event loop. The store is released before the vault and the vault before
        // the client connection, and only then is the named connection closed.
        if (serviceStarted)
            QDBusConnection::disconnectFromBus(QStringLiteral("vault-service"));
        worker.quit();
        worker.wait(3000);
        store.reset();
        vault.reset();
        client.reset();
        QDBusConnection::disconnectFromBus(QStringLiteral("vault-client"));
    }

    QString folder() const { return root.filePath(QStringLiteral("Account")); }
    // The session's Close call is handled on the worker thread and may arrive after the store call
    // has returned, so the counter is polled instead of read once.
    bool waitUntilClosed()
    {
        return waitUntil([&] { return service.closedSessions.load() > 0; });
    }

    // Declaration order counts here: bus takes its folder from root. The service comes after
    // worker and is destroyed before it, by which time TearDown has asked the thread to stop.
    TempDataRoot root;
    PrivateBus bus{root.path()};
    QThread worker;
    FakeSecretService service;
    bool serviceStarted = false;
    std::unique_ptr<QDBusConnection> client;
    std::shared_ptr<SecretServiceKeyVault> vault;
    std::unique_ptr<LocalAccountStore> store;
};

TEST_F(SecretServiceKeyVaultTest, KeyLivesInTheServiceAndTheTokenFileKeepsItsFormat)
{
    startService();
    store->save(QStringLiteral("token-1"));
    EXPECT_FALSE(QFileInfo::exists(folder() + QStringLiteral("/key")));
    const auto items = service.items();
    ASSERT_EQ(items.size(), 1u);
    // The account folder is stored as an attribute, which ties the key to this folder when several
    // stores share a keyring.
    EXPECT_EQ(items[0].first.value(QStringLiteral("account-folder")), folder());
    EXPECT_EQ(items[0].second.size(), 32);
    const QByteArray sealed = TempDataRoot::readFile(folder() + QStringLiteral("/session.enc"));
    EXPECT_EQ(sealed.at(0), '\x01');
    // The same layout as with a key file: 1 version byte, 12 of nonce, 7 for token-1 and 16 of
    // tag, 36 in all.
    EXPECT_EQ(sealed.size(), 1 + 12 + 7 + 16);

    // Another store (a restart) opens it, and a second save reuses the key.
    LocalAccountStore restarted(folder(), vault);
    EXPECT_EQ(restarted.read(), QStringLiteral("token-1"));
    restarted.save(QStringLiteral("token-2"));
    EXPECT_EQ(service.items().size(), 1u);
    // Compared with the copy taken after the first save. A count of one item alone would not show
    // a key overwritten in place.
    EXPECT_EQ(service.items()[0].second, items[0].second);
    EXPECT_EQ(store->read(), QStringLiteral("token-2"));
    EXPECT_TRUE(waitUntilClosed());
}

TEST_F(SecretServiceKeyVaultTest, LockedItemWhosePromptIsDismissedIsAnErrorAndKeepsTheToken)
{
    startService();
    store->save(QStringLiteral("token"));
    service.locked = true;
    service.promptAnswer = FakeSecretService::PromptAnswer::dismiss;
    try {
        store->read();
        FAIL() << "a locked key must not read";
    } catch (const AccountStoreError& error) {
        EXPECT_EQ(error.kind(), AccountStoreError::Kind::keyVault);
        // The key exists but cannot be reached, so the read must report that it is locked instead
        // of "no token".
        EXPECT_EQ(error.code(), SecretServiceKeyVault::errorLocked);
    }
    EXPECT_EQ(service.promptsShown.load(), 1);
    EXPECT_FALSE(QFileInfo::exists(folder() + QStringLiteral("/key")));

    // At launch that is the restore message, and the sealed token stays for a later try.
    AccountSession session(std::make_shared<LocalAccountStore>(folder(), vault), QUrl(QStringLiteral("http://127.0.0.1:9")), *root.services().clock,
                           *root.services().urlOpener);
    // The session has already tried to read the token in its constructor, which accounts for the
    // second prompt of this test.
    EXPECT_FALSE(session.isSignedIn());
    EXPECT_EQ(session.feedback(), QStringLiteral("无法恢复本机登录状态，请重新登录。"));
    EXPECT_TRUE(QFileInfo::exists(folder() + QStringLiteral("/session.enc")));

    // Unlocked at the next prompt, the same token opens.
    service.promptAnswer = FakeSecretService::PromptAnswer::complete;
    EXPECT_EQ(store->read(), QStringLiteral("token"));
    // The prompts add up over the test: one for the first read, one for the session's start and
    // one for this read.
    EXPECT_EQ(service.promptsShown.load(), 3);
}

TEST_F(SecretServiceKeyVaultTest, SignInWithALockedKeyringRunsThePrompt)
{
    struct Case {
        const char* label;
        FakeSecretService::PromptAnswer answer;
        bool keyInKeyring; // otherwise in the folder's key file
        bool callerDismissed; // the vault gave up waiting and withdrew the prompt
    };
    const Case cases[] = {
        {"completed", FakeSecretService::PromptAnswer::complete, true, false},
        {"dismissed", FakeSecretService::PromptAnswer::dismiss, false, false},
        {"never answered", FakeSecretService::PromptAnswer::ignore, false, true},
    };
    startService();
    int run = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // A folder of its own per round, Account1 to Account3, so a key stored in an earlier round
        // cannot serve a later one.
        const QString account = folder() + QString::number(++run);
        // Short time limits let the "never answered" round finish quickly, as nothing but the
        // vault's own timeout ends that wait.
        auto quickVault = std::make_shared<SecretServiceKeyVault>(*client, std::chrono::milliseconds(3000),
                                                                  std::chrono::milliseconds(200));
        LocalAccountStore signingIn(account, quickVault);
        // Set again in each round, because a completed prompt unlocks the fake for good.
        service.locked = true;
        service.promptAnswer = c.answer;
        // The counters run on through all the rounds, so each round compares with the values at
        // its own start.
        const int shown = service.promptsShown.load();
        const int withdrawn = service.promptsDismissedByCaller.load();

        EXPECT_NO_THROW(signingIn.save(QStringLiteral("token-") + QString::number(run)));
        EXPECT_EQ(service.promptsShown.load(), shown + 1);
        // The key must be in exactly one place. A prompt that was dismissed or left open sends it
        // to the file, and the sign-in still succeeds.
        EXPECT_EQ(QFileInfo::exists(account + QStringLiteral("/key")), !c.keyInKeyring);
        bool inKeyring = false;
        for (const auto& item : service.items())
            inKeyring = inKeyring || item.first.value(QStringLiteral("account-folder")) == account;
        EXPECT_EQ(inKeyring, c.keyInKeyring);
        if (c.callerDismissed) {
            EXPECT_TRUE(waitUntil([&] { return service.promptsDismissedByCaller.load() == withdrawn + 1; }));
        }

        // The next launch, keyring still locked or not, opens the token without asking
        // again when the key is in the file.
        service.promptAnswer = FakeSecretService::PromptAnswer::dismiss;
        // In the first round the completed prompt has left the keyring unlocked, so the key comes
        // from there. In the other two it is still locked and the key comes from the file.
        LocalAccountStore restarted(account, quickVault);
        EXPECT_EQ(restarted.read(), QStringLiteral("token-") + QString::number(run));
    }
}

TEST_F(SecretServiceKeyVaultTest, WithoutAnAnsweringServiceTheKeyFileIsUsed)
{
    // Nobody owns the name: the file keeps the key.
    store->save(QStringLiteral("file-token"));
    EXPECT_EQ(TempDataRoot::readFile(folder() + QStringLiteral("/key")).size(), 32);
    EXPECT_EQ(store->read(), QStringLiteral("file-token"));

    // Once a service answers, the token sealed with the file's key still opens, and the
    // next sign-in keeps its key in the service.
    startService();
    // The service answers now but holds no key for this folder, so the read has to fall back to
    // the key file written before.
    EXPECT_EQ(store->read(), QStringLiteral("file-token"));
    store->save(QStringLiteral("vault-token"));
    EXPECT_EQ(service.items().size(), 1u);
    EXPECT_EQ(store->read(), QStringLiteral("vault-token"));
}

TEST_F(SecretServiceKeyVaultTest, ServiceWithoutDefaultCollectionCountsAsSilent)
{
    // Set before startService(), while no other thread reads the flag yet.
    service.hasDefaultCollection = false;
    startService();
    store->save(QStringLiteral("token"));
    EXPECT_TRUE(service.items().empty());
    // The service owns its name and replies, yet offers nowhere to store an item. The key must
    // then go to the file, just as if nobody had answered.
    EXPECT_EQ(TempDataRoot::readFile(folder() + QStringLiteral("/key")).size(), 32);
    EXPECT_EQ(store->read(), QStringLiteral("token"));
}

} // namespace
