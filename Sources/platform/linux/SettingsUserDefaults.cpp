#include "platform/linux/SettingsUserDefaults.h"

#include "platform/PrivateFiles.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QMap>
#include <QStandardPaths>

#include <sys/stat.h>
#include <unistd.h>

namespace {
QString defaultSettingsPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
        + QStringLiteral("/Orvane/Orvane.conf");
}

// QSaveFile's temporary for "Orvane.conf" is "Orvane.conf." and six letters or digits.
bool isSaveTemporary(const QString& name, const QString& prefix)
{
    if (name.size() != prefix.size() + 6 || !name.startsWith(prefix))
        return false;
    for (qsizetype i = prefix.size(); i < name.size(); ++i) {
        if (!name.at(i).isLetterOrNumber() || name.at(i).unicode() > 127)
            return false;
    }
    return true;
}

QVariantMap allValues(const QSettings& settings)
{
    QVariantMap values;
    for (const QString& key : settings.allKeys())
        values.insert(key, settings.value(key));
    return values;
}
} // namespace

SettingsUserDefaults::SettingsUserDefaults()
    : SettingsUserDefaults(defaultSettingsPath())
{
}

SettingsUserDefaults::SettingsUserDefaults(const QString& filePath)
    : m_path(QFileInfo(filePath).absoluteFilePath())
{
    removeLeftovers();
    keepAsideIfUnusable();
    m_settings = std::make_unique<QSettings>(m_path, QSettings::IniFormat);
    // QSettings keeps what it could parse and would overwrite the rest at the next save:
    // the garbled original goes aside first, the parsed keys stay. The file is read at the
    // first question, not before.
    const QVariantMap values = allValues(*m_settings);
    if (m_settings->status() == QSettings::FormatError) {
        m_settings.reset();
        keepAside();
        open(values);
        save();
    }
}

SettingsUserDefaults::~SettingsUserDefaults() = default;

QVariant SettingsUserDefaults::value(const QString& key) const
{
    return m_settings->value(key);
}

void SettingsUserDefaults::setValue(const QString& key, const QVariant& value)
{
    m_settings->setValue(key, value);
    save();
}

void SettingsUserDefaults::remove(const QString& key)
{
    m_settings->remove(key);
    save();
}

bool SettingsUserDefaults::contains(const QString& key) const
{
    return m_settings->contains(key);
}

void SettingsUserDefaults::removeLeftovers()
{
    const QFileInfo info(m_path);
    const QString lockPath = m_path + QStringLiteral(".lock");
    // QLockFile reads the lock's content with a blocking open: only a regular file may stay.
    struct stat st {};
    if (::lstat(QFile::encodeName(lockPath).constData(), &st) == 0 && !S_ISREG(st.st_mode))
        ::unlink(QFile::encodeName(lockPath).constData());
    // Holding the lock, no save of another process is under way: its temporaries are
    // leftovers of a killed save. A lock of a dead process is taken over.
    QLockFile lock(lockPath);
    if (!lock.tryLock(0))
        return;
    const QString prefix = info.fileName() + QLatin1Char('.');
    const QDir folder(info.absolutePath());
    for (const QString& name : folder.entryList(QDir::Files | QDir::Hidden | QDir::System)) {
        if (isSaveTemporary(name, prefix))
            ::unlink(QFile::encodeName(folder.filePath(name)).constData());
    }
}

bool SettingsUserDefaults::keepAsideIfUnusable()
{
    struct stat st {};
    if (::lstat(QFile::encodeName(m_path).constData(), &st) != 0)
        return false;
    if (S_ISREG(st.st_mode) && st.st_size <= fileLimit)
        return false;
    keepAside();
    return true;
}

void SettingsUserDefaults::keepAside()
{
    if (const auto target = PrivateFiles::keepAside(m_path, QDateTime::currentDateTimeUtc())) {
        m_keptAside.append(*target);
        return;
    }
    // Where nothing can be kept aside, the odd entry still never reaches QSettings.
    ::unlink(QFile::encodeName(m_path).constData());
}

void SettingsUserDefaults::open(const QVariantMap& values)
{
    m_settings = std::make_unique<QSettings>(m_path, QSettings::IniFormat);
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        m_settings->setValue(it.key(), it.value());
}

void SettingsUserDefaults::save()
{
    makePrivate();
    // QSettings reads the file again before it writes and writes through a link: whatever
    // replaced the file since it was read goes aside and the settings in memory are saved
    // anew.
    if (keepAsideIfUnusable()) {
        const QVariantMap values = allValues(*m_settings);
        m_settings.reset();
        open(values);
    }
    m_settings->sync();
    PrivateFiles::restrictFile(m_path);
}

void SettingsUserDefaults::makePrivate()
{
    PrivateFiles::ensureFolder(QFileInfo(m_path).absolutePath());
}
