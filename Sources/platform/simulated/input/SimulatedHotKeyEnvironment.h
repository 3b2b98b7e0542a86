#pragma once

#include "platform/input/HotKeyEnvironment.h"

#include <QMap>
#include <QMutex>

// Surroundings a test sets.
class SimulatedHotKeyEnvironment final : public HotKeyEnvironment {
public:
    QList<Process> runningProcesses() override;
    QList<Process> inputMethodProcesses() override;
    std::optional<Process> frontmost() override;
    std::optional<QString> currentLayout() override;
    std::optional<QList<InputSource>> inputSources(const QString& key) override;

    // Test face.
    void setRunningProcesses(QList<Process> processes);
    void setInputMethodProcesses(QList<Process> processes);
    void setFrontmost(std::optional<Process> process);
    void setCurrentLayout(std::optional<QString> layout);
    void setInputSources(const QString& key, std::optional<QList<InputSource>> sources);
    // How often the surroundings were read (each a /proc scan or a server question for real).
    int queries();

private:
    QMutex m_mutex;
    QList<Process> m_processes;
    QList<Process> m_inputMethods;
    std::optional<Process> m_frontmost;
    std::optional<QString> m_layout;
    QMap<QString, QList<InputSource>> m_sources;
    int m_queries = 0;
};
