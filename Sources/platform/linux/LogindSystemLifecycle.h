#pragma once

#include "platform/SystemLifecycle.h"

#include <QDBusConnection>
#include <QObject>
#include <QVariantMap>

#include <optional>

// Sleep and wake from logind's "PrepareForSleep", and our session's "Active" property,
// on the system bus.
class LogindSystemLifecycle final : public QObject, public SystemLifecycle {
    Q_OBJECT

public:
    // Finding our session must not hold anything up.
    static constexpr int sessionLookupDeadlineMs = 1000;

    explicit LogindSystemLifecycle(QDBusConnection bus = QDBusConnection::systemBus(), qint64 pid = 0);

    void start(std::function<void(Event)> onEvent, std::function<void(const QString&)> onUnavailable) override;

private slots:
    void prepareForSleep(bool sleeping);
    void sessionPropertiesChanged(const QString& interface, const QVariantMap& changed, const QStringList& invalidated);

private:
    void unavailable(const QString& reason);

    QDBusConnection m_bus;
    qint64 m_pid;
    std::function<void(Event)> m_onEvent;
    std::function<void(const QString&)> m_onUnavailable;
    std::optional<bool> m_active;
};
