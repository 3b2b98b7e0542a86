/*
 * Exports a D-Bus object that answers Screenshot calls with a fresh PNG file or a cancelled
 * response. start() connects, creates the object, moves it to the worker thread, and only then
 * exports it and takes the bus name. Calls are handled on that thread; the object works from its
 * own copies of the settings and shares just the atomic call counter with its owner. The
 * destructor takes the object off the bus before it stops the thread and deletes it.
 */
#include "support/FakeScreenshotBackend.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QFile>
#include <QUrl>
#include <QUuid>

namespace {

const QString desktopPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString propertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");
// Below version 2 the portal asks no permission of its own first (KDE's backend has no
// version either).
constexpr uint backendVersion = 1;

} // namespace

class FakeScreenshotBackend::Object final : public QDBusVirtualObject {
public:
    Object(Answer answer, QByteArray png, QString folder, std::shared_ptr<std::atomic<int>> calls)
        : m_answer(answer), m_png(std::move(png)), m_folder(std::move(folder)), m_calls(std::move(calls))
    {
    }

    QString introspect(const QString&) const override
    {
        return QStringLiteral(R"(<interface name="org.freedesktop.impl.portal.Screenshot">
  <method name="Screenshot">
    <arg type="o" name="handle" direction="in"/><arg type="s" name="app_id" direction="in"/>
    <arg type="s" name="parent_window" direction="in"/><arg type="a{sv}" name="options" direction="in"/>
    <arg type="u" name="response" direction="out"/><arg type="a{sv}" name="results" direction="out"/>
  </method>
  <property name="version" type="u" access="read"/>
</interface>)");
    }

    // Returning true tells QtDBus the message has been answered here; false leaves the error reply
    // for an unknown interface or member to QtDBus.
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override
    {
        QDBusConnection bus(connection);
        if (message.interface() == propertiesInterface) {
            if (message.member() == QLatin1String("Get"))
                bus.send(message.createReply(QVariant::fromValue(QDBusVariant(backendVersion))));
            else if (message.member() == QLatin1String("GetAll"))
                bus.send(message.createReply(QVariantMap {{QStringLiteral("version"), backendVersion}}));
            else
                bus.send(message.createErrorReply(QDBusError::UnknownMethod, message.member()));
            return true;
        }
        if (message.interface() != QLatin1String(FakeScreenshotBackend::interface) || message.member() != QLatin1String("Screenshot"))
            return false;
        // Counted before the answer is chosen, so cancelled calls and calls whose file could not
        // be written count too.
        m_calls->fetch_add(1);
        if (m_answer == Answer::cancel) {
            bus.send(message.createReply({uint(2), QVariantMap()}));
            return true;
        }
        const QString path = m_folder + QStringLiteral("/screenshot-") + QUuid::createUuid().toString(QUuid::Id128) + QStringLiteral(".png");
        QFile file(path);
        // Permissions are narrowed while the file is still empty, so the picture is never on disk
        // with wider ones. A short write counts as a failure and gets the same reply as
        // Answer::cancel.
        if (!file.open(QIODevice::WriteOnly) || !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)
            || file.write(m_png) != m_png.size()) {
            bus.send(message.createReply({uint(2), QVariantMap()}));
            return true;
        }
        // Closing flushes the buffered bytes; the caller may open the file as soon as it has the
        // URI.
        file.close();
        bus.send(message.createReply({uint(0), QVariantMap {{QStringLiteral("uri"), QUrl::fromLocalFile(path).toString()}}}));
        return true;
    }

private:
    const Answer m_answer;
    const QByteArray m_png;
    const QString m_folder;
    std::shared_ptr<std::atomic<int>> m_calls;
};

// Connection names are shared across the process, so the random suffix keeps two backends from
// getting the same connection.
FakeScreenshotBackend::FakeScreenshotBackend(Answer answer, QByteArray png, QString folder)
    : m_answer(answer), m_png(std::move(png)), m_folder(std::move(folder)),
      m_connectionName(QStringLiteral("fake-screenshot-backend-") + QUuid::createUuid().toString(QUuid::Id128))
{
    m_thread.setObjectName(QStringLiteral("fake-screenshot-backend"));
}

FakeScreenshotBackend::~FakeScreenshotBackend()
{
    if (m_object) {
        QDBusConnection bus(m_connectionName);
        bus.unregisterObject(desktopPath, QDBusConnection::UnregisterTree);
        QDBusConnection::disconnectFromBus(m_connectionName);
    }
    m_thread.quit();
    m_thread.wait(5000);
    delete m_object;
}

bool FakeScreenshotBackend::start(const QString& busAddress, QString* error)
{
    QDBusConnection bus = QDBusConnection::connectToBus(busAddress, m_connectionName);
    if (!bus.isConnected()) {
        *error = QStringLiteral("the fake Screenshot backend cannot reach the bus");
        return false;
    }
    // Has no parent, as moveToThread() requires, so the destructor must delete it.
    m_object = new Object(m_answer, m_png, m_folder, m_calls);
    m_thread.start();
    // Calls reach the object on its thread.
    m_object->moveToThread(&m_thread);
    // The name comes last: whoever sees it on the bus finds the object already exported. After a
    // failure here m_object stays set, which makes the destructor disconnect.
    if (!bus.registerVirtualObject(desktopPath, m_object, QDBusConnection::SingleNode)
        || !bus.registerService(QLatin1String(busName))) {
        *error = QStringLiteral("the fake Screenshot backend cannot take its name: ") + bus.lastError().message();
        return false;
    }
    return true;
}
