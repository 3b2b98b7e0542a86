#pragma once

#include "platform/input/ClickMonitor.h"

#include <QByteArray>
#include <QObject>

#include <memory>

class XInputRawListener;

// Left clicks (or presses of any button) from XInput2 raw button events on the root
// window, read on an X connection and thread of its own; the position is the pointer's
// right after the press. It never grabs: every application still gets its clicks. The
// connection is made on the listener's thread, so a start (at each panel show) never waits
// for the X server, and a stop waits for it only boundedly.
class X11ClickMonitor final : public QObject, public ClickMonitor {
    Q_OBJECT
public:
    // `any`: every button but the wheel's (4 to 7), which scrolls rather than presses.
    enum class Buttons { left, any };

    // `displayName` empty: $DISPLAY. Create it on the main thread.
    explicit X11ClickMonitor(QByteArray displayName = {}, Buttons buttons = Buttons::left, QObject* parent = nullptr);
    ~X11ClickMonitor() override;

    bool start(std::function<void(QPointF)> onClick) override;
    void stop() override;

    // Test face: the listener's events are selected.
    bool listening() const;

private:
    QByteArray m_displayName;
    Buttons m_buttons;
    std::function<void(QPointF)> m_handler;
    // Clicks queued by an earlier listener are not the current start's.
    quint64 m_generation = 0;
    std::unique_ptr<XInputRawListener> m_listener;
};
