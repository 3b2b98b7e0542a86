#pragma once

#include "platform/SingleInstance.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QList>
#include <QObject>

// The first copy owns the bundle identifier as a name on the session bus and exports
// "reopen" on the interface "com.kestrion.orvane"; a later copy finds the owner's process
// by the bus and calls it. Every bus call carries its own deadline.
class DBusSingleInstance final : public QObject, public SingleInstance {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.kestrion.orvane")

public:
    static constexpr const char* interfaceName = "com.kestrion.orvane";
    static constexpr const char* objectPath = "/com/kestrion/orvane";
    // Asking the bus itself (the name, the owner's process) never takes longer.
    static constexpr int busDeadlineMs = 2000;

    explicit DBusSingleInstance(QDBusConnection bus = QDBusConnection::sessionBus());
    ~DBusSingleInstance() override;

    Claim claim(const QString& bundleIdentifier) override;
    bool handOver(const ReopenRequest& request, std::chrono::milliseconds deadline) override;
    void setReopenHandler(std::function<void(const ReopenRequest&)> handler) override;

public slots:
    // The call a later copy makes; answered once a handler runs it.
    void reopen(const QString& bundleIdentifier, int sourcePID, int existingPID, const QStringList& urls,
                const QDBusMessage& message);
    // A later copy's command; answered once a handler runs it.
    void command(const QString& bundleIdentifier, const QString& name, const QDBusMessage& message);

private:
    void deliver(const ReopenRequest& request, const QDBusMessage& message);

    struct Waiting {
        ReopenRequest request;
        QDBusMessage message;
    };

    QDBusConnection m_bus;
    QString m_owned;
    QString m_target;
    bool m_exported = false;
    std::function<void(const ReopenRequest&)> m_handler;
    QList<Waiting> m_waiting;
};
