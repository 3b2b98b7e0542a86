#pragma once

#include <QFuture>
#include <QHash>
#include <QImage>
#include <QString>
#include <QThreadPool>

#include <functional>
#include <list>
#include <mutex>
#include <optional>

// Downsampled copies of screenshot files, decoded on worker threads and kept in memory by
// path and requested size, least recently used first out. Any thread.
class LocalScreenshotCache {
public:
    static constexpr int countLimit = 24;
    static constexpr qint64 costLimit = 64 * 1024 * 1024;
    // The smallest longest side a load decodes to.
    static constexpr int minimumPixelSize = 160;

    struct LoadedImage {
        QImage image;
        qint64 cost = 1;
    };

    LocalScreenshotCache(int maxCount = countLimit, qint64 maxCost = costLimit);
    ~LocalScreenshotCache();

    static LocalScreenshotCache& shared();

    static QString key(const QString& path, int maximumPixelSize);
    // The file's first image, upright, its longest side at most max(160, the size) and never
    // enlarged; none when it cannot be read as an image. Blocking.
    static std::optional<LoadedImage> loadDownsampledImage(const QString& path, int maximumPixelSize);

    // The cached image, else a load on a worker thread whose result is kept. Two loads of
    // one key may run together; the later result replaces the earlier.
    QFuture<std::optional<QImage>> image(const QString& path, int maximumPixelSize);
    std::optional<QImage> cached(const QString& path, int maximumPixelSize) const;

    int count() const;
    qint64 totalCost() const;
    // Called on the decoding thread before each file decode.
    void setDecodeObserver(std::function<void(const QString& path)> observer);
    // Waits for the loads started so far (tests, benchmarks and the end of the process).
    void waitForLoads();

private:
    struct Entry {
        QImage image;
        qint64 cost = 1;
        std::list<QString>::iterator position;
    };
    void insert(const QString& key, const LoadedImage& loaded);

    mutable std::mutex m_mutex;
    QHash<QString, Entry> m_entries;
    // Most recently used first.
    mutable std::list<QString> m_order;
    qint64 m_totalCost = 0;
    int m_maxCount;
    qint64 m_maxCost;
    std::function<void(const QString&)> m_decodeObserver;
    QThreadPool m_pool;
};
