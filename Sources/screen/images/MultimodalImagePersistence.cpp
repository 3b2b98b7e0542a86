/*
 * Stores prepared images as content-named JPEGs in a destination folder and reports where each
 * image can be found from then on. The coroutine at the end awaits prepare(), whose working folder
 * holds the new request files, then passes the whole list to one background job that handles the
 * images one after another. An image that cannot be stored yields an entry pointing back at its
 * source, so the result keeps the number and order of the sources. The working folder is removed
 * last, because the background job reads from it.
 */
#include "screen/images/MultimodalImagePreprocessor.h"

#include "model/json/StandardizedPath.h"
#include "platform/BackgroundWork.h"
#include "platform/PrivateFiles.h"

#include <QElapsedTimer>
#include <QFileInfo>

#include <cmath>

namespace MultimodalImagePreprocessor {

namespace {

// A prepared request file larger than this is not read into memory.
constexpr qint64 maximumPersistedBytes = 256LL * 1024 * 1024;
// persistOne takes a JPEG in the destination folder whose name starts with this as already stored,
// without reading it. With another prefix, such files would be stored a second time under a new
// name.
const QString persistedPrefix = QStringLiteral("assistant-image-v1-");

// "/a/b.jpg" gives "/a". A path with its only slash at the front, or with none, gives "/", so the
// result is never empty.
QString folderOf(const QString& path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash <= 0 ? QStringLiteral("/") : path.left(slash);
}

// Folders are compared as text with what folderOf returns, which has no closing slash, so "/a/b/"
// has to become "/a/b". The size check keeps the root "/" from becoming empty.
QString withoutTrailingSlash(QString path)
{
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return path;
}

MultimodalPersistedImage keptAtSource(const MultimodalPreparedImage& prepared, QString code)
{
    return {prepared.originalURL, prepared.originalURL, prepared.originalByteCount, prepared.originalByteCount, false,
            std::move(code)};
}

MultimodalPersistedImage reusedFile(const MultimodalPreparedImage& prepared, const QString& path)
{
    // The size comes from the stored file, and is 0 if the file has vanished since the caller saw
    // it.
    const QFileInfo info(path);
    return {prepared.originalURL, QUrl::fromLocalFile(path), prepared.originalByteCount,
            info.exists() ? std::max<qint64>(0, info.size()) : 0, false, QStringLiteral("persistent-jpeg-reused")};
}

MultimodalPersistedImage persistOne(const MultimodalPreparedImage& prepared, const QString& destination,
                                    const QString& standardizedDestination)
{
    // The type is image/jpeg both for a newly made JPEG and for a JPEG source that went through
    // untouched. A PNG sent as it is stops here, with its preparation code after the colon.
    if (prepared.mimeType != QLatin1String("image/jpeg"))
        return keptAtSource(prepared, QStringLiteral("persistent-jpeg-unavailable:") + prepared.diagnostic);

    const QString request = standardizedPath(prepared.requestURL);
    // An image stored in an earlier turn can come back as a source; this spares reading and
    // hashing it again. Other JPEGs that happen to lie in the folder fail the prefix test and get
    // a content-named copy.
    if (folderOf(request) == standardizedDestination && QFileInfo(request).fileName().startsWith(persistedPrefix))
        return {prepared.originalURL, QUrl::fromLocalFile(request), prepared.originalByteCount, prepared.requestByteCount,
                false, QStringLiteral("persistent-jpeg-reused")};

    const std::optional<QByteArray> bytes = PrivateFiles::readRegularFile(request, maximumPersistedBytes);
    if (!bytes || bytes->isEmpty())
        return keptAtSource(prepared, QStringLiteral("persistent-jpeg-read-failed"));

    // The name depends on the bytes alone, so equal pictures share one file and finding the name
    // taken is enough to reuse it.
    const QString target = standardizedPath(QUrl::fromLocalFile(destination + QLatin1Char('/') + persistedPrefix
                                                                + stableFingerprint(*bytes) + QStringLiteral(".jpg")));
    if (QFileInfo::exists(target))
        return reusedFile(prepared, target);
    QString writeError;
    if (!PrivateFiles::writeAtomically(target, *bytes, &writeError)) {
        // Another call may have stored the same bytes meanwhile.
        if (QFileInfo::exists(target))
            return reusedFile(prepared, target);
        return keptAtSource(prepared, QStringLiteral("persistent-jpeg-write-failed:") + writeError);
    }
    return {prepared.originalURL, QUrl::fromLocalFile(target), prepared.originalByteCount, qint64(bytes->size()), true,
            QStringLiteral("persistent-jpeg-created")};
}

QList<MultimodalPersistedImage> persistAll(const QList<MultimodalPreparedImage>& prepared, const QString& destination)
{
    QList<MultimodalPersistedImage> images;
    QString folderError;
    // Without the folder nothing can be stored, so one failure gives every image the same code and
    // its source path.
    if (!PrivateFiles::ensureFolder(destination, &folderError)) {
        for (const auto& image : prepared)
            images.append(keptAtSource(image, QStringLiteral("persistent-directory-failed:") + folderError));
        return images;
    }
    const QString standardized = withoutTrailingSlash(standardizedPath(QUrl::fromLocalFile(destination)));
    for (const auto& image : prepared)
        images.append(persistOne(image, destination, standardized));
    return images;
}

} // namespace

QCoro::Task<MultimodalImagePersistenceBatch> persistForAssistantConversation(QList<QUrl> sources, QUuid traceID,
                                                                             QString destinationDirectory,
                                                                             QString temporaryRoot, int maximumDimension,
                                                                             double jpegQuality)
{
    QElapsedTimer started;
    started.start();
    MultimodalImagePersistenceBatch batch;
    if (sources.isEmpty())
        co_return batch;

    QCoro::Task<MultimodalImagePreparationBatch> preparing =
        prepare(sources, traceID, temporaryRoot, maximumDimension, jpegQuality, defaultMaximumConcurrency);
    const MultimodalImagePreparationBatch prepared = co_await std::move(preparing);
    // Reading, hashing and writing stay off the calling thread.
    std::function<QList<MultimodalPersistedImage>()> work = [images = prepared.images, destinationDirectory] {
        return persistAll(images, destinationDirectory);
    };
    QCoro::Task<QList<MultimodalPersistedImage>> persisting = runInBackground(std::move(work));
    batch.images = co_await std::move(persisting);
    // Taken before the cleanup, so the time covers preparing and storing but not the deletion;
    // 2,600,000 ns becomes 3 ms.
    batch.elapsedMilliseconds = qint64(std::llround(double(started.nsecsElapsed()) / 1e6));
    prepared.cleanup();
    co_return batch;
}

} // namespace MultimodalImagePreprocessor
