#pragma once

#include "platform/input/HotKeyEnvironment.h"
#include "platform/input/KeyboardEventTap.h"

#include <QByteArray>

#include <memory>

class RunningApplications;

// The Fn key's surroundings on Linux: processes from /proc (input-method daemons by
// name), the front application from RunningApplications, and the XKB layouts of the
// root window's _XKB_RULES_NAMES as the selected input sources. There is no history.
class LinuxHotKeyEnvironment final : public HotKeyEnvironment {
public:
    explicit LinuxHotKeyEnvironment(std::shared_ptr<RunningApplications> applications, QByteArray displayName = {});

    QList<Process> runningProcesses() override;
    QList<Process> inputMethodProcesses() override;
    std::optional<Process> frontmost() override;
    std::optional<QString> currentLayout() override;
    std::optional<QList<InputSource>> inputSources(const QString& key) override;

private:
    // Layouts and variants, comma-separated; none without X.
    std::optional<std::pair<QStringList, QStringList>> layouts();

    std::shared_ptr<RunningApplications> m_applications;
    QByteArray m_displayName;
};

// Linux has no system-wide action for the Fn key: nothing is stored, nothing is written.
class LinuxSystemFnSetting final : public SystemFnSetting {
public:
    std::optional<qint64> read() override { return std::nullopt; }
    bool write(qint64, QString* error) override
    {
        if (error)
            *error = QStringLiteral("no system Fn setting on Linux");
        return false;
    }
};
