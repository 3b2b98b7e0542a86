/*
 * Talks to the Secret Service through blocking D-Bus calls and turns the replies into a key, a
 * null session or a thrown AccountStoreError. open() negotiates a service session and looks up the
 * default collection, then hands both to a session object whose reads and writes go through one
 * small call helper. That helper also runs unlock prompts: a short-lived thread receives the
 * completion signal while the caller blocks. The marshalling types must be registered before a
 * call carries them, which the constructor sees to.
 */
#include "account/SecretServiceKeyVault.h"

#include "account/AccountStoreError.h"

#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusVariant>
#include <QScopeGuard>
#include <QSemaphore>
#include <QThread>

namespace {

const QString serviceName = QStringLiteral("org.freedesktop.secrets");
const QString servicePath = QStringLiteral("/org/freedesktop/secrets");
const QString serviceInterface = QStringLiteral("org.freedesktop.Secret.Service");
const QString itemInterface = QStringLiteral("org.freedesktop.Secret.Item");
const QString collectionInterface = QStringLiteral("org.freedesktop.Secret.Collection");
const QString sessionInterface = QStringLiteral("org.freedesktop.Secret.Session");
const QString promptInterface = QStringLiteral("org.freedesktop.Secret.Prompt");
const QString noPath = QStringLiteral("/");

using StringMap = QMap<QString, QString>;

[[noreturn]] void fail(int code, const QString& detail)
{
    throw AccountStoreError(AccountStoreError::Kind::keyVault, code, detail);
}

// Both the search in readKey and the item created in storeKey use this map, so the two must agree.
// Changing an entry would leave keys stored earlier unfound.
StringMap attributesFor(const QString& scope)
{
    return {{QStringLiteral("xdg:schema"), QStringLiteral("com.kestrion.orvane.AccountKey")},
            {QStringLiteral("application"), QStringLiteral("orvane")},
            {QStringLiteral("account-folder"), scope}};
}

class Call {
public:
    Call(QDBusConnection connection, std::chrono::milliseconds timeout, std::chrono::milliseconds promptTimeout)
        : m_connection(std::move(connection))
        , m_timeout(int(timeout.count()))
        , m_promptTimeout(promptTimeout)
    {
    }

    // Blocks the calling thread for up to m_timeout milliseconds. Errors and time-outs come back
    // as a message of another type than ReplyMessage, not as an exception, so open() can treat
    // them as no vault.
    QDBusMessage operator()(const QString& path, const QString& interface, const QString& method,
                            const QVariantList& arguments = {}) const
    {
        QDBusMessage message = QDBusMessage::createMethodCall(serviceName, path, interface, method);
        message.setArguments(arguments);
        return m_connection.call(message, QDBus::Block, m_timeout);
    }

    // The same call, failing with the vault's error on a D-Bus error or a short reply.
    QDBusMessage checked(const QString& path, const QString& interface, const QString& method,
                         const QVariantList& arguments, int replyArguments) const
    {
        const QDBusMessage reply = (*this)(path, interface, method, arguments);
        if (reply.type() != QDBusMessage::ReplyMessage)
            fail(SecretServiceKeyVault::errorCallFailed, method + QStringLiteral(" ") + reply.errorName());
        // Callers index the reply's arguments directly, so `replyArguments` must be at least their
        // highest index plus one: 2 for a caller that reads at(1).
        if (reply.arguments().size() < replyArguments)
            fail(SecretServiceKeyVault::errorMalformedReply, method);
        return reply;
    }

    const QDBusConnection& connection() const { return m_connection; }

    // Shows the service's prompt and waits for the user. The result when completed, none
    // when dismissed or past the deadline.
    std::optional<QVariant> runPrompt(const QDBusObjectPath& prompt) const;

private:
    QDBusConnection m_connection;
    int m_timeout;
    std::chrono::milliseconds m_promptTimeout;
};

} // namespace

// Receives the prompt's Completed signal on a thread of its own, so the caller can wait
// with a deadline without an event loop.
class SecretServicePromptWatcher final : public QObject {
    Q_OBJECT
public:
    // These fields are written on the watcher's thread before `done` is released, and runPrompt
    // reads them only after acquiring it. The semaphore is what orders the two threads.
    bool dismissed = true;
    QVariant result;
    QSemaphore done;

public slots:
    void completed(bool wasDismissed, const QDBusVariant& value)
    {
        dismissed = wasDismissed;
        result = value.variant();
        done.release();
    }
};

