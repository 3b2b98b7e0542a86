// The user-facing operations of ScreenCaptureService: dragged regions, the clipboard
// copy, synthetic clicks and the screenshot folder with its pruning.
#include "screen/ScreenCaptureService.h"

#include "diagnostics/AppLogger.h"
#include "platform/PrivateFiles.h"
#include "platform/screen/ScreenCaptureFailure.h"
#include "platform/BackgroundWork.h"
#include "screen/images/MultimodalImagePreprocessor.h"
#include "screen/images/PngEncoder.h"
#include "screen/ScreenCaptureError.h"

#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QImageWriter>

#include <algorithm>
#include <cmath>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A coordinate as a decimal that always shows a fraction: 120.0, 48.5.
QString decimal(double value)
{
    // The shortest form that reads back to the same number has no trailing fraction: 120.0 comes
    // out as 120 and gets its .0 below, while 48.5 is already complete.
    QString text = QString::number(value, 'g', QLocale::FloatingPointShortest);
    // Infinities, NaN and exponent forms such as 1e+20 stay as they are, since a .0 at the end
    // would garble them.
    if (std::isfinite(value) && !text.contains(QLatin1Char('.')) && !text.contains(QLatin1Char('e')))
        text += QStringLiteral(".0");
    return text;
}

bool itemExists(const QString& path)
{
    struct stat info;
    // lstat does not follow links, so a symbolic link counts as present even when its target is
    // gone.
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0;
}

// The click's log line names the application in front once it answers: the look may wait
// on other applications, so it never holds the caller.
QCoro::Task<> logClick(std::shared_ptr<RunningApplications> applications, QPointF point)
{
    // Stays empty, and is logged as nil, when there is no application service or no application is
    // in front. Both parameters are taken by value, so they live in the coroutine while its caller
    // goes on without awaiting it.
    std::optional<RunningApplication> frontmost;
    if (applications) {
        auto looking = applications->frontmostAsync();
        frontmost = co_await std::move(looking);
    }
    ORVANE_LOG([&] {
        const QString name = frontmost && frontmost->localizedName ? *frontmost->localizedName : QStringLiteral("nil");
        const QString pid = frontmost ? QString::number(frontmost->processIdentifier) : QStringLiteral("nil");
        return QStringLiteral("screenNavigation clicked point=%1,%2 frontmost=%3 frontmostPID=%4")
            .arg(qint64(std::trunc(point.x())))
            .arg(qint64(std::trunc(point.y())))
            .arg(name, pid);
    }());
}

} // namespace

