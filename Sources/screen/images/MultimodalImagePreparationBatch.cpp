/*
 * Sums up a finished preparation from its image list and deletes the working folder on request.
 * The outcome counts rest on the wasCompressed flag and on exact diagnostic codes, so these must
 * match the codes that the preparation sets.
 */
#include "screen/images/MultimodalImagePreparationBatch.h"

#include <QDir>

#include <algorithm>
#include <numeric>

namespace {

bool isReused(const MultimodalPreparedImage& image)
{
    return image.diagnostic == QLatin1String("request-ready-jpeg");
}

} // namespace

qint64 MultimodalImagePreparationBatch::originalByteCount() const
{
    return std::accumulate(images.begin(), images.end(), qint64(0),
                           [](qint64 sum, const auto& image) { return sum + image.originalByteCount; });
}

qint64 MultimodalImagePreparationBatch::requestByteCount() const
{
    return std::accumulate(images.begin(), images.end(), qint64(0),
                           [](qint64 sum, const auto& image) { return sum + image.requestByteCount; });
}

int MultimodalImagePreparationBatch::compressedCount() const
{
    return int(std::count_if(images.begin(), images.end(), [](const auto& image) { return image.wasCompressed; }));
}

int MultimodalImagePreparationBatch::reusedCount() const
{
    return int(std::count_if(images.begin(), images.end(), isReused));
}

int MultimodalImagePreparationBatch::fallbackCount() const
{
    // A source kept in its own format counts neither here nor in the other two counts, so the
    // three can add up to less than the number of images.
    return int(std::count_if(images.begin(), images.end(), [](const auto& image) {
        return !image.wasCompressed && !isReused(image)
               && image.diagnostic != QLatin1String("original-format-preserved");
    }));
}

void MultimodalImagePreparationBatch::cleanup() const
{
    // QDir takes an empty path as the current directory, so the emptiness check keeps that from
    // being deleted.
    if (temporaryDirectory && !temporaryDirectory->isEmpty())
        QDir(*temporaryDirectory).removeRecursively();
}
