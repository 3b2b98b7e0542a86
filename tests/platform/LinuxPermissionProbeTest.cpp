#include "platform/linux/LinuxPermissionProbe.h"
#include "support/X11TestSession.h"

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QSemaphore>
#include <QThread>

#include <chrono>

namespace {

// A real bus answers within a generous deadline: switching accessibility on makes the bus
// launcher store the switch through dconf, whose service the bus starts first, slowly when
// the machine is loaded.
LinuxPermissionProbe probeFor(const X11TestSession& session, std::chrono::milliseconds deadline = std::chrono::seconds(30))
{
    return LinuxPermissionProbe({.busAddress = session.sessionBusAddress(), .display = session.display(), .deadline = deadline});
}

// A thread that never runs events: an object living there is never answered.
class StalledThread final : public QThread {
public:
    ~StalledThread() override
    {
        release.release();
        wait();
    }
    QSemaphore release;

protected:
    void run() override { release.acquire(); }
};

} // namespace

// The real accessibility bus starts switched off; the request switches it on, for that
// session only: the next session starts switched off again.
TEST(StorePermissionsLinuxProbe, AccessibilityFollowsTheBusAndTheRequest)
{
    X11TestSession::Options options;
    options.accessibilityBus = true;
    {
        X11TestSession session(options);
        QString error;
        ASSERT_TRUE(session.start(&error)) << error.toStdString();
        LinuxPermissionProbe probe = probeFor(session);
        EXPECT_FALSE(probe.accessibilityTrusted()) << "IsEnabled false must not be trusted";
        EXPECT_TRUE(probe.requestAccessibility());
        EXPECT_TRUE(probe.accessibilityTrusted());
        EXPECT_TRUE(probe.screenCaptureAuthorized());
    }
    X11TestSession next(options);
    QString error;
    ASSERT_TRUE(next.start(&error)) << error.toStdString();
    EXPECT_FALSE(probeFor(next).accessibilityTrusted()) << "the switch reached the user's own settings";
}

TEST(StorePermissionsLinuxProbe, NoXTestIsNotTrusted)
{
    X11TestSession::Options options;
    options.accessibilityBus = true;
    options.xvfbArguments = {QStringLiteral("-extension"), QStringLiteral("XTEST")};
    X11TestSession session(options);
    QString error;
    ASSERT_TRUE(session.start(&error)) << error.toStdString();
    LinuxPermissionProbe probe = probeFor(session);
    EXPECT_FALSE(probe.requestAccessibility());
    EXPECT_FALSE(probe.accessibilityTrusted());
    EXPECT_TRUE(probe.screenCaptureAuthorized()) << "the display itself still opens";
}

// Something owns the accessibility bus name but never answers: the check gives up at its
// deadline and says not trusted.
TEST(StorePermissionsLinuxProbe, SilentBusOwnerIsNotTrusted)
{
    X11TestSession session;
    QString error;
    ASSERT_TRUE(session.start(&error)) << error.toStdString();
    QDBusConnection stub = QDBusConnection::connectToBus(session.sessionBusAddress(), QStringLiteral("silent-a11y-stub"));
    ASSERT_TRUE(stub.isConnected());
    StalledThread stalled;
    QObject silent;
    silent.moveToThread(&stalled);
    stalled.start();
    ASSERT_TRUE(stub.registerObject(QStringLiteral("/org/a11y/bus"), &silent, QDBusConnection::ExportAllContents));
    ASSERT_TRUE(stub.registerService(QStringLiteral("org.a11y.Bus")));

    LinuxPermissionProbe probe = probeFor(session, std::chrono::milliseconds(500));
    EXPECT_FALSE(probe.accessibilityTrusted());
    stub.unregisterObject(QStringLiteral("/org/a11y/bus"));
    QDBusConnection::disconnectFromBus(QStringLiteral("silent-a11y-stub"));
    stalled.release.release();
    stalled.wait();
}

TEST(StorePermissionsLinuxProbe, NoBusOrNoDisplayIsNotTrusted)
{
    LinuxPermissionProbe noBus({.busAddress = QStringLiteral("unix:path=/nonexistent/bus"), .display = QString()});
    EXPECT_FALSE(noBus.accessibilityTrusted());
    EXPECT_FALSE(noBus.screenCaptureAuthorized());
}
