/*
 * Sums sizes and counts outcomes over a batch of prepared images, and deletes the batch's
 * temporary folder on request.
 */
#include "screen/MultimodalImagePreparationBatch.h"

#include <QDir>

namespace {

bool isReused(const MultimodalPreparedImage& image)
{
    return image.diagnostic == QLatin1String("request-ready-jpeg");
}

} // namespace

qint64 MultimodalImagePreparationBatch::originalByteCount() const
{
    qint64 sum = 0;
    for (const auto& image : images)
        sum += image.originalByteCount;
    return sum;
}

qint64 MultimodalImagePreparationBatch::requestByteCount() const
{
    qint64 sum = 0;
    for (const auto& image : images)
        sum += image.requestByteCount;
    return sum;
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
    // A fallback is what remains once three outcomes are ruled out: compressed, already
    // request-ready, or preserved in its original format.
    return int(std::count_if(images.begin(), images.end(), [](const auto& image) {
        return !image.wasCompressed && !isReused(image)
               && image.diagnostic != QLatin1String("original-format-preserved");
    }));
}

void MultimodalImagePreparationBatch::cleanup() const
{
    // QDir takes an empty path as the current directory, so without the second test the recursive
    // delete would be aimed there.
    if (temporaryDirectory && !temporaryDirectory->isEmpty())
        QDir(*temporaryDirectory).removeRecursively();
}
