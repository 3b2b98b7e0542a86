#include "platform/TcpLowDelay.h"

#include <gtest/gtest.h>

#include <QTcpServer>
#include <QTcpSocket>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace {

int noDelay(qintptr fd)
{
    int value = -1;
    socklen_t length = sizeof value;
    return ::getsockopt(int(fd), IPPROTO_TCP, TCP_NODELAY, &value, &length) == 0 ? value : -1;
}

} // namespace

// Both ends of a loopback connection start with Nagle's algorithm on, as Qt leaves them,
// and send at once afterwards; a local socket beside them is left alone.
TEST(TcpLowDelay, SwitchesNagleOffOnTheProcessTcpConnections)
{
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, server.serverPort());
    ASSERT_TRUE(client.waitForConnected(5000));
    ASSERT_TRUE(server.waitForNewConnection(5000));
    QTcpSocket* accepted = server.nextPendingConnection();
    ASSERT_NE(accepted, nullptr);
    int local[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, local), 0);
    ASSERT_EQ(noDelay(client.socketDescriptor()), 0);
    ASSERT_EQ(noDelay(accepted->socketDescriptor()), 0);

    TcpLowDelay::applyToOpenConnections();

    EXPECT_EQ(noDelay(client.socketDescriptor()), 1);
    EXPECT_EQ(noDelay(accepted->socketDescriptor()), 1);
    EXPECT_EQ(::write(local[0], "x", 1), 1);
    char byte = 0;
    EXPECT_EQ(::read(local[1], &byte, 1), 1);
    ::close(local[0]);
    ::close(local[1]);
}
