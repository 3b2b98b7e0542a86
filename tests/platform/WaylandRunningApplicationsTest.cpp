#include "platform/simulated/SimulatedRunningApplications.h"
#include "platform/wayland/WaylandRunningApplications.h"
#include "support/AccessibilityBusPeers.h"
#include "support/AwaitTask.h"
#include "support/MainThreadPing.h"
#include "support/PrivateBus.h"
#include "support/TempDataRoot.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVirtualObject>
#include <QScopeGuard>
#include <QTest>
#include <QThread>
#include <QUuid>

#include <gtest/gtest.h>

#include <atomic>

// The tree's root lists this very program among the applications. Asked over the bus
// from the thread that would answer, it could reply only after the call's deadline, at
// every look at the front application: it is never asked, and is in front exactly when
// the program is active.
TEST(WaylandRunningApplications, NeverAsksItsOwnAccessibilityTree)
{
    registerAccessibleReference();
    TempDataRoot root;
    PrivateBus bus(root.path());
    ASSERT_FALSE(bus.address().isEmpty()) << "dbus-daemon is missing";

    // The registry answers from a thread of its own; the program's tree from this one.
    const QString registryName = QStringLiteral("registry-") + QUuid::createUuid().toString(QUuid::Id128);
    const QString ownName = QStringLiteral("own-") + QUuid::createUuid().toString(QUuid::Id128);
    const QString clientName = QStringLiteral("client-") + QUuid::createUuid().toString(QUuid::Id128);
    QThread registryThread;
    AccessibleObjects registry;
    AccessibleObjects own;
    {
        QDBusConnection ownBus = QDBusConnection::connectToBus(bus.address(), ownName);
        QDBusConnection registryBus = QDBusConnection::connectToBus(bus.address(), registryName);
        ASSERT_TRUE(ownBus.registerVirtualObject(QStringLiteral("/app"), &own, QDBusConnection::SubPath));
        registry.children = {{ownBus.baseService(), QDBusObjectPath(QStringLiteral("/app"))}};
        registry.moveToThread(&registryThread);
        ASSERT_TRUE(registryBus.registerService(QStringLiteral("org.a11y.atspi.Registry")));
        ASSERT_TRUE(registryBus.registerVirtualObject(QStringLiteral("/org/a11y/atspi/accessible/root"), &registry));
    }
    registryThread.start();
    const auto cleanUp = qScopeGuard([&] {
        QDBusConnection::disconnectFromBus(registryName);
        QDBusConnection::disconnectFromBus(ownName);
        QDBusConnection::disconnectFromBus(clientName);
        registryThread.quit();
        registryThread.wait();
    });

    auto processes = std::make_shared<SimulatedRunningApplications>();
    processes->setCurrentProcessIdentifier(QCoreApplication::applicationPid());
    const QDBusConnection client = QDBusConnection::connectToBus(bus.address(), clientName);
    WaylandRunningApplications applications([client]() -> std::optional<QDBusConnection> { return client; }, processes);
    for (const bool programActive : {true, false}) {
        SCOPED_TRACE(programActive);
        applications.setOwnActivity([programActive] { return programActive; });
        const std::optional<qint64> front = applications.frontmostProcessIdentifier();
        EXPECT_EQ(front, programActive ? std::optional<qint64>(QCoreApplication::applicationPid()) : std::nullopt);
    }
    // A call that had been made would be handled now.
    QTest::qWait(100);
    EXPECT_GT(registry.calls.load(), 0);
    EXPECT_EQ(own.calls.load(), 0);
}

