#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <QtGlobal>

#include <optional>

// One running process as the workspace sees it. Two records name the same process when
// their pid and start time agree, so a reused pid is not mistaken for the old process.
struct RunningApplication {
    qint64 processIdentifier = 0;
    // Clock ticks after boot at which the process started (/proc/<pid>/stat); 0 when unknown.
    quint64 startTime = 0;
    std::optional<QString> bundleIdentifier;
    std::optional<QString> localizedName;
    // The X11 WM_CLASS class of its window, when it has one (chooses the paste keys).
    std::optional<QString> windowClass;

    bool isSameProcess(const RunningApplication& other) const
    {
        return processIdentifier == other.processIdentifier && startTime == other.startTime;
    }
    friend bool operator==(const RunningApplication&, const RunningApplication&) = default;
};

// The applications of the desktop and the one in front. Callable from any thread.
class RunningApplications {
public:
    virtual ~RunningApplications() = default;

    // The application whose window is active; none when no window is.
    virtual std::optional<RunningApplication> frontmost() = 0;
    // The pid of `frontmost()`, without reading the rest of its description.
    virtual std::optional<qint64> frontmostProcessIdentifier();
    // Whether this process's application is the one in front; a desktop that must look
    // through every application to name the front one may answer this by asking only it.
    virtual bool isFrontmost(qint64 processIdentifier);
    // The same answers for the main thread: they never block on another process. By default
    // the synchronous answer, for a face that answers locally at once.
    virtual QCoro::Task<std::optional<RunningApplication>> frontmostAsync();
    virtual QCoro::Task<std::optional<qint64>> frontmostProcessIdentifierAsync();
    virtual QCoro::Task<bool> isFrontmostAsync(qint64 processIdentifier);
    // What `frontmost()` and `frontmostProcessIdentifier()` would answer, where the face knows
    // it at once without asking anyone (kept up from the desktop's events); unset where only
    // a look can tell. Never blocks.
    virtual std::optional<std::optional<RunningApplication>> knownFrontmost() { return std::nullopt; }
    virtual std::optional<std::optional<qint64>> knownFrontmostProcessIdentifier() { return std::nullopt; }
    // True where the front application is found by asking the applications themselves (they
    // may be waiting for this process meanwhile): callers on the main thread ask elsewhere.
    virtual bool asksOtherApplications() const { return false; }
    // The running process with this pid; none when there is no such process.
    virtual std::optional<RunningApplication> application(qint64 processIdentifier) = 0;
    // The same for the main thread; by default the synchronous answer.
    virtual QCoro::Task<std::optional<RunningApplication>> applicationAsync(qint64 processIdentifier);
    // True once the process has exited (or its pid now belongs to another process).
    virtual bool isTerminated(const RunningApplication& application) = 0;
    // This program's own pid.
    virtual qint64 currentProcessIdentifier() const = 0;

    // The bundle identifier of a window class: a known application's identifier, else the
    // class lower-cased; none for an empty class.
    static std::optional<QString> bundleIdentifierForWindowClass(const QString& windowClass);
    // The start time of a process from /proc/<pid>/stat; none when it cannot be read.
    static std::optional<quint64> processStartTime(qint64 processIdentifier);
    // The executable a process runs, its links resolved (/proc/<pid>/exe); empty when it
    // cannot be read or the file is gone.
    static QString executablePath(qint64 processIdentifier);
};