// Lets the user select a region and stores it as a PNG in the folder. Unlike write(), it applies
// no blank test, so a region that is plain black is kept. A cancelled selection ends in a
// captureCancelled error, not in an empty result.
QCoro::Task<CapturedScreenshot> ScreenCaptureService::captureInteractiveRegion(QString folder)
{
    QString folderError;
    if (!PrivateFiles::ensureFolder(folder, &folderError))
        throw ScreenCaptureFailure(QStringLiteral("Could not create the folder %1: %2").arg(folder, folderError));
    const QString path = newFilePath(QStringLiteral("manual-screenshot"), folder);
    QFile::remove(path);
    std::optional<QImage> picture;
    try {
        picture = co_await m_services.regionSelector->selectRegion();
    } catch (...) {
        // Logged and passed on unchanged, so the caller still sees the original type and can pick
        // a sentence by it.
        const QString description = ScreenCaptureError::describe(std::current_exception());
        ORVANE_LOG(QStringLiteral("screenCapture interactive launchFailed error=") + description);
        throw;
    }
    // No picture at all and a picture with a zero side both count as a cancelled selection.
    const bool selected = picture && picture->width() > 0 && picture->height() > 0;
    if (!selected) {
        const int status = 1;
        ORVANE_LOG(QStringLiteral("screenCapture interactive cancelled status=%1 fileExists=%2")
                       .arg(status)
                       .arg(itemExists(path) ? QStringLiteral("true") : QStringLiteral("false")));
        QFile::remove(path);
        throw ScreenCaptureError(ScreenCaptureError::Kind::captureCancelled);
    }
    // QImage shares its pixels implicitly, so this copy and the one the background job captures do
    // not duplicate them.
    const QImage image = *picture;
    // The model's JPEG is made from the picture beside the PNG, as for any grab.
    std::shared_ptr<MultimodalImagePreprocessor::PendingRequestJpeg> jpeg =
        MultimodalImagePreprocessor::startRequestJpeg(image);
    // Named, not a temporary of the co_await expression: GCC 12 destroys such temporaries twice.
    std::function<QByteArray()> encodeAndWrite = [image, path] {
        const QByteArray png = PngEncoder::encode(image);
        if (png.isEmpty())
            throw ScreenCaptureError(ScreenCaptureError::Kind::encodingFailed);
        QString error;
        if (!PrivateFiles::writeAtomically(path, png, &error)) {
            // Clears whatever a failed write may have left under the final name.
            QFile::remove(path);
            throw ScreenCaptureFailure(QStringLiteral("Could not write %1: %2").arg(path, error));
        }
        return png;
    };
    QCoro::Task<QByteArray> writing = runInBackground(std::move(encodeAndWrite));
    const QByteArray bytes = co_await std::move(writing);
    ORVANE_LOG(QStringLiteral("screenCapture interactive completed status=0 size=%1x%2 file=%3")
                   .arg(image.width())
                   .arg(image.height())
                   .arg(QFileInfo(path).fileName()));
    // The selector reports no position, so the screenshot carries no frame. The fingerprint covers
    // the PNG bytes, not the pixels.
    CapturedScreenshot shot = record(image, path, std::nullopt, bytes);
    // The key includes the fingerprint, which exists only once the PNG has been encoded and
    // recorded, so the pending JPEG is registered last.
    MultimodalImagePreprocessor::rememberRequestJpeg(path, shot.contentFingerprint, std::move(jpeg));
    co_return shot;
}

bool ScreenCaptureService::copyScreenshotToClipboard(const CapturedScreenshot& screenshot)
{
    // False when no clipboard is configured; the overload below does the work.
    return m_services.pasteboard && copyScreenshotToClipboard(screenshot, *m_services.pasteboard);
}

// Offers one picture in two formats: the PNG is the stored file's own bytes, the TIFF is encoded
// from the image in memory. Both are ready before the clipboard is touched, so an unreadable file
// or a failed encoding returns false without writing to it.
bool ScreenCaptureService::copyScreenshotToClipboard(const CapturedScreenshot& screenshot, Pasteboard& pasteboard)
{
    QFile file(screenshot.filePath);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray png = file.readAll();
    // readAll returns what it got before a failure, so an incomplete read shows only in error().
    if (file.error() != QFileDevice::NoError)
        return false;
    QByteArray tiff;
    {
        // The scope ends the writer and closes the buffer before the bytes are used below.
        QBuffer buffer(&tiff);
        buffer.open(QIODevice::WriteOnly);
        QImageWriter writer(&buffer, "tiff");
        if (screenshot.image.isNull() || !writer.write(screenshot.image))
            return false;
    }
    PasteboardItem item;
    if (!item.setData(Pasteboard::pngType, png) || !item.setData(Pasteboard::tiffType, tiff))
        return false;
    return pasteboard.writeItem(item);
}

bool ScreenCaptureService::clickScreenPoint(QPointF point)
{
    SyntheticInput& input = *m_services.syntheticInput;
    if (!input.isTrusted()) {
        ORVANE_LOG(QStringLiteral("screenNavigation click skipped reason=accessibilityPermissionDenied"));
        return false;
    }
    if (!input.click(point)) {
        ORVANE_LOG(QStringLiteral("screenNavigation click failed reason=eventCreation point=(%1, %2)")
                       .arg(decimal(point.x()), decimal(point.y())));
        return false;
    }
    // The application in front is looked up for the log line alone, so the lookup is skipped when
    // logging is off. The task is not awaited: a QCoro task starts at once and runs to its end on
    // its own.
    if (DiagnosticLogging::isEnabled())
        logClick(m_services.runningApplications, point);
    return true;
}

