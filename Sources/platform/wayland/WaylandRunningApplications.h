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
// a question about one application asks only that one.
class WaylandRunningApplications final : public RunningApplications {
public:
    // `accessibilityBus` answers the accessibility bus, none while it is off.
    WaylandRunningApplications(std::function<std::optional<QDBusConnection>()> accessibilityBus,
                               std::shared_ptr<RunningApplications> processes,
                               std::chrono::milliseconds deadline = std::chrono::milliseconds(300));

    std::optional<RunningApplication> frontmost() override;
    std::optional<qint64> frontmostProcessIdentifier() override;
    bool isFrontmost(qint64 processIdentifier) override;
    bool asksOtherApplications() const override { return true; }
    std::optional<RunningApplication> application(qint64 processIdentifier) override;
    bool isTerminated(const RunningApplication& application) override;
    qint64 currentProcessIdentifier() const override;

    // The program's own activity; by default Qt's application state.
    void setOwnActivity(std::function<bool()> isActive) { m_ownActive = std::move(isActive); }

private:
    std::optional<qint64> processOf(const QDBusConnection& bus, const QString& service, int deadline);
    bool ownIsActive() const;
    void rememberFront(const QString& service);

    std::function<std::optional<QDBusConnection>()> m_accessibilityBus;
    std::shared_ptr<RunningApplications> m_processes;
    std::chrono::milliseconds m_deadline;
    std::function<bool()> m_ownActive;
    // Bus name -> process, for names seen (a name is never reused on a bus).
    std::mutex m_lock;
    QHash<QString, qint64> m_serviceProcesses;
    // Bus name -> the application's object, for the applications the tree listed.
    QHash<QString, QString> m_applicationPaths;
    // The bus name of the application found in front last.
    QString m_lastFront;
};
