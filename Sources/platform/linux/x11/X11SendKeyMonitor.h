#pragma once

#include "platform/input/SendKeyMonitor.h"

#include <QByteArray>
#include <QObject>

#include <atomic>
#include <memory>
#include <thread>

// Return and keypad Enter from XInput2 raw key presses on the root window, read on an X
// connection of its own (kept between installs, selecting nothing meanwhile) and on a
// thread of its own ("Orvane.FinalTextCaptureEventTap") while installed.
// Raw events never take a key from its application. The modifiers come from the XKB
// state right after the press; a connection that breaks stops the listener and says so.
class X11SendKeyMonitor final : public QObject, public SendKeyMonitor {
    Q_OBJECT
public:
    // `displayName` empty: $DISPLAY. Create it on the main thread.
    explicit X11SendKeyMonitor(QByteArray displayName = {}, QObject* parent = nullptr);
    ~X11SendKeyMonitor() override;

    quint64 install(std::function<void(quint64, SendKeyPress)> onKey, std::function<void(quint64)> onStopped) override;
    void remove() override;
    bool isListening() const override { return m_thread.joinable() && !m_broken; }

private:
    struct Listener;
    Listener* connectedListener();
    bool selectReturnKeys(bool on);
    void run(Listener* listener);

    QByteArray m_displayName;
    std::unique_ptr<Listener> m_listener;
    std::function<void(quint64, SendKeyPress)> m_onKey;
    std::function<void(quint64)> m_onStopped;
    std::thread m_thread;
    int m_wakeFd = -1;
    std::atomic<bool> m_stop = false;
    std::atomic<bool> m_broken = false;
    quint64 m_generation = 0;
};
