#include "configuration/FeedbackButton.h"
#include "platform/linux/PortalMotionPreference.h"
#include "support/PrivateBus.h"
#include "support/TempDataRoot.h"
#include "support/WaitUntil.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// The desktop's settings portal, reduced to the one key; `answer` none stays silent.
class StubPortal final : public QDBusVirtualObject {
public:
    std::optional<bool> answer;
    int reads = 0;

    QString introspect(const QString&) const override { return {}; }

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override
    {
        if (message.member() != QLatin1String("Read"))
            return false;
        ++reads;
        if (!answer) {
            message.setDelayedReply(true);
            return true;
        }
        // The portal wraps the value twice.
        const QVariant inner = QVariant::fromValue(QDBusVariant(*answer));
        connection.send(message.createReply(QVariant::fromValue(QDBusVariant(inner))));
        return true;
    }
};

class ReduceMotion : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (bus.address().isEmpty())
            FAIL() << "dbus-daemon is missing (scripts/debian-packages.txt installs it)";
        service = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(bus.address(), QStringLiteral("portal")));
        ASSERT_TRUE(service->registerService(QStringLiteral("org.freedesktop.portal.Desktop")));
        ASSERT_TRUE(service->registerVirtualObject(QStringLiteral("/org/freedesktop/portal/desktop"), &portal));
        client = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(bus.address(), QStringLiteral("client")));
    }

    void TearDown() override
    {
        if (service) {
            service->unregisterObject(QStringLiteral("/org/freedesktop/portal/desktop"));
            QDBusConnection::disconnectFromBus(QStringLiteral("portal"));
        }
        if (client)
            QDBusConnection::disconnectFromBus(QStringLiteral("client"));
    }

    TempDataRoot root;
    PrivateBus bus {root.path()};
    StubPortal portal;
    std::unique_ptr<QDBusConnection> service;
    std::unique_ptr<QDBusConnection> client;
};

TEST_F(ReduceMotion, FollowsThePortalAndItsChanges)
{
    portal.answer = false;
    PortalMotionPreference preference(*client);
    QList<bool> changes;
    preference.setChangeHandler([&](bool reduce) { changes.append(reduce); });
    EXPECT_FALSE(preference.reduceMotion());
    ASSERT_TRUE(waitUntil([&] { return preference.hasSettled(); }));
    EXPECT_TRUE(preference.reduceMotion());
    EXPECT_EQ(portal.reads, 1);

    QDBusMessage changed = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/portal/desktop"),
                                                      QStringLiteral("org.freedesktop.portal.Settings"),
                                                      QStringLiteral("SettingChanged"));
    changed << QStringLiteral("org.gnome.desktop.interface") << QStringLiteral("enable-animations")
            << QVariant::fromValue(QDBusVariant(true));
    ASSERT_TRUE(service->send(changed));
    ASSERT_TRUE(waitUntil([&] { return !preference.reduceMotion(); }));
    EXPECT_EQ(changes, (QList<bool> {true, false}));
}

TEST_F(ReduceMotion, ASilentPortalMeansNoReductionAtTheDeadline)
{
    PortalMotionPreference preference(*client);
    ASSERT_TRUE(waitUntil([&] { return preference.hasSettled(); }));
    EXPECT_EQ(portal.reads, 1);
    EXPECT_FALSE(preference.reduceMotion());
}

TEST_F(ReduceMotion, ButtonsPressWithoutAnimationWhenThePortalReducesMotion)
{
    portal.answer = false;
    auto preference = std::make_shared<PortalMotionPreference>(*client);
    ASSERT_TRUE(waitUntil([&] { return preference->hasSettled(); }));
    FeedbackButton::setMotionPreference(preference);
    FeedbackButton button(QStringLiteral("Restore Defaults"));
    QTest::mousePress(&button, Qt::LeftButton);
    EXPECT_FALSE(button.isEasing());
    EXPECT_EQ(button.shownLook(), (FeedbackButton::Look {0.14, 0.18, 1.0}));
    QTest::mouseRelease(&button, Qt::LeftButton);
    FeedbackButton::setMotionPreference(nullptr);
}

} // namespace
