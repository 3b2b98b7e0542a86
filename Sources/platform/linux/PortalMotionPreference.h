#pragma once

#include "platform/MotionPreference.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>

// "Reduce motion" is the desktop's "enable-animations" set to false. Asks the settings
// portal on the session bus (500 ms, once the connection's app id is registered), then follows its SettingChanged signal; without a
// portal asks gsettings (1 s); without any answer motion is not reduced. The answer is
// cached: reading it never waits.
class PortalMotionPreference final : public QObject, public MotionPreference {
    Q_OBJECT
public:
    explicit PortalMotionPreference(QDBusConnection bus = QDBusConnection::sessionBus(), QObject* parent = nullptr);

    bool reduceMotion() const override { return m_reduce; }
    void setChangeHandler(std::function<void(bool)> handler) override { m_handler = std::move(handler); }

    // True once an answer came (or the last fallback gave up).
    bool hasSettled() const { return m_settled; }

signals:
    void settled();

private slots:
    void onSettingChanged(const QDBusMessage& message);

private:
    void askPortal();
    void askGSettings();
    void apply(bool enableAnimations);
    void settle();

    QDBusConnection m_bus;
    bool m_reduce = false;
    bool m_settled = false;
    std::function<void(bool)> m_handler;
};
