#pragma once

#include "platform/UserIdle.h"

#include <QDBusConnection>

#include <memory>

// GNOME's idle monitor on the session bus ("GetIdletime" of the core monitor): milliseconds
// since the last input the compositor saw. Where no X server sees the user's input (a
// Wayland session). Asked without waiting; each question ends at `deadline`. No answer, an
// error or a desktop without the monitor reads as 0, so installations wait for the user's
// "install now".
class MutterUserIdle final : public UserIdle {
public:
    explicit MutterUserIdle(QDBusConnection bus = QDBusConnection::sessionBus(),
                            std::chrono::milliseconds deadline = std::chrono::milliseconds(500),
                            std::chrono::milliseconds staleAfter = std::chrono::seconds(15));

    double seconds() override;
    // Test face: a question is out.
    bool asking() const;

private:
    QDBusConnection m_bus;
    std::chrono::milliseconds m_deadline;
    std::shared_ptr<IdleAnswers> m_answers;
};
