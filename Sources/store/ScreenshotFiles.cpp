/*
 * Merges screenshot lists by file content and deletes files inside one folder. merged() compares
 * the keys from contentKey(), which caches them by path; remove() drops the key of each path it
 * handles, so a later file of the same name is read afresh. Deletion works relative to an open
 * descriptor of the resolved folder.
 */
#include "store/ScreenshotFiles.h"

#include "model/json/StableFingerprint.h"

#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace {

// The fully resolved form of an existing path; empty when it cannot be resolved.
QString resolvedPath(const QString& path)
{
    // With a null buffer realpath allocates the result, which must be released with free once
    // decodeName has made its own string.
    char* resolved = ::realpath(QFile::encodeName(path).constData(), nullptr);
    if (!resolved)
        return {};
    const QString result = QFile::decodeName(resolved);
    std::free(resolved);
    return result;
}

} // namespace

ScreenshotFiles::ScreenshotFiles(QString folder, Trace trace)
    : m_folder(std::move(folder))
    , m_trace(std::move(trace))
{
}

QString ScreenshotFiles::contentKey(const QString& path)
{
    const auto cached = m_keys.constFind(path);
    if (cached != m_keys.constEnd())
        return *cached;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return path; // unreadable now, perhaps readable later: not cached
    const QString key = stableFingerprint(QByteArrayView(file.readAll()));
    // Bounds the cache by emptying it whole: the insert that finds 1001 keys leaves one. Lost keys
    // cost only another read.
    if (m_keys.size() > 1000)
        m_keys.clear();
    m_keys.insert(path, key);
    return key;
}

QList<QUrl> ScreenshotFiles::merged(const QList<QUrl>& existing, const QList<QUrl>& added)
{
    QList<QUrl> merged;
    QSet<QString> seen;
    // Repeats within the existing list go too. Existing [A, B] and added [C, D], where C has B's
    // bytes, give [A, B, D].
    for (const QList<QUrl>* list : {&existing, &added}) {
        for (const QUrl& url : *list) {
            const QString key = contentKey(url.toLocalFile());
            if (seen.contains(key))
                continue;
            seen.insert(key);
            merged.append(url);
        }
    }
    return merged;
}

void ScreenshotFiles::remove(const QList<QUrl>& urls)
{
    if (urls.isEmpty())
        return;
    const QString folder = resolvedPath(m_folder);
    // The path is already resolved, so a link found in its place now makes the open fail, and
    // every file is then skipped as noFolder.
    const int folderFD = folder.isEmpty() ? -1
                                          : ::open(QFile::encodeName(folder).constData(),
                                                   O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
    QSet<QString> done;
    for (const QUrl& url : urls) {
        const QString path = url.toLocalFile();
        if (path.isEmpty() || done.contains(path))
            continue;
        done.insert(path);
        m_keys.remove(path);
        const QFileInfo info(path);
        const QString name = info.fileName();
        const auto skip = [&](const char* reason) {
            if (!m_trace)
                return;
            // The line builder refers to locals of this loop, so the trace must call it before
            // returning, not store it.
            m_trace([&] {
                return QStringLiteral("screenshotSession delete skipped file=") + path + QStringLiteral(" reason=")
                       + QLatin1String(reason);
            });
        };
        if (folderFD < 0) {
            skip("noFolder");
            continue;
        }
        // The entry must sit directly in the real screenshot folder; it is then removed by
        // name inside that folder, so a path that changes meanwhile cannot lead elsewhere.
        const QString parent = resolvedPath(info.path());
        // Only the parent is resolved, not the file itself. A file in a subfolder fails because
        // its parent differs, while a path reaching the folder through a link passes.
        if (parent.isEmpty() || parent != folder || name.isEmpty() || name == QLatin1String(".")
            || name == QLatin1String("..")) {
            skip("outsideFolder");
            continue;
        }
        const QByteArray encoded = QFile::encodeName(name);
        struct stat status {};
        // Looks at the entry itself, so a symbolic link in the folder is reported as
        // notRegularFile and its target stays untouched.
        if (::fstatat(folderFD, encoded.constData(), &status, AT_SYMLINK_NOFOLLOW) != 0)
            continue; // already gone
        if (!S_ISREG(status.st_mode)) {
            skip("notRegularFile");
            continue;
        }
        ::unlinkat(folderFD, encoded.constData(), 0);
    }
    // Each skip above continues the loop instead of returning, so the descriptor is closed on
    // every path.
    if (folderFD >= 0)
        ::close(folderFD);
}
