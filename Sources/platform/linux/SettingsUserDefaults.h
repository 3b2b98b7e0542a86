#pragma once

#include "platform/UserDefaults.h"

#include <QSettings>
#include <QStringList>

#include <memory>

// User defaults in an INI file ("$XDG_CONFIG_HOME/Orvane/Orvane.conf" by default).
// QSettings only ever sees a regular file of sane size at that place: anything else
// found there (a link, a FIFO, a device, a huge or garbled file) is moved aside as
// "Orvane.conf.unreadable-<time>" first, so start-up never blocks on it and a save
// never writes through a link.
class SettingsUserDefaults final : public UserDefaults {
public:
    // Far above any settings a person builds up.
    static constexpr qint64 fileLimit = qint64(16) * 1024 * 1024;

    SettingsUserDefaults();
    explicit SettingsUserDefaults(const QString& filePath);
    ~SettingsUserDefaults() override;

    QVariant value(const QString& key) const override;
    void setValue(const QString& key, const QVariant& value) override;
    void remove(const QString& key) override;
    bool contains(const QString& key) const override;

    QString fileName() const { return m_path; }
    // Where files found unusable were moved, oldest first.
    QStringList keptAside() const { return m_keptAside; }

private:
    void removeLeftovers();
    bool keepAsideIfUnusable();
    void keepAside();
    void open(const QVariantMap& values);
    void save();
    void makePrivate();

    QString m_path;
    QStringList m_keptAside;
    mutable std::unique_ptr<QSettings> m_settings;
};
