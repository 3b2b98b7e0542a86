#pragma once

#include "platform/SyntheticKeys.h"

#include <QByteArray>

#include <memory>
#include <mutex>

class XcbConnection;

// The paste shortcut through the XTEST extension on an X connection of its own, every
// round trip with a deadline. Without XTEST no events are sent.
class XTestSyntheticKeys final : public SyntheticKeys {
public:
    // `displayName` empty: $DISPLAY.
    explicit XTestSyntheticKeys(QByteArray displayName = {});
    ~XTestSyntheticKeys() override;

    bool sendPaste(const std::optional<QString>& windowClass) override;
    bool hasXTest();

private:
    bool connectLocked();

    QByteArray m_displayName;
    std::mutex m_mutex;
    std::unique_ptr<XcbConnection> m_connection;
    bool m_hasXTest = false;
};
