/*
 * Tests the idle time reader against a stub monitor on a private bus, with the stub answering from
 * its own thread while the test thread asks. A test sets the stub's answer and idle values, then
 * reads through MutterUserIdle. A read returns what is known so far and sends a question, so a
 * fresh value takes a read, a wait and a second read, which answeredSeconds() bundles.
 */
#include "platform/wayland/MutterUserIdle.h"
#include "support/PrivateBus.h"
#include "support/TempDataRoot.h"
#include "support/WaitUntil.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>

using namespace std::chrono_literals;

namespace {

// The compositor's idle monitor, answering from a thread of its own.
class StubIdleMonitor final : public QDBusVirtualObject {
public:
    enum class Answer { milliseconds, wrongType, error, never };
    // Atomic, like idle, because the test thread sets it while the monitor's thread reads it.
    std::atomic<Answer> answer {Answer::milliseconds};
    std::atomic<qulonglong> idle {0};

    QString introspect(const QString&) const override { return {}; }

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override
    {
        // Returning false tells QtDBus that the call was not handled here.
        if (message.interface() != QLatin1String("org.gnome.Mutter.IdleMonitor") || message.member() != QLatin1String("GetIdletime"))
            return false;
        switch (answer.load()) {
        case Answer::milliseconds:
            connection.send(message.createReply(QVariant::fromValue(idle.load())));
            break;
        case Answer::wrongType:
            // Sends the same number as a 32-bit unsigned value instead of the 64-bit one, so only
            // its D-Bus type is wrong.
            connection.send(message.createReply(QVariant::fromValue(uint(idle.load()))));
            break;
        case Answer::error:
            connection.send(message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.Failed"), QStringLiteral("no")));
            break;
        case Answer::never:
            // Keeps QtDBus from replying by itself. As no reply is ever sent, only the caller's
            // own deadline ends the question.
            message.setDelayedReply(true);
            break;
        }
        return true;
    }
};

class UserIdleMutter : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(bus.address().isEmpty()) << "dbus-daemon is missing (scripts/install-deps)";
        thread.start();
        monitor.moveToThread(&thread);
        // The two connections have separate names, so questions and answers really cross the bus.
        client = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(bus.address(), QStringLiteral("idle-client")));
        ASSERT_TRUE(client->isConnected());
    }

    // Kept out of SetUp() so that a test can also ask while nobody owns the monitor's name.
    void publish()
    {
        service = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(bus.address(), QStringLiteral("idle-monitor")));
        ASSERT_TRUE(service->registerService(QStringLiteral("org.gnome.Mutter.IdleMonitor")));
        ASSERT_TRUE(service->registerVirtualObject(QStringLiteral("/org/gnome/Mutter/IdleMonitor/Core"), &monitor));
    }

    void TearDown() override
    {
        // Null if the test never published. The monitor is taken off the bus before its thread
        // stops, and the thread must have ended before its QThread is destroyed.
        if (service) {
            service->unregisterObject(QStringLiteral("/org/gnome/Mutter/IdleMonitor/Core"));
            QDBusConnection::disconnectFromBus(QStringLiteral("idle-monitor"));
        }
        QDBusConnection::disconnectFromBus(QStringLiteral("idle-client"));
        thread.quit();
        thread.wait();
    }

    // Declaration order counts: the bus needs the root's path, and destruction in reverse drops
    // the connections before the bus and the monitor before its thread object.
    TempDataRoot root;
    PrivateBus bus {root.path()};
    QThread thread;
    StubIdleMonitor monitor;
    std::unique_ptr<QDBusConnection> service;
    std::unique_ptr<QDBusConnection> client;
};

// Asks, waits for the answer, and reads it. A question still out from an earlier read was
// answered (or is being) from the monitor as it was then; its answer is not this one.
double answeredSeconds(MutterUserIdle& idle)
{
    // Without this first wait, seconds() could find an older question still out, and the value
    // read at the end would be the older answer.
    EXPECT_TRUE(waitUntil([&] { return !idle.asking(); }));
    idle.seconds();
    EXPECT_TRUE(waitUntil([&] { return !idle.asking(); }));
    return idle.seconds();
}

} // namespace

TEST_F(UserIdleMutter, ReadsTheMonitorsMilliseconds)
{
    publish();
    MutterUserIdle idle(*client);
    monitor.idle = 61500;
    EXPECT_EQ(idle.seconds(), 0.0) << "nothing is known before the first answer";
    EXPECT_DOUBLE_EQ(answeredSeconds(idle), 61.5);
    // Input resets it; every question asks again.
    monitor.idle = 20;
    // The helper's last read may have sent a question while the monitor still said 61500; the
    // helper waits that one out, so 20 ms reads as 0.02.
    EXPECT_DOUBLE_EQ(answeredSeconds(idle), 0.02);
}

// A monitor that never answers holds no caller: the question is out until its deadline.
TEST_F(UserIdleMutter, SilentMonitorNeverHoldsTheCaller)
{
    publish();
    monitor.answer = StubIdleMonitor::Answer::never;
    // A deadline of two minutes cannot pass during the test. If a read did block until then,
    // asking() would no longer be true below.
    MutterUserIdle idle(*client, std::chrono::minutes(2));
    EXPECT_EQ(idle.seconds(), 0.0);
    EXPECT_EQ(idle.seconds(), 0.0);
    EXPECT_TRUE(idle.asking());
}

// Whatever keeps the desktop from telling reads as "not idle": an installation then waits
// for the user's own "install now".
TEST_F(UserIdleMutter, AnythingButAnAnswerReadsAsNotIdle)
{
    struct Case {
        const char* name;
        bool published;
        StubIdleMonitor::Answer answer;
    };
    // The row without a monitor has to come first, since once published the monitor stays on the
    // bus for the remaining rows.
    const Case cases[] {
        {"no idle monitor on the bus", false, StubIdleMonitor::Answer::milliseconds},
        {"an answer of another type", true, StubIdleMonitor::Answer::wrongType},
        {"an error", true, StubIdleMonitor::Answer::error},
        {"no answer before the deadline", true, StubIdleMonitor::Answer::never},
    };
    bool published = false;
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        if (item.published && !published) {
            publish();
            published = true;
        }
        monitor.answer = item.answer;
        // Ten minutes, so a reader that accepted the wrong type would return 600 and not 0.
        monitor.idle = 600000;
        // A new reader for each row carries over no earlier answer, and the short deadline lets
        // the silent row finish.
        MutterUserIdle idle(*client, 300ms);
        EXPECT_EQ(answeredSeconds(idle), 0.0);
    }
}