namespace {

std::optional<QVariant> Call::runPrompt(const QDBusObjectPath& prompt) const
{
    QThread thread;
    thread.setObjectName(QStringLiteral("Orvane.SecretServicePrompt"));
    SecretServicePromptWatcher watcher;
    // The slot has to run in this thread's event loop; the caller is blocked in tryAcquire and
    // could not deliver a queued signal to itself.
    watcher.moveToThread(&thread);
    thread.start();
    // Guards run in reverse order: the signal is disconnected first, then the thread is stopped
    // and joined, and only then are the watcher and the QThread destroyed. Destroying a QThread
    // that still runs would abort the process.
    const auto finish = qScopeGuard([&] {
        thread.quit();
        thread.wait();
    });
    QDBusConnection connection = m_connection;
    // Subscribed before Prompt is called, since a prompt that completes at once would otherwise
    // signal before anyone listens and the wait would run to its deadline.
    if (!connection.connect(serviceName, prompt.path(), promptInterface, QStringLiteral("Completed"), &watcher,
                            SLOT(completed(bool,QDBusVariant))))
        return std::nullopt;
    const auto unsubscribe = qScopeGuard([&] {
        connection.disconnect(serviceName, prompt.path(), promptInterface, QStringLiteral("Completed"), &watcher,
                              SLOT(completed(bool,QDBusVariant)));
    });
    // No window of ours to attach the prompt to.
    const QDBusMessage shown = (*this)(prompt.path(), promptInterface, QStringLiteral("Prompt"), {QString()});
    if (shown.type() != QDBusMessage::ReplyMessage)
        return std::nullopt;
    // With the default of 60 seconds this waits 60000 ms. Past that, Dismiss is sent without
    // awaiting a reply, so the dialog does not linger after the caller has given up.
    if (!watcher.done.tryAcquire(1, int(m_promptTimeout.count()))) {
        connection.send(QDBusMessage::createMethodCall(serviceName, prompt.path(), promptInterface, QStringLiteral("Dismiss")));
        return std::nullopt;
    }
    if (watcher.dismissed)
        return std::nullopt;
    return watcher.result;
}

// Arrays and structures arrive as a QDBusArgument still to be demarshalled, while simple types
// such as an object path arrive as themselves. A value that cannot be converted gives a default T,
// for example an object path with an empty path.
template <typename T>
T argumentAs(const QVariant& value)
{
    if (value.canConvert<QDBusArgument>())
        return qdbus_cast<T>(value.value<QDBusArgument>());
    return value.value<T>();
}

class SecretServiceSession final : public SealingKeyVault::Session {
public:
    SecretServiceSession(Call call, QDBusObjectPath session, QDBusObjectPath collection)
        : m_call(std::move(call))
        , m_session(std::move(session))
        , m_collection(std::move(collection))
    {
    }

    // Sent without waiting for an answer, so destruction neither blocks nor throws.
    ~SecretServiceSession() override
    {
        QDBusMessage close = QDBusMessage::createMethodCall(serviceName, m_session.path(), sessionInterface,
                                                            QStringLiteral("Close"));
        m_call.connection().send(close);
    }

    std::optional<QByteArray> readKey(const QString& scope) override
    {
        const QDBusMessage found = m_call.checked(servicePath, serviceInterface, QStringLiteral("SearchItems"),
                                                  {QVariant::fromValue(attributesFor(scope))}, 2);
        // SearchItems answers two lists, unlocked items first and locked ones second. One unlocked
        // match is enough to go on without a prompt.
        QList<QDBusObjectPath> unlocked = argumentAs<QList<QDBusObjectPath>>(found.arguments().at(0));
        const QList<QDBusObjectPath> lockedItems = argumentAs<QList<QDBusObjectPath>>(found.arguments().at(1));
        if (unlocked.isEmpty() && lockedItems.isEmpty())
            return std::nullopt;
        // Unlock answers the items it could open at once and a prompt path, "/" meaning no prompt
        // is needed. For example, a reply of an empty list and "/prompt/1" runs that prompt, whose
        // result is the list of items now unlocked.
        if (unlocked.isEmpty()) {
            const QDBusMessage opened = m_call.checked(servicePath, serviceInterface, QStringLiteral("Unlock"),
                                                       {QVariant::fromValue(lockedItems)}, 2);
            unlocked = argumentAs<QList<QDBusObjectPath>>(opened.arguments().at(0));
            const QDBusObjectPath prompt = argumentAs<QDBusObjectPath>(opened.arguments().at(1));
            if (unlocked.isEmpty() && prompt.path() != noPath) {
                if (const std::optional<QVariant> result = m_call.runPrompt(prompt))
                    unlocked = argumentAs<QList<QDBusObjectPath>>(*result);
            }
            // A dismissed prompt, a missed deadline and an empty result all end here, which keeps
            // a locked key distinct from the "no key" answer above.
            if (unlocked.isEmpty())
                fail(SecretServiceKeyVault::errorLocked, QStringLiteral("item locked"));
        }
        // The secret is encoded for the session named in the call. With the plain algorithm
        // negotiated in open(), its value is the key's bytes as they are.
        const QDBusMessage secret = m_call.checked(unlocked.first().path(), itemInterface, QStringLiteral("GetSecret"),
                                                   {QVariant::fromValue(m_session)}, 1);
        return argumentAs<SecretServiceSecret>(secret.arguments().at(0)).value;
    }

