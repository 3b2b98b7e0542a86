/*
 * Derives byte totals, outcome counts and a path map from one batch of persisted images. Each call
 * computes its answer afresh from the image list, so nothing has to be kept in step when that list
 * changes. The created count reads a flag on the image, while the reused and fallback counts
 * compare diagnostic codes.
 */
#include "screen/MultimodalImagePersistenceBatch.h"

#include "model/StandardizedPath.h"

namespace {

int countWith(const QList<MultimodalPersistedImage>& images, QLatin1String code)
{
    return int(std::count_if(images.begin(), images.end(), [code](const auto& image) { return image.diagnostic == code; }));
}

} // namespace

qint64 MultimodalImagePersistenceBatch::sourceByteCount() const
{
    qint64 sum = 0;
    for (const auto& image : images)
        sum += image.sourceByteCount;
    return sum;
}

qint64 MultimodalImagePersistenceBatch::persistedByteCount() const
{
    qint64 sum = 0;
    for (const auto& image : images)
        sum += image.persistedByteCount;
    return sum;
}

int MultimodalImagePersistenceBatch::createdCount() const
{
    return int(std::count_if(images.begin(), images.end(), [](const auto& image) { return image.createdJPEG; }));
}

int MultimodalImagePersistenceBatch::reusedCount() const
{
    return countWith(images, QLatin1String("persistent-jpeg-reused"));
}

int MultimodalImagePersistenceBatch::fallbackCount() const
{
    // Whatever carries neither code is a fallback: 5 images with 2 created and 2 reused leave 1.
    return int(images.size()) - countWith(images, QLatin1String("persistent-jpeg-created")) - reusedCount();
}

QMap<QString, QString> MultimodalImagePersistenceBatch::replacements() const
{
    QMap<QString, QString> map;
    for (const auto& image : images) {
        const QString key = standardizedPath(image.sourceURL);
        // When two images share a source, the first one's stored path wins.
        if (!map.contains(key))
            map.insert(key, standardizedPath(image.persistedURL));
    }
    return map;
}
