#include "platform/linux/InstallTree.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>

namespace InstallTree {

QString currentTarget(const QString& root)
{
    std::error_code error;
    const auto target = std::filesystem::read_symlink(QFile::encodeName(root + QStringLiteral("/current")).toStdString(), error);
    return error ? QString() : QString::fromStdString(target.string());
}

bool pointCurrentAt(const QString& root, const QString& target, QString* error)
{
    const QByteArray base = QFile::encodeName(root);
    const QByteArray fresh = base + "/current.new";
    const QByteArray current = base + "/current";
    ::unlink(fresh.constData());
    if (::symlink(QFile::encodeName(target).constData(), fresh.constData()) != 0
        || ::rename(fresh.constData(), current.constData()) != 0) {
        if (error)
            *error = QStringLiteral("swap errno=%1").arg(errno);
        ::unlink(fresh.constData());
        return false;
    }
    // The new link survives a crash only once its folder is on disk.
    const int fd = ::open(base.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
    return true;
}

QString currentProgram(const QString& root)
{
    return root + QStringLiteral("/current/bin/orvane");
}

QString startFailedRecord(const QString& root)
{
    return root + QStringLiteral("/start-failed");
}

std::optional<Place> placeOf(const QString& executable)
{
    static const QRegularExpression decimal(QStringLiteral(R"(^\d{1,18}$)"));
    const QFileInfo file(executable);
    QDir folder = file.absoluteDir();
    if (folder.dirName() != QLatin1String("bin") || !folder.cdUp())
        return std::nullopt;
    const QString build = folder.dirName();
    if (!decimal.match(build).hasMatch() || !folder.cdUp() || folder.dirName() != QLatin1String("builds") || !folder.cdUp())
        return std::nullopt;
    return Place {folder.absolutePath(), build};
}

QString runningExecutable()
{
    return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
}

} // namespace InstallTree
