#pragma once

#include "platform/input/ClickMonitor.h"

#include <QByteArray>
#include <QObject>

#include <memory>

class XInputRawListener;

// Left clicks (or presses of any button) from XInput2 raw button events on the root
// window, read on an X connection and thread of its own; the position is the pointer's
// right after the press. It never grabs: every application still gets its clicks.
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

private:
    QByteArray m_displayName;
    Buttons m_buttons;
    std::function<void(QPointF)> m_handler;
    std::unique_ptr<XInputRawListener> m_listener;
};
