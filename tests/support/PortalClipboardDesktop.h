#pragma once

#include "platform/simulated/SimulatedPasteboard.h"
#include "platform/wayland/PortalClipboardPasteboard.h"
#include "platform/wayland/PortalSyntheticKeys.h"
#include "support/FakeClipboardPortal.h"
#include "support/FakeDesktopPortal.h"
#include "support/PrivateBus.h"
#include "support/TempDataRoot.h"
#include "support/WaitUntil.h"

#include <QDBusConnection>
#include <QThread>
#include <QUuid>

#include <functional>
#include <memory>
#include <type_traits>

// A GNOME-like desktop on a private bus: the fake portal (RemoteDesktop and the Clipboard)
// on a thread of its own, since our paste keys block on it; and our side on the test's
// thread: the remote-desktop keys and the portal's clipboard, whose fallback is a
// compositor clipboard that refuses a window without the keyboard.
class PortalClipboardDesktop {
public:
    PortalClipboardDesktop()
    {
        if (bus.address().isEmpty())
            return;
        portal = std::make_unique<FakeDesktopPortal>(bus.address());
        portal->moveToThread(&portalThread);
        clipboard = std::make_unique<FakeClipboardPortal>(*portal);
        portalThread.start();
        clientName = QStringLiteral("client-") + QUuid::createUuid().toString(QUuid::Id128);
        client = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(bus.address(), clientName));
        compositors->setRefusesWrites(true);
    }

    ~PortalClipboardDesktop()
    {
        pasteboard.reset();
        keys.reset();
        if (portal)
            QMetaObject::invokeMethod(portal.get(), [this] {
                clipboard.reset();
                portal.reset();
            }, Qt::BlockingQueuedConnection);
        portalThread.quit();
        portalThread.wait();
        client.reset();
        QDBusConnection::disconnectFromBus(clientName);
    }

    bool isUp() const { return portal && portal->isRegistered() && client && client->isConnected(); }

    // Our side, its keys asking for the clipboard as told; the session is started.
    bool startOurSide(bool requestClipboard, PortalClipboardPasteboard::Options options = {})
    {
        PortalSyntheticKeys::Options keyOptions;
        keyOptions.startDeadline = std::chrono::seconds(5);
        keyOptions.pasteWait = std::chrono::seconds(5);
        keyOptions.requestClipboard = requestClipboard;
        keys = std::make_unique<PortalSyntheticKeys>(*client, root.filePath(QStringLiteral("Portal/remote-desktop-token")),
                                                     nullptr, keyOptions);
        PortalSyntheticKeys* session = keys.get();
        pasteboard = std::make_unique<PortalClipboardPasteboard>(
            *client, [session] { return session->clipboardSession(); }, compositors, options);
        pasteboard->setReachSource([session] { return session->clipboardReach(); });
        const qint64 unstarted = pasteboard->changeCount();
        if (!keys->ensureSession(std::chrono::seconds(10)))
            return false;
        // The desktop tells a new clipboard session who holds the selection.
        return !pasteboard->usesPortal()
               || waitUntil([&] { return pasteboard->changeCount() != unstarted; }, std::chrono::seconds(5));
    }

    // Runs `step` on the portal's thread and waits for it.
    template <typename Step>
    auto onClipboard(Step step)
    {
        using Result = decltype(step(*clipboard));
        if constexpr (std::is_void_v<Result>) {
            QMetaObject::invokeMethod(portal.get(), [&] { step(*clipboard); }, Qt::BlockingQueuedConnection);
        } else {
            Result result {};
            QMetaObject::invokeMethod(portal.get(), [&] { result = step(*clipboard); }, Qt::BlockingQueuedConnection);
            return result;
        }
    }

    // The portal's keys so far (evdev code, pressed).
    QList<QPair<int, uint>> keysSent()
    {
        QList<QPair<int, uint>> sent;
        QMetaObject::invokeMethod(portal.get(), [&] { sent = portal->keys(); }, Qt::BlockingQueuedConnection);
        return sent;
    }

    TempDataRoot root;
    PrivateBus bus {root.path()};
    QThread portalThread;
    std::unique_ptr<FakeDesktopPortal> portal;
    std::unique_ptr<FakeClipboardPortal> clipboard;
    QString clientName;
    std::unique_ptr<QDBusConnection> client;
    std::shared_ptr<SimulatedPasteboard> compositors = std::make_shared<SimulatedPasteboard>();
    std::unique_ptr<PortalSyntheticKeys> keys;
    std::unique_ptr<PortalClipboardPasteboard> pasteboard;
};
