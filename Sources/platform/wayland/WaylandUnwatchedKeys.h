#pragma once

#include "platform/input/HotKeyRegistrar.h"
#include "platform/input/SendKeyMonitor.h"

// What a Wayland session does not let a program do: grab single keys system-wide (the
// desktop's shortcut session stands in) and watch Return typed into other applications
// (corrections then rely on the field polls).
class WaylandHotKeyRegistrar final : public HotKeyRegistrar {
public:
    int registerHotKey(std::uint32_t, std::uint32_t, std::uint32_t) override { return statusUnavailable; }
    void unregisterHotKey(std::uint32_t) override {}
    void setPressHandler(std::function<void(std::uint32_t)>) override {}
    QString unavailableReason() const override { return QStringLiteral("wayland"); }
    KeyPositions keyPositions() const override { return KeyPositions::standardEvdev(); }
};

class WaylandSendKeyMonitor final : public SendKeyMonitor {
public:
    quint64 install(std::function<void(quint64, SendKeyPress)>, std::function<void(quint64)>) override { return 0; }
    void remove() override {}
    bool isListening() const override { return false; }
};
