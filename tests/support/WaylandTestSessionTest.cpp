#include "support/WaitUntil.h"
#include "support/WaylandTestSession.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QFileInfo>
#include <QUuid>

#include <gtest/gtest.h>

#include <csignal>
#include <optional>

// The desktop's bus starts services on demand (the document portal mounts its file system in
// the runtime folder); with the desktop they end, the mount goes and so does the folder.
TEST(WaylandTestSession, EndsTheServicesItsBusStartedAndLeavesNoFolder)
{
    std::optional<TestProcesses::Identity> documents;
    QString folder;
    {
        WaylandTestSession session;
        QString error;
        ASSERT_TRUE(session.start(&error)) << error.toStdString();
        folder = session.environment().value(QStringLiteral("XDG_RUNTIME_DIR"));
        const QString name = QStringLiteral("documents-") + QUuid::createUuid().toString(QUuid::Id128);
        {
            QDBusConnection bus = QDBusConnection::connectToBus(session.sessionBusAddress(), name);
            const QDBusMessage mountPoint = bus.call(
                QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.portal.Documents"), QStringLiteral("/org/freedesktop/portal/documents"),
                                               QStringLiteral("org.freedesktop.portal.Documents"), QStringLiteral("GetMountPoint")),
                QDBus::Block, 20000);
            ASSERT_EQ(mountPoint.type(), QDBusMessage::ReplyMessage) << mountPoint.errorMessage().toStdString();
            const QDBusReply<uint> pid = bus.interface()->servicePid(QStringLiteral("org.freedesktop.portal.Documents"));
            ASSERT_TRUE(pid.isValid());
            documents = TestProcesses::identify(pid.value());
        }
        QDBusConnection::disconnectFromBus(name);
        ASSERT_TRUE(documents && TestProcesses::isRunning(*documents));
        // On a loaded machine the portal may still hold its mount when the folder is
        // removed: here it cannot go by itself.
        ASSERT_EQ(::kill(pid_t(documents->pid), SIGSTOP), 0);
    }
    const bool outlived = TestProcesses::isRunning(*documents);
    EXPECT_FALSE(outlived) << "the document portal outlived its desktop";
    EXPECT_FALSE(QFileInfo::exists(folder)) << folder.toStdString();
    if (outlived)
        ::kill(pid_t(documents->pid), SIGKILL);
}
