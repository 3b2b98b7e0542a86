/*
 * Computes the totals, outcome counts and path map of a finished batch from its image list.
 * Nothing is cached, so each call walks the list again and reflects its current contents.
 */
#include "screen/images/MultimodalImagePersistenceBatch.h"

#include "model/json/StandardizedPath.h"

#include <algorithm>
#include <numeric>

namespace {

int countWith(const QList<MultimodalPersistedImage>& images, QLatin1String code)
{
    return int(std::count_if(images.begin(), images.end(), [code](const auto& image) { return image.diagnostic == code; }));
}

} // namespace

qint64 MultimodalImagePersistenceBatch::sourceByteCount() const
{
    return std::accumulate(images.begin(), images.end(), qint64(0),
                           [](qint64 sum, const auto& image) { return sum + image.sourceByteCount; });
}

qint64 MultimodalImagePersistenceBatch::persistedByteCount() const
{
    return std::accumulate(images.begin(), images.end(), qint64(0),
                           [](qint64 sum, const auto& image) { return sum + image.persistedByteCount; });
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
    // Found by subtraction, so codes with a reason after a colon need no list here: of 5 images
    // with 2 created and 1 reused, 2 are fallbacks.
    return int(images.size()) - countWith(images, QLatin1String("persistent-jpeg-created")) - reusedCount();
}

QMap<QString, QString> MultimodalImagePersistenceBatch::replacements() const
{
    QMap<QString, QString> map;
    for (const auto& image : images) {
        const QString key = standardizedPath(image.sourceURL);
        // QMap::insert would overwrite, so the check is what lets the first entry win when two
        // sources standardize to the same path.
        if (!map.contains(key))
            map.insert(key, standardizedPath(image.persistedURL));
    }
    return map;
}
