#pragma once

#include "platform/UserIdle.h"

#include <QByteArray>

#include <memory>

class BoundedThread;

// The X server's "IDLETIME" system counter (the XSync extension): milliseconds since the
// last input event of any client. Read on a thread of its own, over a display connection
// of its own opened there: a slow or stuck server never holds the caller. Without an X
// display or that counter it answers 0, so installations wait for the user's
// "install now". Its end never waits long: a question stuck in a round trip has its
// connection cut.
class X11UserIdle final : public UserIdle {
public:
    // `display` empty: $DISPLAY.
    explicit X11UserIdle(const QByteArray& display = {},
                         std::chrono::milliseconds deadline = std::chrono::milliseconds(500),
                         std::chrono::milliseconds staleAfter = std::chrono::seconds(15));
    ~X11UserIdle() override;

    double seconds() override;
    // Test face: a question is out.
    bool asking() const;
    // How long the end waits for the reading thread after cutting its connection.
    static constexpr std::chrono::milliseconds stopDeadline {2000};

private:
    struct State;
    std::shared_ptr<State> m_state;
    std::unique_ptr<BoundedThread> m_thread;
};
