#pragma once

#include "screen/ScreenCaptureTestSupport.h"
#include "support/FakeDesktopPortal.h"
#include "support/PrivateBus.h"

#include <QDBusConnection>
#include <QThread>
#include <QUuid>

#include <memory>

// A Screenshot portal on a private bus, answering on a thread of its own (the grabber
// blocks on it), with a picture of the test's.
struct ScreenshotPortal {
    PrivateBus bus;
    QThread thread;
    std::unique_ptr<FakeDesktopPortal> portal;
    QString clientName = QStringLiteral("client-") + QUuid::createUuid().toString(QUuid::Id128);
    std::unique_ptr<QDBusConnection> client;

    explicit ScreenshotPortal(const QString& folder) : bus(folder)
    {
        portal = std::make_unique<FakeDesktopPortal>(bus.address());
        const QString picture = folder + QStringLiteral("/desktop.png");
        testPattern(320, 240).save(picture);
        portal->setScreenshotCopiedFrom(picture);
        portal->moveToThread(&thread);
        thread.start();
        client = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(bus.address(), clientName));
    }
    ~ScreenshotPortal()
    {
        QMetaObject::invokeMethod(portal.get(), [this] { portal.reset(); }, Qt::BlockingQueuedConnection);
        thread.quit();
        thread.wait();
        client.reset();
        QDBusConnection::disconnectFromBus(clientName);
    }
    // How the next Screenshot requests answer (a dismissed dialog, a refusal, a failed call).
    void answer(FakeDesktopPortal::Answer answer)
    {
        QMetaObject::invokeMethod(portal.get(), [&] { portal->setAnswer(QStringLiteral("Screenshot"), answer); },
                                  Qt::BlockingQueuedConnection);
    }
    bool ready() const { return !bus.address().isEmpty() && portal && portal->isRegistered() && client->isConnected(); }
    int screenshots()
    {
        int calls = 0;
        QMetaObject::invokeMethod(portal.get(), [&] { calls = portal->calls(QStringLiteral("Screenshot")); },
                                  Qt::BlockingQueuedConnection);
        return calls;
    }
};

