#pragma once

#include "platform/LatencyProbe.h"

#include <QHash>
#include <QStringList>

#include <condition_variable>
#include <mutex>

// Ping answers a test scripts per host; unscripted hosts do not answer. Replies can be
// held back until the test releases them.
class SimulatedLatencyProbe final : public LatencyProbe {
public:
    std::optional<QString> ping(const QString& host) override;

    // Test face.
    void setReply(const QString& host, std::optional<QString> output);
    void holdReplies();
    void releaseReplies();
    QStringList hostsPinged() const;

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_released;
    bool m_holding = false;
    QHash<QString, std::optional<QString>> m_replies;
    QStringList m_hosts;
};
