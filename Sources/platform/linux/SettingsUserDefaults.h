#pragma once

#include "platform/UserDefaults.h"

#include <QStringList>
#include <QVariantMap>

#include <mutex>

// User defaults in an INI file ("$XDG_CONFIG_HOME/Orvane/Orvane.conf" by default).
// QSettings only ever sees a regular file of sane size at that place, or a link to such a
// file of the user's own (a dotfile manager's), which is read and whose target is replaced
// at each save. Anything else found there (another link, a folder, a FIFO, a device, a huge
// or garbled file) is moved aside as "Orvane.conf.unreadable-<time>" first, so start-up
// never blocks on it and a save never writes through a foreign link.
//
// The values live in memory; a save never waits for QSettings' lock file
// ("Orvane.conf.lock"). While this process holds the data folder no other copy can be
// saving, so a lock left by a killed save is removed; otherwise a held lock defers the
// save to the next one.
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
    QStringList keptAside() const;
    // Changes not on disk yet because another process held the lock.
    bool hasUnsavedChanges() const;

private:
    bool keepAsideIfUnusable();
    void keepAside(const char* reason);
    bool mayWrite();
    void removeTemporaries();
    void save();
    bool write();

    QString m_path;
    mutable std::mutex m_mutex;
    QVariantMap m_values;
    QStringList m_keptAside;
    bool m_unsaved = false;
    bool m_temporariesRemoved = false;
};
