#pragma once

#include "platform/input/SyntheticKeys.h"

#include <QByteArray>

#include <memory>
#include <optional>
#include <mutex>

class InjectedKeyRegistry;
class XcbConnection;

// The paste shortcut through the XTEST extension on an X connection of its own, every
// round trip with a deadline. Without XTEST no events are sent. Each key event is announced
// to `injected` (when given) before it is sent, so the key taps know it as this process's.
class XTestSyntheticKeys final : public SyntheticKeys {
public:
    // `displayName` empty: $DISPLAY.
    explicit XTestSyntheticKeys(QByteArray displayName = {}, std::shared_ptr<InjectedKeyRegistry> injected = {});
    ~XTestSyntheticKeys() override;

    bool sendPaste(const std::optional<QString>& windowClass) override;
    bool hasXTest();

private:
    bool connectLocked();

    QByteArray m_displayName;
    std::shared_ptr<InjectedKeyRegistry> m_injected;
    std::mutex m_mutex;
    std::unique_ptr<XcbConnection> m_connection;
    bool m_hasXTest = false;
    // The XTest keyboard's XInput device id, once found.
    std::optional<uint16_t> m_xtestKeyboard;
};
