#include "platform/linux/SettingsUserDefaults.h"

#include "platform/DataFolderLock.h"
#include "platform/PlatformLog.h"
#include "platform/PrivateFiles.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QSettings>
#include <QStandardPaths>
#include <QSysInfo>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {
QString defaultSettingsPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
        + QStringLiteral("/Orvane/Orvane.conf");
}

// Saves of every instance in the process, so a lock naming this process is never one of
// ours in use.
std::mutex& saveMutex()
{
    static std::mutex mutex;
    return mutex;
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

// What sits at the settings' place. `reason` is set for an entry QSettings must not see.
struct Found {
    bool exists = false;
    const char* reason = nullptr;
    // A link's file, when the link is one to keep.
    QString target;
};

Found inspect(const QString& path)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat st {};
    if (::lstat(name.constData(), &st) != 0)
        return {};
    if (S_ISREG(st.st_mode))
        return {true, st.st_size > SettingsUserDefaults::fileLimit ? "tooLarge" : nullptr, {}};
    if (S_ISDIR(st.st_mode))
        return {true, "folder", {}};
    if (!S_ISLNK(st.st_mode))
        return {true, "special", {}};
    // A dotfile manager's link to a file of the user's own is read and its file replaced;
    // no other link is followed.
    if (::stat(name.constData(), &st) != 0)
        return {true, "danglingLink", {}};
    if (S_ISDIR(st.st_mode))
        return {true, "linkToFolder", {}};
    if (!S_ISREG(st.st_mode))
        return {true, "linkToSpecial", {}};
    if (st.st_uid != ::geteuid())
        return {true, "linkToOthersFile", {}};
    if (st.st_size > SettingsUserDefaults::fileLimit)
        return {true, "tooLarge", {}};
    return {true, nullptr, QFileInfo(path).canonicalFilePath()};
}

bool processRuns(qint64 pid)
{
    return pid > 0 && (::kill(pid_t(pid), 0) == 0 || errno == EPERM);
}
} // namespace

SettingsUserDefaults::SettingsUserDefaults()
    : SettingsUserDefaults(defaultSettingsPath())
{
}

SettingsUserDefaults::SettingsUserDefaults(const QString& filePath)
    : m_path(QFileInfo(filePath).absoluteFilePath())
{
    std::lock_guard lock(m_mutex);
    bool garbled = false;
    {
        std::lock_guard saving(saveMutex());
        keepAsideIfUnusable();
        // With the lock free (or stale while the data folder is ours) no save of another
        // process is under way: temporaries are leftovers of a killed save.
        if (mayWrite())
            removeTemporaries();
        // QSettings reads without the lock; only its writes take it.
        const QSettings settings(m_path, QSettings::IniFormat);
        m_values = allValues(settings);
        garbled = settings.status() == QSettings::FormatError;
    }
    // QSettings keeps what it could parse and would overwrite the rest at the next save:
    // the garbled original goes aside first, the parsed keys stay.
    if (garbled) {
        keepAside("garbled");
        save();
    }
}

SettingsUserDefaults::~SettingsUserDefaults()
{
    std::lock_guard lock(m_mutex);
    if (m_unsaved)
        save();
    if (m_unsaved) {
        PlatformLog::log([&] { return QStringLiteral("settings unsavedAtEnd path=%1 reason=lockHeld").arg(m_path); });
    }
}

QVariant SettingsUserDefaults::value(const QString& key) const
{
    std::lock_guard lock(m_mutex);
    return m_values.value(key);
}

void SettingsUserDefaults::setValue(const QString& key, const QVariant& value)
{
    std::lock_guard lock(m_mutex);
    m_values.insert(key, value);
    save();
}

void SettingsUserDefaults::remove(const QString& key)
{
    std::lock_guard lock(m_mutex);
    // QSettings removes a group's keys with it.
    const QString group = key + QLatin1Char('/');
    for (auto it = m_values.begin(); it != m_values.end();) {
        if (it.key() == key || it.key().startsWith(group))
            it = m_values.erase(it);
        else
            ++it;
    }
    save();
}

bool SettingsUserDefaults::contains(const QString& key) const
{
    std::lock_guard lock(m_mutex);
    return m_values.contains(key);
}

QStringList SettingsUserDefaults::keptAside() const
{
    std::lock_guard lock(m_mutex);
    return m_keptAside;
}

bool SettingsUserDefaults::hasUnsavedChanges() const
{
    std::lock_guard lock(m_mutex);
    return m_unsaved;
}

