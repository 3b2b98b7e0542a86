#pragma once

#include "support/PrivateBus.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVirtualObject>
#include <QList>
#include <QString>
#include <QThread>

#include <atomic>
#include <chrono>
#include <memory>

class RunningApplications;
class WaylandRunningApplications;

// An accessible object as AT-SPI names it: (so).
struct AccessibleReference {
    QString service;
    QDBusObjectPath path;
};

Q_DECLARE_METATYPE(AccessibleReference)

class QDBusArgument;
QDBusArgument& operator<<(QDBusArgument& argument, const AccessibleReference& reference);
const QDBusArgument& operator>>(const QDBusArgument& argument, AccessibleReference& reference);

// Objects of an accessibility tree: GetChildren and GetState, with the calls counted.
class AccessibleObjects final : public QDBusVirtualObject {
public:
    QList<AccessibleReference> children;
    std::atomic<bool> active {false};
    // Answers nothing: each call waits for its deadline.
    bool silent = false;
    std::atomic<int> calls {0};

    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override;
};

// Registers the (so) types with QtDBus; idempotent.
void registerAccessibleReference();

// A private accessibility bus whose registry lists two applications: one that never answers
// and one whose window is active while `setFrontActive(true)`. Both trees answer from a
// thread of their own, and both are this test process on the bus, so a reader looks at
// them as another program (its own pid is set to 1).
class StallingAccessibilityBus {
public:
    explicit StallingAccessibilityBus(const QString& folder);
    ~StallingAccessibilityBus();

    // False when dbus-daemon is missing or a name could not be registered.
    bool isUp() const { return m_up; }
    QDBusConnection client() const;
    void setFrontActive(bool active) { m_frame.active = active; }
    int silentCalls() const { return m_silent.calls.load(); }
    // The pid the trees' applications have on the bus.
    static qint64 applicationsProcess();
    // A front-application reader over this bus (while `armed` says so, none otherwise),
    // each call bounded by `deadline`, over a process table that knows this test process.
    std::shared_ptr<WaylandRunningApplications> reader(std::chrono::milliseconds deadline,
                                                       std::shared_ptr<std::atomic<bool>> armed = nullptr) const;

private:
    PrivateBus m_bus;
    QStringList m_names;
    QThread m_treeThread;
    AccessibleObjects m_registry;
    AccessibleObjects m_silent;
    AccessibleObjects m_field;
    AccessibleObjects m_frame;
    bool m_up = false;
};
