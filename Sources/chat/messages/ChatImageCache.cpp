/*
 * Decodes image files on a small thread pool and brings the results back to the object's own
 * thread as queued calls. A lookup builds a key from path, modification time, file size, box and
 * mode, then tries the decoded images, the failed keys and the pending set, and starts a decode
 * when all three miss. Each decode ends in deliver, which takes the key out of the pending set,
 * stores the image or the failure and emits the path.
 */
#include "chat/messages/ChatImageCache.h"

#include "platform/BackgroundPools.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFileInfo>
#include <QImageReader>
#include <QThread>
#include <QThreadPool>

namespace {

// About 96 MB of decoded pixels (a history of 80 thumbnails needs under 2 MB).
constexpr qsizetype cacheKilobytes = 96 * 1024;

QImage decode(const QString& path, QSize pixels, Qt::AspectRatioMode mode)
{
    QImageReader reader(path);
    reader.setAutoTransform(true);
    const QSize full = reader.size();
    if (full.isValid() && pixels.isValid()) {
        QSize scaled = full.scaled(pixels, mode);
        // Never larger than the file itself.
        if (scaled.width() > full.width() || scaled.height() > full.height())
            scaled = full;
        // Integer scaling can take a side to 0: 10000x1 fitted into 100x100 gives 100x0, which the
        // floor turns into 100x1.
        reader.setScaledSize(scaled.expandedTo(QSize(1, 1)));
    }
    QImage image = reader.read();
    if (!image.isNull())
        image = std::move(image).convertToFormat(QImage::Format_ARGB32_Premultiplied);
    return image;
}

} // namespace

ChatImageCache& ChatImageCache::shared()
{
    // Never destroyed: decodes still running at exit post into it.
    static ChatImageCache* cache = new ChatImageCache;
    return *cache;
}

ChatImageCache::ChatImageCache(QObject* parent)
    : QObject(parent)
    , m_pool(new QThreadPool(this))
    , m_images(cacheKilobytes)
{
    m_pool->setMaxThreadCount(2);
    m_pool->setObjectName(QStringLiteral("chat.imageDecode"));
    BackgroundPools::enlist(*m_pool);
}

ChatImageCache::Lookup ChatImageCache::image(const QString& path, QSize pixels, Qt::AspectRatioMode mode)
{
    const QFileInfo info(path);
    if (path.isEmpty() || !info.isFile())
        return {State::unreadable, {}};
    const QString key = QStringLiteral("%1\n%2\n%3\n%4x%5\n%6")
                            .arg(path)
                            .arg(info.lastModified().toMSecsSinceEpoch())
                            .arg(info.size())
                            .arg(pixels.width())
                            .arg(pixels.height())
                            .arg(int(mode));
    if (const QImage* cached = m_images.object(key))
        return {State::ready, *cached};
    // A failure is kept under the full key, so a broken file is not decoded at each paint, while a
    // new modification time or size gives it another try.
    if (m_unreadable.contains(key))
        return {State::unreadable, {}};
    if (!m_pending.contains(key)) {
        m_pending.insert(key);
        ++m_decodesStarted;
        m_pool->start([this, key, path, pixels, mode] {
            const QImage image = decode(path, pixels, mode);
            QMetaObject::invokeMethod(this, [this, key, path, image] { deliver(key, path, image); },
                                      Qt::QueuedConnection);
        });
    }
    return {State::pending, {}};
}

void ChatImageCache::deliver(const QString& key, const QString& path, const QImage& image)
{
    m_pending.remove(key);
    if (image.isNull())
        m_unreadable.insert(key, true);
    else
        m_images.insert(key, new QImage(image), std::max<qsizetype>(1, image.sizeInBytes() / 1024));
    // Emitted after the result is stored, since a slot may look the path up again at once.
    emit decoded(path);
}

void ChatImageCache::waitForIdle()
{
    m_pool->waitForDone();
    // The finished decodes have only posted their results; sending those events here runs deliver
    // before this returns.
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
}