bool SettingsUserDefaults::mayWrite()
{
    const QString lockPath = m_path + QStringLiteral(".lock");
    const QByteArray lockName = QFile::encodeName(lockPath);
    // QLockFile reads the lock's content with a blocking open: only a regular file may stay.
    struct stat st {};
    if (::lstat(lockName.constData(), &st) == 0 && !S_ISREG(st.st_mode))
        ::unlink(lockName.constData());
    // A lock of a dead process on this host is taken over here.
    QLockFile probe(lockPath);
    if (probe.tryLock(0)) {
        probe.unlock();
        return true;
    }
    // A lock that cannot be made fails QSettings' save at once too: nothing to wait for.
    if (probe.error() != QLockFile::LockFailedError)
        return true;
    // QLockFile waits 30 s for an empty lock or one naming another host. Holding the data
    // folder, no other copy can be saving; only a live process of this host that says it
    // holds the lock may be in the middle of a save.
    if (!DataFolderLock::heldByThisProcess())
        return false;
    qint64 pid = 0;
    QString host;
    QString application;
    const bool named = probe.getLockInfo(&pid, &host, &application);
    if (named && pid != QCoreApplication::applicationPid() && host == QSysInfo::machineHostName() && processRuns(pid))
        return false;
    ::unlink(lockName.constData());
    PlatformLog::log([&] {
        return QStringLiteral("settings staleLockRemoved path=%1 holder=%2")
            .arg(lockPath, named ? QStringLiteral("%1@%2").arg(pid).arg(host) : QStringLiteral("unreadable"));
    });
    if (!probe.tryLock(0))
        return false;
    probe.unlock();
    return true;
}

void SettingsUserDefaults::removeTemporaries()
{
    m_temporariesRemoved = true;
    QStringList places {m_path};
    const Found found = inspect(m_path);
    if (!found.target.isEmpty() && found.target != m_path)
        places.append(found.target);
    for (const QString& place : places) {
        const QFileInfo info(place);
        const QString prefix = info.fileName() + QLatin1Char('.');
        const QDir folder(info.absolutePath());
        for (const QString& name : folder.entryList(QDir::Files | QDir::Hidden | QDir::System)) {
            if (isSaveTemporary(name, prefix))
                ::unlink(QFile::encodeName(folder.filePath(name)).constData());
        }
    }
}

bool SettingsUserDefaults::keepAsideIfUnusable()
{
    const Found found = inspect(m_path);
    if (!found.reason)
        return false;
    keepAside(found.reason);
    return true;
}

void SettingsUserDefaults::keepAside(const char* reason)
{
    if (const auto target = PrivateFiles::keepAside(m_path, QDateTime::currentDateTimeUtc())) {
        m_keptAside.append(*target);
        PlatformLog::log([&] {
            return QStringLiteral("settings keptAside path=%1 reason=%2 movedTo=%3")
                .arg(m_path, QLatin1String(reason), *target);
        });
        return;
    }
    const int error = errno;
    // Where nothing can be kept aside, the odd entry still never reaches QSettings.
    const bool removed = ::unlink(QFile::encodeName(m_path).constData()) == 0;
    PlatformLog::log([&] {
        return QStringLiteral("settings keepAsideFailed path=%1 reason=%2 error=%3 removed=%4")
            .arg(m_path, QLatin1String(reason), QString::fromLocal8Bit(std::strerror(error)))
            .arg(removed);
    });
}

void SettingsUserDefaults::save()
{
    std::lock_guard saving(saveMutex());
    PrivateFiles::ensureFolder(QFileInfo(m_path).absolutePath());
    // Whatever replaced the file since it was read goes aside; the settings in memory are
    // saved anew.
    keepAsideIfUnusable();
    if (!mayWrite()) {
        if (!m_unsaved) {
            PlatformLog::log([&] { return QStringLiteral("settings saveDeferred path=%1 reason=lockHeld").arg(m_path); });
        }
        m_unsaved = true;
        return;
    }
    if (!m_temporariesRemoved)
        removeTemporaries();
    m_unsaved = !write();
    PrivateFiles::restrictFile(m_path);
}

bool SettingsUserDefaults::write()
{
    // QSaveFile (under QSettings) replaces a link's file, not the link.
    QSettings settings(m_path, QSettings::IniFormat);
    settings.clear();
    for (auto it = m_values.cbegin(); it != m_values.cend(); ++it)
        settings.setValue(it.key(), it.value());
    settings.sync();
    if (settings.status() == QSettings::NoError)
        return true;
    PlatformLog::log([&] { return QStringLiteral("settings saveFailed path=%1 status=%2").arg(m_path).arg(int(settings.status())); });
    return false;
}
