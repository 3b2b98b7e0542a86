#include "platform/linux/LogindSystemLifecycle.h"
#include "support/PrivateBus.h"
#include "support/WaitUntil.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QTemporaryDir>

#include <gtest/gtest.h>

// logind's sleep signal and our session's "Active" property on a private bus that
// stands in for the system bus.

namespace {

using namespace std::chrono_literals;
using Event = SystemLifecycle::Event;

const QString sessionPath = QStringLiteral("/org/freedesktop/login1/session/_31");

// Owns "org.freedesktop.login1" and answers the session lookup, or stays silent.
class LoginManagerStandIn final : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")

public:
    LoginManagerStandIn(QDBusConnection bus, bool answers)
        : m_bus(std::move(bus))
        , m_answers(answers)
    {
        // The object is exported before the name is claimed, so a client that finds the name also
        // finds the method.
        m_bus.registerObject(QStringLiteral("/org/freedesktop/login1"), this, QDBusConnection::ExportAllSlots);
        m_registered = m_bus.registerService(QStringLiteral("org.freedesktop.login1"));
    }

    bool registered() const { return m_registered; }
    int lookups() const { return m_lookups; }

    // True announces that sleep is about to begin, false that it is over.
    void sleep(bool sleeping)
    {
        QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/login1"),
                                                         QStringLiteral("org.freedesktop.login1.Manager"),
                                                         QStringLiteral("PrepareForSleep"));
        signal << sleeping;
        m_bus.send(signal);
    }
    void setActive(bool active)
    {
        QDBusMessage signal = QDBusMessage::createSignal(sessionPath, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                         QStringLiteral("PropertiesChanged"));
        // PropertiesChanged carries three arguments: the interface, the changed values, and the
        // names of properties invalidated without a value, here none.
        signal << QStringLiteral("org.freedesktop.login1.Session") << QVariantMap {{QStringLiteral("Active"), active}}
               << QStringList {};
        m_bus.send(signal);
    }

public slots:
    // The slot's name is the method's name on the bus, so it cannot be renamed freely. Qt fills in
    // the message argument itself; callers pass the pid alone. Unanswered lookups are counted too.
    QDBusObjectPath GetSessionByPID(uint pid, const QDBusMessage& message)
    {
        Q_UNUSED(pid);
        ++m_lookups;
        if (!m_answers)
            message.setDelayedReply(true); // and never answered
        // With a delayed reply set, Qt does not send this value.
        return QDBusObjectPath(sessionPath);
    }

private:
    QDBusConnection m_bus;
    bool m_answers;
    bool m_registered = false;
    int m_lookups = 0;
};

class SystemLifecycleOnLogind : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        bus = std::make_unique<PrivateBus>(folder.path());
        ASSERT_FALSE(bus->address().isEmpty()) << "dbus-daemon did not start";
    }
    // Qt keeps named connections for the whole process, and the tests reuse the same names.
    // Without this, the next test would get a connection to the previous test's bus.
    void TearDown() override
    {
        for (const QString& name : names)
            QDBusConnection::disconnectFromBus(name);
    }
    QDBusConnection connect(const QString& name)
    {
        names.append(name);
        return QDBusConnection::connectToBus(bus->address(), name);
    }

    // Declared before the bus, so the directory is removed after the bus is gone.
    QTemporaryDir folder;
    std::unique_ptr<PrivateBus> bus;
    QStringList names;
    QList<Event> events;
    QStringList unavailable;
};

} // namespace

TEST_F(SystemLifecycleOnLogind, SleepWakeAndSessionSwitchesGiveTheFourEvents)
{
    LoginManagerStandIn logind(connect(QStringLiteral("logind")), true);
    ASSERT_TRUE(logind.registered());
    LogindSystemLifecycle lifecycle(connect(QStringLiteral("program")), 4242);
    lifecycle.start([this](Event event) { events.append(event); },
                    [this](const QString& reason) { unavailable.append(reason); });
    ASSERT_TRUE(waitUntil([&] { return logind.lookups() == 1; }));
    // The session's properties are watched once the lookup's answer is in.
    QCoreApplication::processEvents();

    // In the order sent below: sleep true, sleep false, active false, active true.
    const QList<Event> expected {Event::willSleep, Event::didWake, Event::sessionDidResignActive,
                                 Event::sessionDidBecomeActive};
    // A round's signals may arrive well after they were sent on a loaded machine; a new round
    // is sent only when the last one brought nothing, so none is counted twice.
    bool arrived = false;
    for (int round = 0; round < 5 && !arrived; ++round) {
        if (events.isEmpty()) {
            logind.sleep(true);
            logind.sleep(false);
            logind.setActive(false);
            logind.setActive(true);
        }
        // If only the two sleep events arrive in time, the size is 2 of 4: the list is cleared and
        // the next round sends all four again. An empty list also leads to a new round.
        arrived = waitUntil([&] { return events.size() >= expected.size(); }, std::chrono::seconds(2));
        if (!arrived && events.size() < expected.size() && !events.isEmpty())
            events.clear(); // the session watch came late: that round counts for nothing
    }
    ASSERT_TRUE(arrived);
    EXPECT_EQ(events, expected);
    EXPECT_TRUE(unavailable.isEmpty()) << unavailable.join(QLatin1Char(' ')).toStdString();
}

TEST_F(SystemLifecycleOnLogind, ASilentSessionLookupEndsAtItsDeadlineAndSleepStillArrives)
{
    LoginManagerStandIn logind(connect(QStringLiteral("logind")), false);
    ASSERT_TRUE(logind.registered());
    LogindSystemLifecycle lifecycle(connect(QStringLiteral("program")), 4242);
    lifecycle.start([this](Event event) { events.append(event); },
                    [this](const QString& reason) { unavailable.append(reason); });
    // The limit has to be longer than the listener's own deadline, whose passing is reported as
    // NoReply.
    ASSERT_TRUE(waitUntil([&] { return !unavailable.isEmpty(); }, 10s));
    EXPECT_EQ(unavailable, QStringList {QStringLiteral("org.freedesktop.DBus.Error.NoReply")});

    logind.sleep(true);
    ASSERT_TRUE(waitUntil([&] { return !events.isEmpty(); }));
    EXPECT_EQ(events, QList<Event> {Event::willSleep});
}

TEST_F(SystemLifecycleOnLogind, NoLoginManagerIsReportedOnce)
{
    LogindSystemLifecycle lifecycle(connect(QStringLiteral("program")), 4242);
    lifecycle.start([this](Event event) { events.append(event); },
                    [this](const QString& reason) { unavailable.append(reason); });
    ASSERT_TRUE(waitUntil([&] { return !unavailable.isEmpty(); }, 10s));
    // Gives a second report the chance to arrive before the count is checked.
    QCoreApplication::processEvents();
    EXPECT_EQ(unavailable.size(), 1);
}

#include "SystemLifecycleTest.moc"
