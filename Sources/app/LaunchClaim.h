#pragma once

#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>

class DataFolderLock;
class SingleInstance;

// Whether this copy of the program is the one that runs. A copy already running in the
// session takes this launch's URLs and command, and this copy ends; so does a copy that
// finds the data folder held by another (started in another session). Main thread.
class LaunchClaim {
public:
    static constexpr std::chrono::milliseconds handOverDeadline {5000};

    struct Context {
        // None: every copy runs.
        SingleInstance* singleInstance = nullptr;
        // Empty: every copy runs.
        QString bundleIdentifier;
        QString dataFolder;
        // The launch arguments after the program's name.
        QStringList arguments;
        // The build this copy runs, asked only once it handed over.
        std::function<QString()> appBuild;
        std::function<void(const QString& line)> log;
        // Ends the process with the code.
        std::function<void(int code)> endProcess;
    };

    explicit LaunchClaim(Context context);
    ~LaunchClaim();

    // Takes the program's name, or hands the launch over to the copy that has it and ends;
    // false when it ended. `logLabel` starts the hand-over's log line.
    bool claimName(const QString& logLabel);
    // Holds the data folder for this copy's life, or ends when another copy holds it;
    // false when it ended.
    bool holdDataFolder();

    // The URLs among the launch arguments (everything that is not an option).
    static QStringList launchURLs(const QStringList& arguments);
    // The command a desktop shortcut sends to the running copy, or empty.
    static QString launchCommand(const QStringList& arguments);

private:
    void end(int code);

    Context m_context;
    std::unique_ptr<DataFolderLock> m_dataFolderLock;
};
