#pragma once

// How long the user has not touched keyboard or pointer.
class UserIdle {
public:
    virtual ~UserIdle() = default;
    // Seconds since the last input event; 0 when the desktop does not say.
    virtual double seconds() = 0;
};
