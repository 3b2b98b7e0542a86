#pragma once

#include "platform/RunningApplications.h"

#include <QHash>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class QDBusConnection;

// The applications of a Wayland session, which has no active-window property: the one in
// front owns the accessibility tree's active frame, its pid is that of its bus name.
// Processes themselves are described by `processes`; an application without a window
// class gets its process name as one (it chooses the paste keys). This process is never
// asked over the bus (it would answer only once the waiting thread, often its own main
// thread, is free): it is in front when Qt says it is active. An application that does not
// answer costs each look its deadline, so the one found in front last is asked first, and
// a question about one application asks only that one. The asynchronous forms ask without
// waiting (the applications side by side, each call with its deadline, the whole look with
// one more), so the main thread stays free.
class WaylandRunningApplications final : public RunningApplications {
public:
    // `accessibilityBus` answers the accessibility bus, none while it is off.
    WaylandRunningApplications(std::function<std::optional<QDBusConnection>()> accessibilityBus,
                               std::shared_ptr<RunningApplications> processes,
                               std::chrono::milliseconds deadline = std::chrono::milliseconds(300),
                               std::chrono::milliseconds lookDeadline = std::chrono::milliseconds(1000));

    std::optional<RunningApplication> frontmost() override;
    std::optional<qint64> frontmostProcessIdentifier() override;
    bool isFrontmost(qint64 processIdentifier) override;
    QCoro::Task<std::optional<RunningApplication>> frontmostAsync() override;
    QCoro::Task<std::optional<qint64>> frontmostProcessIdentifierAsync() override;
    QCoro::Task<bool> isFrontmostAsync(qint64 processIdentifier) override;
    bool asksOtherApplications() const override { return true; }
    std::optional<RunningApplication> application(qint64 processIdentifier) override;
    QCoro::Task<std::optional<RunningApplication>> applicationAsync(qint64 processIdentifier) override;
    bool isTerminated(const RunningApplication& application) override;
    qint64 currentProcessIdentifier() const override;

    // The program's own activity; by default Qt's application state.
    void setOwnActivity(std::function<bool()> isActive) { m_ownActive = std::move(isActive); }

    // What the looks learnt, shared with asynchronous looks that may outlive this object.
    struct Known {
        std::mutex lock;
        // Bus name -> process, for names seen (a name is never reused on a bus).
        QHash<QString, qint64> serviceProcesses;
        // Bus name -> the application's object, for the applications the tree listed.
        QHash<QString, QString> applicationPaths;
        // The bus name of the application found in front last.
        QString lastFront;
    };

private:
    std::optional<qint64> processOf(const QDBusConnection& bus, const QString& service, int deadline);
    bool ownIsActive() const;
    void rememberFront(const QString& service);
    std::function<bool()> ownActivity() const;
    // An application without a window class gets its process name as one.
    static std::optional<RunningApplication> withProcessNameClass(std::optional<RunningApplication> described,
                                                                  qint64 processIdentifier);

    std::function<std::optional<QDBusConnection>()> m_accessibilityBus;
    std::shared_ptr<RunningApplications> m_processes;
    std::chrono::milliseconds m_deadline;
    std::chrono::milliseconds m_lookDeadline;
    std::function<bool()> m_ownActive;
    std::shared_ptr<Known> m_known;
};
