#include "support/X11TestSession.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QUuid>

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <csignal>

namespace {

bool displayAnswers(const QString& display)
{
    xcb_connection_t* connection = xcb_connect(display.toLocal8Bit().constData(), nullptr);
    const bool ok = !xcb_connection_has_error(connection);
    xcb_disconnect(connection);
    return ok;
}

} // namespace

TEST(X11TestSession, StartsDisplayBusWindowManagerAndAccessibilityAndStopsThem)
{
    qint64 childPid = 0;
    QString display;
    {
        X11TestSession::Options options;
        options.windowManager = true;
        options.compositor = true;
        options.accessibilityBus = true;
        X11TestSession session(options);
        QString error;
        ASSERT_TRUE(session.start(&error)) << error.toStdString();
        display = session.display();
        EXPECT_TRUE(displayAnswers(display));
        EXPECT_EQ(session.environment().value(QStringLiteral("DISPLAY")), display);

        const QString name = QUuid::createUuid().toString(QUuid::WithoutBraces);
        {
            QDBusConnection bus = QDBusConnection::connectToBus(session.sessionBusAddress(), name);
            ASSERT_TRUE(bus.isConnected());
            EXPECT_TRUE(bus.interface()->isServiceRegistered(QStringLiteral("org.a11y.Bus")));
        }
        QDBusConnection::disconnectFromBus(name);

        QProcess* child = session.startProgram(QStringLiteral("sleep"), {QStringLiteral("60")}, &error);
        ASSERT_NE(child, nullptr) << error.toStdString();
        childPid = child->processId();
    }
    // The display and its programs are gone with the session.
    EXPECT_FALSE(displayAnswers(display));
    EXPECT_NE(::kill(static_cast<pid_t>(childPid), 0), 0);
}

TEST(X11TestSession, MissingExtensionArgumentsReachTheServer)
{
    X11TestSession::Options options;
    options.sessionBus = false;
    options.xvfbArguments = {QStringLiteral("-extension"), QStringLiteral("XTEST")};
    X11TestSession session(options);
    QString error;
    ASSERT_TRUE(session.start(&error)) << error.toStdString();
    xcb_connection_t* connection = xcb_connect(session.display().toLocal8Bit().constData(), nullptr);
    ASSERT_FALSE(xcb_connection_has_error(connection));
    const char name[] = "XTEST";
    xcb_query_extension_reply_t* reply =
        xcb_query_extension_reply(connection, xcb_query_extension(connection, sizeof name - 1, name), nullptr);
    ASSERT_NE(reply, nullptr);
    EXPECT_FALSE(reply->present);
    free(reply);
    xcb_disconnect(connection);
}
