/*
 * Serves downsampled screenshots from memory or decodes them on a small thread pool. image() first
 * asks cached(); on a miss a pool task decodes the file, inserts the result and then completes the
 * future. m_entries finds an image by key while m_order holds the same keys by recency, and each
 * entry stores its list position, so the two must change together under m_mutex. Decoding itself
 * runs outside the lock, so lookups do not wait for it.
 */
#include "timeline/LocalScreenshotCache.h"

#include <QImageReader>
#include <QPromise>
#include <QThread>

LocalScreenshotCache::LocalScreenshotCache(int maxCount, qint64 maxCost)
    : m_maxCount(maxCount)
    , m_maxCost(maxCost)
{
    // At most two files decode at once, at low priority, which bounds the memory and processor
    // time a burst of requests takes.
    m_pool.setMaxThreadCount(2);
    m_pool.setThreadPriority(QThread::LowPriority);
}

LocalScreenshotCache::~LocalScreenshotCache()
{
    // Queued loads hold a plain this pointer and write into the members, so they must end before
    // the members go.
    m_pool.waitForDone();
}

LocalScreenshotCache& LocalScreenshotCache::shared()
{
    static LocalScreenshotCache cache;
    return cache;
}

QString LocalScreenshotCache::key(const QString& path, int maximumPixelSize)
{
    // The requested size is used, not the one raised to the minimum: 100 and 160 decode to the
    // same pixels but are kept as two entries.
    return path + QStringLiteral("|max=") + QString::number(maximumPixelSize);
}

std::optional<LocalScreenshotCache::LoadedImage> LocalScreenshotCache::loadDownsampledImage(const QString& path,
                                                                                           int maximumPixelSize)
{
    QImageReader reader(path);
    reader.setAutoTransform(true);
    const QSize stored = reader.size();
    if (!reader.canRead() || !stored.isValid() || stored.isEmpty())
        return std::nullopt;
    // The scale is set in the file's own orientation; a rotation keeps the longest side.
    const int limit = std::max(minimumPixelSize, maximumPixelSize);
    const int longest = std::max(stored.width(), stored.height());
    if (longest > limit) {
        const double factor = double(limit) / longest;
        // A 2048x1024 file with a limit of 512 has factor 0.25 and decodes to 512x256. The lower
        // bound of 1 matters for thin strips: 10000x5 at limit 160 would cut the short side from
        // 0.08 to 0.
        reader.setScaledSize(QSize(std::max(1, int(stored.width() * factor)), std::max(1, int(stored.height() * factor))));
    }
    QImage image = reader.read();
    if (image.isNull())
        return std::nullopt;
    // The cost is the decoded size in bytes, taken before the image is moved into the result. At
    // four bytes a pixel, 512x256 costs 524288.
    const qint64 cost = std::max<qint64>(1, qint64(image.bytesPerLine()) * image.height());
    return LoadedImage {std::move(image), cost};
}

QFuture<std::optional<QImage>> LocalScreenshotCache::image(const QString& path, int maximumPixelSize)
{
    // A hit returns an already finished future, so callers treat hits and misses alike.
    if (std::optional<QImage> hit = cached(path, maximumPixelSize)) {
        QPromise<std::optional<QImage>> ready;
        ready.start();
        ready.addResult(std::move(hit));
        ready.finish();
        return ready.future();
    }
    // A QPromise can only be moved; sharing it through a pointer keeps the task's lambda copyable.
    auto promise = std::make_shared<QPromise<std::optional<QImage>>>();
    QFuture<std::optional<QImage>> future = promise->future();
    promise->start();
    std::function<void(const QString&)> observer;
    {
        // The observer is copied under the lock and called without it, so it may call back into
        // the cache. Loads already queued keep the observer they started with.
        std::lock_guard lock(m_mutex);
        observer = m_decodeObserver;
    }
    m_pool.start([this, promise, path, maximumPixelSize, observer] {
        if (observer)
            observer(path);
        std::optional<LoadedImage> loaded = loadDownsampledImage(path, maximumPixelSize);
        std::optional<QImage> result;
        if (loaded) {
            // Inserted before the future finishes, so a waiter's next request can already hit the
            // cache. A failed load stores nothing and is tried again on the next request.
            insert(key(path, maximumPixelSize), *loaded);
            result = loaded->image;
        }
        promise->addResult(std::move(result));
        promise->finish();
    });
    return future;
}

std::optional<QImage> LocalScreenshotCache::cached(const QString& path, int maximumPixelSize) const
{
    std::lock_guard lock(m_mutex);
    const auto it = m_entries.constFind(key(path, maximumPixelSize));
    if (it == m_entries.cend())
        return std::nullopt;
    // Moves the key to the front. splice() keeps list iterators valid, so the entry's stored
    // position stays right.
    m_order.splice(m_order.begin(), m_order, it->position);
    return it->image;
}

void LocalScreenshotCache::insert(const QString& entryKey, const LoadedImage& loaded)
{
    std::lock_guard lock(m_mutex);
    // The old entry leaves first, so that its cost is not counted twice and no second copy of the
    // key stays in m_order.
    if (const auto old = m_entries.find(entryKey); old != m_entries.end()) {
        m_totalCost -= old->cost;
        m_order.erase(old->position);
        m_entries.erase(old);
    }
    m_order.push_front(entryKey);
    m_entries.insert(entryKey, Entry {loaded.image, loaded.cost, m_order.begin()});
    m_totalCost += loaded.cost;
    // Evicts from the least recently used end until both limits hold. With a 64 MiB limit, a third
    // 30 MiB image makes 90, and dropping one leaves 60. An image larger than the whole limit
    // evicts itself too; its requester still receives it through the future.
    while (!m_order.empty() && (m_entries.size() > m_maxCount || m_totalCost > m_maxCost)) {
        const auto victim = m_entries.find(m_order.back());
        m_totalCost -= victim->cost;
        m_entries.erase(victim);
        m_order.pop_back();
    }
}

int LocalScreenshotCache::count() const
{
    std::lock_guard lock(m_mutex);
    return int(m_entries.size());
}

qint64 LocalScreenshotCache::totalCost() const
{
    std::lock_guard lock(m_mutex);
    return m_totalCost;
}

void LocalScreenshotCache::setDecodeObserver(std::function<void(const QString&)> observer)
{
    std::lock_guard lock(m_mutex);
    m_decodeObserver = std::move(observer);
}

void LocalScreenshotCache::waitForLoads()
{
    m_pool.waitForDone();
}
