#include "platform/linux/SettingsUserDefaults.h"

#include "platform/PrivateFiles.h"

#include <QFileInfo>
#include <QStandardPaths>

namespace {
QString defaultSettingsPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
        + QStringLiteral("/Orvane/Orvane.conf");
}
} // namespace

SettingsUserDefaults::SettingsUserDefaults()
    : SettingsUserDefaults(defaultSettingsPath())
{
}

SettingsUserDefaults::SettingsUserDefaults(const QString& filePath)
    : m_settings(filePath, QSettings::IniFormat)
{
}

QVariant SettingsUserDefaults::value(const QString& key) const
{
    return m_settings.value(key);
}

void SettingsUserDefaults::setValue(const QString& key, const QVariant& value)
{
    makePrivate();
    m_settings.setValue(key, value);
    m_settings.sync();
    PrivateFiles::restrictFile(m_settings.fileName());
}

void SettingsUserDefaults::remove(const QString& key)
{
    m_settings.remove(key);
    m_settings.sync();
}

bool SettingsUserDefaults::contains(const QString& key) const
{
    return m_settings.contains(key);
}

void SettingsUserDefaults::makePrivate()
{
    PrivateFiles::ensureFolder(QFileInfo(m_settings.fileName()).absolutePath());
}
