#pragma once

#include "platform/UserDefaults.h"

#include <QSettings>

// User defaults in an INI file ("$XDG_CONFIG_HOME/Orvane/Orvane.conf" by default).
class SettingsUserDefaults final : public UserDefaults {
public:
    SettingsUserDefaults();
    explicit SettingsUserDefaults(const QString& filePath);

    QVariant value(const QString& key) const override;
    void setValue(const QString& key, const QVariant& value) override;
    void remove(const QString& key) override;
    bool contains(const QString& key) const override;

    QString fileName() const { return m_settings.fileName(); }

private:
    void makePrivate();
    mutable QSettings m_settings;
};
