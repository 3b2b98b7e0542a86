#pragma once

#include "support/FakeDesktopPortal.h"
#include "support/PrivateBus.h"
#include "support/TempDataRoot.h"

#include <QDBusConnection>
#include <QThread>
#include <QUuid>

#include <memory>
#include <type_traits>

// The fake portal on a private bus, answering on a thread of its own (our side may block
// on it), and a connection of our side to that bus.
class FakePortalOnThread {
public:
    FakePortalOnThread()
    {
        if (bus.address().isEmpty())
            return;
        portal = std::make_unique<FakeDesktopPortal>(bus.address());
        portal->moveToThread(&portalThread);
        portalThread.start();
        clientName = QStringLiteral("client-") + QUuid::createUuid().toString(QUuid::Id128);
        client = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(bus.address(), clientName));
    }

    ~FakePortalOnThread()
    {
        if (portal)
            QMetaObject::invokeMethod(portal.get(), [this] { portal.reset(); }, Qt::BlockingQueuedConnection);
        portalThread.quit();
        portalThread.wait();
        client.reset();
        QDBusConnection::disconnectFromBus(clientName);
    }

    bool isUp() const { return portal && portal->isRegistered() && client && client->isConnected(); }

    // Runs `step` on the portal's thread and waits for it.
    template <typename Step>
    auto onPortal(Step step)
    {
        using Result = decltype(step(*portal));
        if constexpr (std::is_void_v<Result>) {
            QMetaObject::invokeMethod(portal.get(), [&] { step(*portal); }, Qt::BlockingQueuedConnection);
        } else {
            Result result {};
            QMetaObject::invokeMethod(portal.get(), [&] { result = step(*portal); }, Qt::BlockingQueuedConnection);
            return result;
        }
    }

    TempDataRoot root;
    PrivateBus bus {root.path()};
    QThread portalThread;
    std::unique_ptr<FakeDesktopPortal> portal;
    QString clientName;
    std::unique_ptr<QDBusConnection> client;
};
