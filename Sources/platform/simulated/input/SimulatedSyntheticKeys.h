#pragma once

#include "platform/input/SyntheticKeys.h"

#include <QMutex>
#include <QStringList>

#include <functional>

// Records the shortcuts it is asked to post; a test can make posting fail, or act on
// each paste as the focused application would.
class SimulatedSyntheticKeys final : public SyntheticKeys {
public:
    bool sendPaste(const std::optional<QString>& windowClass) override;

    // Test face: "ctrl+v" or "ctrl+shift+v" per posted paste.
    QStringList posted() const;
    void setFails(bool fails);
    void setOnPaste(std::function<void()> action);

private:
    mutable QMutex m_mutex;
    QStringList m_posted;
    bool m_fails = false;
    std::function<void()> m_onPaste;
};
