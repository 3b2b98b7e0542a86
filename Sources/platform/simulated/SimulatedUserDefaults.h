#pragma once

#include "platform/UserDefaults.h"

#include <QMutex>
#include <QVariantMap>

// In-memory user defaults for tests and headless runs.
class SimulatedUserDefaults final : public UserDefaults {
public:
    QVariant value(const QString& key) const override;
    void setValue(const QString& key, const QVariant& value) override;
    void remove(const QString& key) override;
    bool contains(const QString& key) const override;

    // Test face.
    QVariantMap all() const;

private:
    mutable QMutex m_mutex;
    QVariantMap m_values;
};
