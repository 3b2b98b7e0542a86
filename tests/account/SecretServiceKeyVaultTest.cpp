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

template <typename T>
T cast(const QVariant& value)
{
    return value.canConvert<QDBusArgument>() ? qdbus_cast<T>(value.value<QDBusArgument>()) : value.value<T>();
}

// The Secret Service as a desktop keyring speaks it, reduced to what the vault calls.
class FakeSecretService final : public QDBusVirtualObject {
public:
    bool hasDefaultCollection = true;
    bool locked = false;

    QString introspect(const QString&) const override { return {}; }

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override
    {
        QMutexLocker lock(&m_mutex);
        const QString member = message.member();
        const QVariantList args = message.arguments();
        QVariantList reply;
        if (member == QLatin1String("OpenSession")) {
            reply = {QVariant::fromValue(QDBusVariant(QString())), QVariant::fromValue(QDBusObjectPath(sessionPath))};
        } else if (member == QLatin1String("ReadAlias")) {
            reply = {QVariant::fromValue(QDBusObjectPath(hasDefaultCollection ? collectionPath : QStringLiteral("/")))};
        } else if (member == QLatin1String("SearchItems")) {
            const StringMap wanted = cast<StringMap>(args.at(0));
            QList<QDBusObjectPath> found;
            for (auto it = m_items.cbegin(); it != m_items.cend(); ++it) {
                bool matches = true;
                for (auto w = wanted.cbegin(); w != wanted.cend(); ++w)
                    matches = matches && it->attributes.value(w.key()) == w.value();
                if (matches)
                    found.append(QDBusObjectPath(it.key()));
            }
            const QList<QDBusObjectPath> none;
            reply = {QVariant::fromValue(locked ? none : found), QVariant::fromValue(locked ? found : none)};
        } else if (member == QLatin1String("Unlock")) {
            const QList<QDBusObjectPath> none;
            reply = {QVariant::fromValue(none), QVariant::fromValue(QDBusObjectPath(QStringLiteral("/prompt/1")))};
        } else if (member == QLatin1String("CreateItem")) {
            if (locked) {
                reply = {QVariant::fromValue(QDBusObjectPath(QStringLiteral("/"))),
                         QVariant::fromValue(QDBusObjectPath(QStringLiteral("/prompt/2")))};
            } else {
                const QVariantMap properties = cast<QVariantMap>(args.at(0));
                const StringMap attributes = cast<StringMap>(properties.value(QStringLiteral("org.freedesktop.Secret.Item.Attributes")));
                QString path;
                for (auto it = m_items.cbegin(); it != m_items.cend(); ++it)
                    if (it->attributes == attributes && args.at(2).toBool())
                        path = it.key();
                if (path.isEmpty())
                    path = collectionPath + QStringLiteral("/") + QString::number(m_items.size() + 1);
                m_items[path] = {attributes, cast<SecretServiceSecret>(args.at(1)).value};
                reply = {QVariant::fromValue(QDBusObjectPath(path)), QVariant::fromValue(QDBusObjectPath(QStringLiteral("/")))};
            }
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
        if (bus.address().isEmpty())
            GTEST_SKIP() << "dbus-daemon is not available";
        client = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(bus.address(), QStringLiteral("vault-client")));
        ASSERT_TRUE(client->isConnected()) << bus.address().toStdString() << " " << client->lastError().message().toStdString();
        vault = std::make_shared<SecretServiceKeyVault>(*client);
        store = std::make_unique<LocalAccountStore>(folder(), vault);
    }

    // Starts the fake service on its own connection, answering from a worker thread
    // while the vault's blocking calls wait on the main thread.
    void startService()
    {
        QDBusConnection connection = QDBusConnection::connectToBus(bus.address(), QStringLiteral("vault-service"));
        ASSERT_TRUE(connection.registerService(QStringLiteral("org.freedesktop.secrets")));
        ASSERT_TRUE(connection.registerVirtualObject(QStringLiteral("/org/freedesktop/secrets"), &service,
                                                     QDBusConnection::SubPath));
        service.moveToThread(&worker);
        worker.start();
        serviceStarted = true;
    }

    void TearDown() override
    {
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
    bool waitUntilClosed()
    {
        return waitUntil([&] { return service.closedSessions.load() > 0; });
    }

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
    EXPECT_EQ(items[0].first.value(QStringLiteral("account-folder")), folder());
    EXPECT_EQ(items[0].second.size(), 32);
    const QByteArray sealed = TempDataRoot::readFile(folder() + QStringLiteral("/session.enc"));
    EXPECT_EQ(sealed.at(0), '\x01');
    EXPECT_EQ(sealed.size(), 1 + 12 + 7 + 16);

    // Another store (a restart) opens it, and a second save reuses the key.
    LocalAccountStore restarted(folder(), vault);
    EXPECT_EQ(restarted.read(), QStringLiteral("token-1"));
    restarted.save(QStringLiteral("token-2"));
    EXPECT_EQ(service.items().size(), 1u);
    EXPECT_EQ(service.items()[0].second, items[0].second);
    EXPECT_EQ(store->read(), QStringLiteral("token-2"));
    EXPECT_TRUE(waitUntilClosed());
}

TEST_F(SecretServiceKeyVaultTest, LockedItemIsAnErrorNotAFallback)
{
    startService();
    store->save(QStringLiteral("token"));
    service.locked = true;
    try {
        store->read();
        FAIL() << "a locked key must not read";
    } catch (const AccountStoreError& error) {
        EXPECT_EQ(error.kind(), AccountStoreError::Kind::keyVault);
        EXPECT_EQ(error.code(), SecretServiceKeyVault::errorLocked);
    }
    EXPECT_FALSE(QFileInfo::exists(folder() + QStringLiteral("/key")));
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
    EXPECT_EQ(store->read(), QStringLiteral("file-token"));
    store->save(QStringLiteral("vault-token"));
    EXPECT_EQ(service.items().size(), 1u);
    EXPECT_EQ(store->read(), QStringLiteral("vault-token"));
}

TEST_F(SecretServiceKeyVaultTest, ServiceWithoutDefaultCollectionCountsAsSilent)
{
    service.hasDefaultCollection = false;
    startService();
    store->save(QStringLiteral("token"));
    EXPECT_TRUE(service.items().empty());
    EXPECT_EQ(TempDataRoot::readFile(folder() + QStringLiteral("/key")).size(), 32);
    EXPECT_EQ(store->read(), QStringLiteral("token"));
}

} // namespace