    void storeKey(const QString& scope, const QByteArray& key) override
    {
        QVariantMap properties;
        properties.insert(QStringLiteral("org.freedesktop.Secret.Item.Label"), QStringLiteral("Orvane sign-in key"));
        properties.insert(QStringLiteral("org.freedesktop.Secret.Item.Attributes"),
                          QVariant::fromValue(attributesFor(scope)));
        // The parameters stay empty because the plain algorithm has none.
        const SecretServiceSecret secret{m_session, {}, key, QStringLiteral("application/octet-stream")};
        // The final true asks the service to replace an item with the same attributes, so saving
        // again for one scope does not pile up items.
        const QDBusMessage created = m_call.checked(m_collection.path(), collectionInterface, QStringLiteral("CreateItem"),
                                                    {properties, QVariant::fromValue(secret), true}, 2);
        const QDBusObjectPath prompt = argumentAs<QDBusObjectPath>(created.arguments().at(1));
        // A prompt path of "/" means the item was created without asking the user.
        if (prompt.path() == noPath)
            return;
        // The prompt unlocks the collection and then creates the item.
        const std::optional<QVariant> result = m_call.runPrompt(prompt);
        // A completed prompt must name the created item; an empty path or "/" counts as not
        // stored, the same as a dismissal.
        if (!result || argumentAs<QDBusObjectPath>(*result).path().isEmpty()
            || argumentAs<QDBusObjectPath>(*result).path() == noPath)
            fail(SecretServiceKeyVault::errorLocked, QStringLiteral("collection locked"));
    }

private:
    Call m_call;
    QDBusObjectPath m_session;
    QDBusObjectPath m_collection;
};

} // namespace

// The field order is the wire format and must match operator>> below. Qt also derives the
// registered D-Bus signature from what this operator writes.
QDBusArgument& operator<<(QDBusArgument& argument, const SecretServiceSecret& secret)
{
    argument.beginStructure();
    argument << secret.session << secret.parameters << secret.value << secret.contentType;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, SecretServiceSecret& secret)
{
    argument.beginStructure();
    argument >> secret.session >> secret.parameters >> secret.value >> secret.contentType;
    argument.endStructure();
    return argument;
}

void SecretServiceKeyVault::registerTypes()
{
    // The static initialiser runs once, even when several vaults are constructed at the same time.
    static const bool registered = [] {
        qDBusRegisterMetaType<SecretServiceSecret>();
        qDBusRegisterMetaType<StringMap>();
        qDBusRegisterMetaType<QList<QDBusObjectPath>>();
        return true;
    }();
    Q_UNUSED(registered);
}

SecretServiceKeyVault::SecretServiceKeyVault(QDBusConnection connection, std::chrono::milliseconds timeout,
                                             std::chrono::milliseconds promptTimeout)
    : m_connection(std::move(connection))
    , m_timeout(timeout)
    , m_promptTimeout(promptTimeout)
{
    registerTypes();
}

// Uses the unchecked call, so an error or short reply gives null instead of an exception. Each of
// the two calls has its own time-out: with the default 3000 ms, a slow service can hold the caller
// for nearly six seconds.
std::unique_ptr<SealingKeyVault::Session> SecretServiceKeyVault::open()
{
    if (!m_connection.isConnected())
        return nullptr;
    const Call call(m_connection, m_timeout, m_promptTimeout);
    // The plain algorithm: the key crosses only the user's own session bus.
    const QDBusMessage opened = call(servicePath, serviceInterface, QStringLiteral("OpenSession"),
                                     {QStringLiteral("plain"), QVariant::fromValue(QDBusVariant(QString()))});
    if (opened.type() != QDBusMessage::ReplyMessage || opened.arguments().size() < 2)
        return nullptr;
    const QDBusObjectPath session = argumentAs<QDBusObjectPath>(opened.arguments().at(1));
    const QDBusMessage alias = call(servicePath, serviceInterface, QStringLiteral("ReadAlias"), {QStringLiteral("default")});
    // A failed lookup is folded into "/", the path the service itself gives for an unset alias, so
    // one test below covers both.
    const QDBusObjectPath collection = alias.type() == QDBusMessage::ReplyMessage && !alias.arguments().isEmpty()
        ? argumentAs<QDBusObjectPath>(alias.arguments().at(0))
        : QDBusObjectPath(noPath);
    // Created before the collection is tested, so that the session already opened has an owner on
    // the early return.
    auto result = std::make_unique<SecretServiceSession>(call, session, collection);
    if (collection.path().isEmpty() || collection.path() == noPath)
        return nullptr; // closes the session
    return result;
}

#include "SecretServiceKeyVault.moc"
