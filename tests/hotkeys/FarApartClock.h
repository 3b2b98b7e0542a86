#pragma once

#include "platform/Clock.h"

// Uptime that moves 10 s per reading, so the 0.2 s repeat filter never hides a second
// press that the registrar let through.
class FarApartClock final : public Clock {
public:
    QDateTime now() const override { return QDateTime::currentDateTimeUtc(); }
    double uptime() const override { return m_uptime += 10; }
    QCoro::Task<> sleep(std::chrono::milliseconds) override { co_return; }

private:
    mutable double m_uptime = 0;
};
