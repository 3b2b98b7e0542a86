#pragma once

#include "platform/UserIdle.h"

#include <QByteArray>

#include <memory>

// The X server's "IDLETIME" system counter (the XSync extension): milliseconds since the
// last input event of any client. Without an X display or that counter it answers 0, so
// installations wait for the user's "install now".
class X11UserIdle final : public UserIdle {
public:
    // `display` empty: $DISPLAY.
    explicit X11UserIdle(const QByteArray& display = {});
    ~X11UserIdle() override;

    double seconds() override;
    bool available() const;

private:
    struct State;
    std::unique_ptr<State> m_state;
};
