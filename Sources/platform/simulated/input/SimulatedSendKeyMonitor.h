#pragma once

#include "platform/input/SendKeyMonitor.h"

// Return presses typed by the test; they arrive only while a listener is installed.
class SimulatedSendKeyMonitor final : public SendKeyMonitor {
public:
    quint64 install(std::function<void(quint64, SendKeyPress)> onKey, std::function<void(quint64)> onStopped) override
    {
        if (m_refuses)
            return 0;
        m_onKey = std::move(onKey);
        m_onStopped = std::move(onStopped);
        ++m_installs;
        m_generation = ++m_lastGeneration;
        return m_generation;
    }
    void remove() override
    {
        m_generation = 0;
        m_onKey = {};
        m_onStopped = {};
    }
    bool isListening() const override { return m_generation != 0; }

    // Test face. False when no listener heard the press.
    bool press(SendKeyPress key)
    {
        if (!m_generation || !m_onKey)
            return false;
        auto onKey = m_onKey;
        onKey(m_generation, key);
        return true;
    }
    // The listener's connection breaks: it tells so once with its generation.
    void breakConnection()
    {
        if (!m_generation)
            return;
        const quint64 generation = m_generation;
        auto onStopped = m_onStopped;
        m_generation = 0;
        m_onKey = {};
        if (onStopped)
            onStopped(generation);
    }
    // A stop notice of an older listener, arriving late.
    void sendLateStop(quint64 generation)
    {
        if (m_onStopped)
            m_onStopped(generation);
    }
    void setRefuses(bool refuses) { m_refuses = refuses; }
    int installs() const { return m_installs; }
    quint64 generation() const { return m_generation; }

private:
    std::function<void(quint64, SendKeyPress)> m_onKey;
    std::function<void(quint64)> m_onStopped;
    quint64 m_generation = 0;
    quint64 m_lastGeneration = 0;
    int m_installs = 0;
    bool m_refuses = false;
};
