#pragma once

#include "platform/input/SyntheticKeys.h"

#include <QByteArray>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>

class InjectedKeyRegistry;
class XcbConnection;

// The paste shortcut through the XTEST extension on an X connection of its own, every
// round trip with a deadline. Without XTEST no events are sent. Each key event is announced
// to `injected` (when given) before it is sent, so the key taps know it as this process's.
// The connection is opened and every stroke sent on one worker thread of its own, one
// stroke after the other: the caller's thread never waits for the X server.
class XTestSyntheticKeys final : public SyntheticKeys {
public:
    // `displayName` empty: $DISPLAY.
    explicit XTestSyntheticKeys(QByteArray displayName = {}, std::shared_ptr<InjectedKeyRegistry> injected = {});
    ~XTestSyntheticKeys() override;

    QCoro::Task<bool> sendPaste(std::optional<QString> windowClass, std::chrono::milliseconds budget) override;
    // Blocking: not for the main thread.
    bool hasXTest();

private:
    // Shared with the worker's jobs, which may outlive the keys.
    struct Connection {
        QByteArray displayName;
        std::shared_ptr<InjectedKeyRegistry> injected;
        std::mutex mutex;
        std::unique_ptr<XcbConnection> x;
        bool hasXTest = false;
        // The XTest keyboard's XInput device id, once found.
        std::optional<uint16_t> xtestKeyboard;

        bool connectLocked();
        bool stroke(const std::optional<QString>& windowClass, std::chrono::steady_clock::time_point deadline);
    };

    std::shared_ptr<Connection> m_connection;
};
