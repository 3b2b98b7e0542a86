#pragma once

#include <QList>
#include <QString>
#include <QtGlobal>

#include <optional>

// What the Fn key's surroundings look like, for the hot-key diagnostics: running
// processes, the keyboard layout and the input sources. Callable from any thread.
class HotKeyEnvironment {
public:
    struct Process {
        qint64 processIdentifier = 0;
        std::optional<QString> name;
        // The executable's path, standing in for a bundle identifier.
        std::optional<QString> identifier;
    };
    // One configured input source; any of its texts may be missing.
    struct InputSource {
        std::optional<QString> bundleID;
        std::optional<QString> inputMode;
        std::optional<QString> layoutName;
        std::optional<QString> kind;
    };

    virtual ~HotKeyEnvironment() = default;
    virtual QList<Process> runningProcesses() = 0;
    // Running input-method daemons, in process order.
    virtual QList<Process> inputMethodProcesses() = 0;
    virtual std::optional<Process> frontmost() = 0;
    // None when the layout cannot be read.
    virtual std::optional<QString> currentLayout() = 0;
    // "AppleSelectedInputSources" or "AppleInputSourceHistory"; none when not stored.
    virtual std::optional<QList<InputSource>> inputSources(const QString& key) = 0;
};
