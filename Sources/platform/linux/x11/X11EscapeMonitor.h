#pragma once

#include "platform/input/EscapeMonitor.h"

#include <QObject>

#include <memory>

class XInputRawListener;

// Escape presses anywhere on the X display, from XInput2 raw key events on the root
// window, read on an X connection and thread of its own while active. It never grabs:
// every application still gets its keys. Any key but Escape, Print, A and the Alt keys
// (for the screenshot chords) is dropped as it arrives, unkept and unlogged.
class X11EscapeMonitor final : public QObject, public EscapeMonitor {
    Q_OBJECT
public:
    explicit X11EscapeMonitor(QObject* parent = nullptr);
    ~X11EscapeMonitor() override;

    void setHandler(std::function<void()> onEscape) override { m_handler = std::move(onEscape); }
    void setActive(bool active) override;
    bool isActive() const override { return m_listener != nullptr; }
    void setChordHandler(std::function<void(const QString&)> onChord) override { m_chordHandler = std::move(onChord); }

private:
    void deliver();
    void deliverChord(const QString& trigger);

    std::function<void()> m_handler;
    std::function<void(const QString&)> m_chordHandler;
    std::unique_ptr<XInputRawListener> m_listener;
};
