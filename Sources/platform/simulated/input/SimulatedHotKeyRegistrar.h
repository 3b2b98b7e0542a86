#pragma once

#include "platform/input/HotKeyRegistrar.h"

#include <QList>
#include <QMap>

#include <utility>

// Hot keys a test scripts: per-combination results, presses it sends, and what is registered.
class SimulatedHotKeyRegistrar final : public HotKeyRegistrar {
public:
    struct Registration {
        std::uint32_t id;
        std::uint32_t keyCode;
        std::uint32_t modifiers;
        bool operator==(const Registration&) const = default;
    };

    int registerHotKey(std::uint32_t id, std::uint32_t keyCode, std::uint32_t modifiers) override;
    void unregisterHotKey(std::uint32_t id) override;
    void setPressHandler(std::function<void(std::uint32_t id)> handler) override;
    QString unavailableReason() const override { return m_unavailableReason; }
    KeyPositions keyPositions() const override { return m_positions; }

    // Test face.
    // The status the next registrations of this combination get (0 when never set).
    void setResult(std::uint32_t keyCode, std::uint32_t modifiers, int status);
    void setUnavailableReason(const QString& reason) { m_unavailableReason = reason; }
    void setKeyPositions(KeyPositions positions) { m_positions = std::move(positions); }
    QList<Registration> registered() const { return m_registered; }
    // Presses the combination as the user would; false when it is not registered.
    bool press(std::uint32_t keyCode, std::uint32_t modifiers);

private:
    QMap<std::pair<std::uint32_t, std::uint32_t>, int> m_results;
    QList<Registration> m_registered;
    std::function<void(std::uint32_t)> m_handler;
    QString m_unavailableReason;
    KeyPositions m_positions = KeyPositions::standardEvdev();
};
