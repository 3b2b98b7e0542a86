#pragma once

#include "account/SealingKeyVault.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusObjectPath>

#include <chrono>

// The secret as the Secret Service carries it: (oayays).
struct SecretServiceSecret {
    QDBusObjectPath session;
    QByteArray parameters;
    QByteArray value;
    QString contentType;
};
Q_DECLARE_METATYPE(SecretServiceSecret)
QDBusArgument& operator<<(QDBusArgument& argument, const SecretServiceSecret& secret);
const QDBusArgument& operator>>(const QDBusArgument& argument, SecretServiceSecret& secret);

// Keeps the sealing key in the desktop's Secret Service (org.freedesktop.secrets) over
// D-Bus, in the default collection, under the account folder's path. A service that is
// missing, silent past the time-out or has no default collection counts as not answering.
// A locked item or collection runs the service's unlock prompt and waits for the user up
// to `promptTimeout`; dismissed or unanswered, the call fails with `errorLocked`.
class SecretServiceKeyVault final : public SealingKeyVault {
public:
    explicit SecretServiceKeyVault(QDBusConnection connection = QDBusConnection::sessionBus(),
                                   std::chrono::milliseconds timeout = std::chrono::milliseconds(3000),
                                   std::chrono::milliseconds promptTimeout = std::chrono::seconds(60));

    std::unique_ptr<Session> open() override;

    static constexpr int errorCallFailed = 1;
    static constexpr int errorMalformedReply = 3;

    // Registers the D-Bus types used here (also by test peers).
    static void registerTypes();

private:
    QDBusConnection m_connection;
    std::chrono::milliseconds m_timeout;
    std::chrono::milliseconds m_promptTimeout;
};