QString ScreenCaptureService::screenshotStorageFolder() const
{
    return m_services.dataFolders->orvaneFolder() + QStringLiteral("/Screenshots");
}

// Lists the folder once, then deletes in two passes. The first removes each unprotected picture at
// least gracePeriod seconds old, whatever the total size. The second removes the oldest
// unprotected ones left until the total fits maximumBytes, even those younger than the grace
// period. Protected files count toward the total but are not deleted, so the result can stay above
// the limit.
ScreenCaptureService::PruneResult ScreenCaptureService::pruneScreenshotStorage(const QSet<QString>& protectedPaths,
                                                                               double gracePeriod,
                                                                               qint64 maximumBytes)
{
    struct Entry {
        QString path;
        qint64 modifiedAtMs; // since the epoch
        qint64 bytes;
        bool isProtected;
    };
    const QString folder = screenshotStorageFolder();
    DIR* directory = ::opendir(QFile::encodeName(folder).constData());
    // A folder that cannot be opened, such as one not created yet, gives an empty result and no
    // error.
    if (!directory)
        return {};
    const qint64 nowMs = m_services.clock->now().toMSecsSinceEpoch();
    std::vector<Entry> entries;
    while (const dirent* listed = ::readdir(directory)) {
        const QString name = QFile::decodeName(listed->d_name);
        // Passes over the . and .. entries as well as hidden files.
        if (name.startsWith(QLatin1Char('.')))
            continue;
        const QString extension = QFileInfo(name).suffix().toLower();
        if (extension != QLatin1String("png") && extension != QLatin1String("jpg") && extension != QLatin1String("jpeg"))
            continue;
        // Protected paths are matched as text, so callers have to supply them in this same cleaned
        // form.
        const QString path = QDir::cleanPath(folder + QLatin1Char('/') + name);
        struct stat info;
        // lstat: a symbolic link is not a regular file, so it is never counted or deleted.
        if (::lstat(QFile::encodeName(path).constData(), &info) != 0 || !S_ISREG(info.st_mode))
            continue;
        // Seconds and nanoseconds become milliseconds: 12 s and 345678901 ns give 12345.
        const qint64 modifiedAtMs = qint64(info.st_mtim.tv_sec) * 1000 + info.st_mtim.tv_nsec / 1000000;
        entries.push_back({path, modifiedAtMs, qint64(info.st_size), protectedPaths.contains(path)});
    }
    ::closedir(directory);

    PruneResult result;
    for (const Entry& entry : entries)
        result.remainingBytes += entry.bytes;
    const auto remove = [&](const Entry& entry) {
        // After a failed unlink the totals stay as they are, so the file's bytes still count as
        // remaining.
        if (::unlink(QFile::encodeName(entry.path).constData()) != 0)
            return;
        result.removedFiles += 1;
        result.removedBytes += entry.bytes;
        result.remainingBytes = std::max<qint64>(0, result.remainingBytes - entry.bytes);
    };
    // The comparison is inclusive: with a grace period of 60, a file 60000 ms old goes. A
    // modification time in the future gives a negative age, which no grace period of zero or more
    // matches.
    for (const Entry& entry : entries)
        if (!entry.isProtected && double(nowMs - entry.modifiedAtMs) / 1000.0 >= gracePeriod)
            remove(entry);
    if (result.remainingBytes <= maximumBytes)
        return result;
    // Oldest first; files with equal times keep the order in which they were listed.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Entry& a, const Entry& b) { return a.modifiedAtMs < b.modifiedAtMs; });
    for (const Entry& entry : entries) {
        // Files deleted in the first pass are still in the vector, and the existence test passes
        // over them. With 30, 40 and 50 bytes left and a limit of 100, the total is 120; removing
        // the oldest 30 gives 90, and the rest stay.
        if (result.remainingBytes <= maximumBytes || entry.isProtected || !itemExists(entry.path))
            continue;
        remove(entry);
    }
    return result;
}