// An application that does not answer (one busy reading the clipboard we hold, say) costs a
// look at the front its deadline. Once another one was found in front, a look asks that one
// first, and a question about one application asks only it: neither waits for the silent one.
TEST(WaylandRunningApplications, AnApplicationThatStopsAnsweringDelaysOnlyTheFirstLook)
{
    registerAccessibleReference();
    TempDataRoot root;
    PrivateBus bus(root.path());
    ASSERT_FALSE(bus.address().isEmpty()) << "dbus-daemon is missing";

    const QString id = QUuid::createUuid().toString(QUuid::Id128);
    const QStringList names {QStringLiteral("registry-") + id, QStringLiteral("silent-") + id, QStringLiteral("field-") + id,
                             QStringLiteral("client-") + id};
    // Every tree answers from a thread of its own: the looks block the test's thread.
    QThread treeThread;
    AccessibleObjects registry;
    AccessibleObjects silent;
    AccessibleObjects field;
    AccessibleObjects frame;
    silent.silent = true;
    {
        QDBusConnection registryBus = QDBusConnection::connectToBus(bus.address(), names[0]);
        QDBusConnection silentBus = QDBusConnection::connectToBus(bus.address(), names[1]);
        QDBusConnection fieldBus = QDBusConnection::connectToBus(bus.address(), names[2]);
        ASSERT_TRUE(silentBus.registerVirtualObject(QStringLiteral("/app"), &silent));
        ASSERT_TRUE(fieldBus.registerVirtualObject(QStringLiteral("/app"), &field));
        ASSERT_TRUE(fieldBus.registerVirtualObject(QStringLiteral("/app/frame"), &frame));
        field.children = {{fieldBus.baseService(), QDBusObjectPath(QStringLiteral("/app/frame"))}};
        registry.children = {{silentBus.baseService(), QDBusObjectPath(QStringLiteral("/app"))},
                             {fieldBus.baseService(), QDBusObjectPath(QStringLiteral("/app"))}};
        ASSERT_TRUE(registryBus.registerService(QStringLiteral("org.a11y.atspi.Registry")));
        ASSERT_TRUE(registryBus.registerVirtualObject(QStringLiteral("/org/a11y/atspi/accessible/root"), &registry));
        for (AccessibleObjects* objects : {&registry, &silent, &field, &frame})
            objects->moveToThread(&treeThread);
    }
    treeThread.start();
    const auto cleanUp = qScopeGuard([&] {
        for (const QString& name : names)
            QDBusConnection::disconnectFromBus(name);
        treeThread.quit();
        treeThread.wait();
    });

    // The applications on the bus are this test's process; the program looking is another.
    const qint64 applicationPid = QCoreApplication::applicationPid();
    auto processes = std::make_shared<SimulatedRunningApplications>();
    processes->setCurrentProcessIdentifier(1);
    const QDBusConnection client = QDBusConnection::connectToBus(bus.address(), names[3]);
    WaylandRunningApplications applications([client]() -> std::optional<QDBusConnection> { return client; }, processes,
                                            std::chrono::milliseconds(200));
    applications.setOwnActivity([] { return false; });
    frame.active = true;
    EXPECT_EQ(applications.frontmostProcessIdentifier(), applicationPid);
    EXPECT_EQ(silent.calls.load(), 1) << "the first look asks every application in turn";
    EXPECT_EQ(applications.frontmostProcessIdentifier(), applicationPid);
    EXPECT_TRUE(applications.isFrontmost(applicationPid));
    EXPECT_EQ(silent.calls.load(), 1);
    frame.active = false;
    EXPECT_FALSE(applications.isFrontmost(applicationPid));
    // With no window active anywhere every application is asked again.
    const int before = silent.calls.load();
    EXPECT_EQ(applications.frontmostProcessIdentifier(), std::nullopt);
    EXPECT_GT(silent.calls.load(), before);
}

// The asynchronous looks ask the applications side by side without waiting: with one
// application that never answers, the main thread keeps ticking, the look still finds the
// one in front, and one with nothing active ends at the look's own deadline.
TEST(WaylandRunningApplications, AsynchronousLooksNeverHoldTheMainThread)
{
    TempDataRoot root;
    StallingAccessibilityBus bus(root.path());
    ASSERT_TRUE(bus.isUp()) << "dbus-daemon is missing";
    const auto applications = bus.reader(silentApplicationDeadline);
    const qint64 field = StallingAccessibilityBus::applicationsProcess();
    MainThreadPing ping;

    bus.setFrontActive(true);
    EXPECT_EQ(awaitValue(applications->frontmostProcessIdentifierAsync()), field);
    EXPECT_GE(bus.silentCalls(), 1) << "the first look asks every application";
    const std::optional<RunningApplication> front = awaitValue(applications->frontmostAsync());
    ASSERT_TRUE(front.has_value());
    EXPECT_EQ(front->bundleIdentifier, QStringLiteral("org.example.field"));
    EXPECT_EQ(awaitValue(applications->applicationAsync(field)), front) << "described as the front look describes it";
    EXPECT_TRUE(awaitValue(applications->isFrontmostAsync(field)));

    bus.setFrontActive(false);
    QElapsedTimer look;
    look.start();
    EXPECT_FALSE(awaitValue(applications->isFrontmostAsync(field)));
    EXPECT_EQ(awaitValue(applications->frontmostProcessIdentifierAsync()), std::nullopt);
    EXPECT_LT(look.elapsed(), 2 * 3 * silentApplicationDeadline.count() + 1000) << "each look ends at its deadline";
    EXPECT_LT(ping.longestGapMs(), longestUnblockedGapMs);
}

// The look keeps what it learns apart from the object: one still on its way when the reader
// goes ends at its deadline, with its answer.
TEST(WaylandRunningApplications, ALookOutlivesItsReader)
{
    TempDataRoot root;
    StallingAccessibilityBus bus(root.path());
    ASSERT_TRUE(bus.isUp()) << "dbus-daemon is missing";
    bus.setFrontActive(true);
    auto applications = bus.reader(silentApplicationDeadline);
    QCoro::Task<std::optional<qint64>> look = applications->frontmostProcessIdentifierAsync();
    applications.reset();
    EXPECT_EQ(awaitValue(std::move(look)), StallingAccessibilityBus::applicationsProcess());
}
