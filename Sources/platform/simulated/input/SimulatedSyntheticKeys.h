#pragma once

#include "platform/input/SyntheticKeys.h"

#include <QMutex>
#include <QStringList>

#include <functional>
#include <memory>

// Records the shortcuts it is asked to post; a test can make posting fail or take its time,
// or act on each paste as the focused application would.
class SimulatedSyntheticKeys final : public SyntheticKeys {
public:
    QCoro::Task<bool> sendPaste(std::optional<QString> windowClass, std::chrono::milliseconds budget) override;

    // Test face: "ctrl+v" or "ctrl+shift+v" per posted paste.
    QStringList posted() const;
    void setFails(bool fails);
    // Every stroke's answer (a failure too) comes this long after it was asked for, waited on
    // a timer; one longer than the stroke's budget answers false at the budget.
    void setDelay(std::chrono::milliseconds delay);
    // Strokes asked for and not answered yet.
    int inFlight() const;
    // Runs as the paste lands, before the answer.
    void setOnPaste(std::function<void()> action);

private:
    // Shared with the strokes still waiting, which may outlive the keys.
    struct Script {
        mutable QMutex mutex;
        QStringList posted;
        bool fails = false;
        std::chrono::milliseconds delay {0};
        int inFlight = 0;
        std::function<void()> onPaste;
    };
    static QCoro::Task<bool> stroke(std::shared_ptr<Script> script, std::optional<QString> windowClass, std::chrono::milliseconds budget);

    std::shared_ptr<Script> m_script = std::make_shared<Script>();
};
