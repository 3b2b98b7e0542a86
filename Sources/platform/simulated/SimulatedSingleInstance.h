#pragma once

#include "platform/SingleInstance.h"

#include <QList>

#include <optional>

// A name registry of one process: tests say whether another copy runs and whether it
// answers, deliver requests as a later copy would, and read what was handed over.
class SimulatedSingleInstance final : public SingleInstance {
public:
    Claim claim(const QString& bundleIdentifier) override;
    bool handOver(const ReopenRequest& request, std::chrono::milliseconds deadline) override;
    void setReopenHandler(std::function<void(const ReopenRequest&)> handler) override;

    // Test face.
    // Another copy owns the name; `answers` false makes it silent past every deadline.
    void setRunningCopy(qint64 pid, bool answers = true);
    // No bus at all.
    void setUnavailable(const QString& reason) { m_unavailable = reason; }
    // A later copy's request arriving; queued until a handler is set.
    void deliver(const ReopenRequest& request);
    QList<ReopenRequest> handedOver() const { return m_handedOver; }
    QStringList claimedNames() const { return m_claimed; }

private:
    std::optional<qint64> m_runningCopy;
    bool m_answers = true;
    std::optional<QString> m_unavailable;
    std::function<void(const ReopenRequest&)> m_handler;
    QList<ReopenRequest> m_waiting;
    QList<ReopenRequest> m_handedOver;
    QStringList m_claimed;
};
