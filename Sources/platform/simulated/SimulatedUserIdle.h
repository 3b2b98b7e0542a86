#pragma once

#include "platform/UserIdle.h"

// Idle time the test sets.
class SimulatedUserIdle final : public UserIdle {
public:
    double seconds() override { return idleSeconds; }
    double idleSeconds = 0;
};
