/*
 * Checks which size a screenshot is decoded to, under which key it is kept, when kept ones are
 * dropped and on which thread the decoding runs. The helpers write an image into the test's own
 * folder, and await() turns the cache's future into a plain optional while events keep running.
 * Each test builds its own cache, so counts start from zero. The last test also drives a view on
 * top of the cache and changes its path while a load is under way.
 */
#include "support/TempDataRoot.h"
#include "support/WaitUntil.h"
#include "timeline/CachedScreenshotView.h"
#include "timeline/LocalScreenshotCache.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QFile>
#include <QImageWriter>
#include <QMutex>
#include <QThread>

#include <gtest/gtest.h>

// The screenshot cache on real files in a temporary folder.

using namespace std::chrono_literals;

namespace {

// A JPEG whose pixels are stored wide, with an Exif orientation of 6 (shown turned a
// quarter clockwise, so upright it is tall).
QByteArray rotatedJpeg(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::red);
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.write(image);
    // The TIFF block holds one directory entry, 26 bytes in all: 8 header, 2 count, 12 entry, 4
    // end. The explicit lengths matter, since a QByteArray built from a bare literal would stop at
    // the first zero byte.
    const QByteArray tiff = QByteArray("MM\x00\x2a\x00\x00\x00\x08", 8) // big-endian header, IFD at 8
        + QByteArray("\x00\x01", 2)                                     // one entry
        + QByteArray("\x01\x12\x00\x03\x00\x00\x00\x01\x00\x06\x00\x00", 12) // Orientation SHORT 1 = 6
        + QByteArray("\x00\x00\x00\x00", 4);                            // no next IFD
    const QByteArray payload = QByteArray("Exif\x00\x00", 6) + tiff;
    QByteArray segment("\xff\xe1", 2);
    // The segment length counts its own two bytes but not the marker. Here the payload is 6 + 26 =
    // 32, so 34 is stored, high byte first.
    const int length = int(payload.size()) + 2;
    segment.append(char(length >> 8)).append(char(length & 0xff)).append(payload);
    // The segment goes right behind the two-byte start-of-image marker, where readers look for
    // Exif data.
    return jpeg.left(2) + segment + jpeg.mid(2);
}

QString writeFile(const TempDataRoot& root, const QString& name, const QByteArray& bytes)
{
    const QString path = root.filePath(name);
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    // The file is closed, and so flushed, when it leaves scope; a caller that gets the path can
    // read all the bytes.
    file.write(bytes);
    return path;
}

QString writePng(const TempDataRoot& root, const QString& name, int width, int height)
{
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(Qt::green);
    const QString path = root.filePath(name);
    image.save(path, "PNG");
    return path;
}

std::optional<QImage> await(QFuture<std::optional<QImage>> future)
{
    // The main thread waits in its event loop, as the page does.
    EXPECT_TRUE(waitUntil([&] { return future.isFinished(); }, 20s));
    // EXPECT_TRUE notes a timeout but does not return, and result() would block on an unfinished
    // future, so a late load comes back as nullopt.
    return future.isFinished() ? future.result() : std::nullopt;
}

} // namespace

TEST(ScreenshotCache, LoadsUprightAndDownsampledUnderTheRequestedKey)
{
    TempDataRoot root;
    LocalScreenshotCache cache;
    const QString jpeg = writeFile(root, QStringLiteral("rotated.jpg"), rotatedJpeg(400, 200));
    const std::optional<QImage> upright = await(cache.image(jpeg, 900));
    ASSERT_TRUE(upright);
    // A limit of 900 does not enlarge the picture: 400 x 200 is merely turned to 200 x 400.
    EXPECT_EQ(upright->size(), QSize(200, 400));

    const QString png = writePng(root, QStringLiteral("wide.png"), 1600, 900);
    struct Case {
        int request;
        int longest;
    };
    // The source is 1600 wide. A request for 100 is raised to 160, 900 is met exactly, and 2400
    // stops at the source's own 1600.
    const Case cases[] = {{100, 160}, {900, 900}, {2400, 1600}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request);
        const std::optional<QImage> image = await(cache.image(png, c.request));
        ASSERT_TRUE(image);
        EXPECT_EQ(std::max(image->width(), image->height()), c.longest);
        EXPECT_TRUE(cache.cached(png, c.request).has_value());
    }
    EXPECT_EQ(LocalScreenshotCache::key(png, 100), png + QStringLiteral("|max=100"));
    // The key carries the size asked for, not the size decoded: the 160-pixel image sits under
    // 100, and asking for 160 finds nothing. The count below is the JPEG plus three sizes of the
    // PNG.
    EXPECT_FALSE(cache.cached(png, 160).has_value());
    EXPECT_EQ(cache.count(), 4);

    // A kept image is served without the file.
    QFile::remove(png);
    EXPECT_TRUE(await(cache.image(png, 900)).has_value());
}

TEST(ScreenshotCache, UnreadableFilesGiveNothingAndAreNotKept)
{
    TempDataRoot root;
    LocalScreenshotCache cache;
    const QString text = writeFile(root, QStringLiteral("notes.png"), "plain text, not an image");
    // One path exists with the wrong content, the other does not exist; both must end as an empty
    // result and leave no entry behind.
    for (const QString& path : {text, root.filePath(QStringLiteral("missing.png"))}) {
        SCOPED_TRACE(path.toStdString());
        EXPECT_FALSE(await(cache.image(path, 900)).has_value());
    }
    EXPECT_EQ(cache.count(), 0);
}

TEST(ScreenshotCache, KeepsTwentyFourEntriesAndSixtyFourMebibytes)
{
    TempDataRoot root;
    LocalScreenshotCache cache;
    const QString small = writePng(root, QStringLiteral("small.png"), 200, 100);
    // Sizes 200 to 224 make 25 keys for one file, one more than the limit. At 200 x 100 pixels the
    // images are far too small for the byte limit to play a part.
    for (int size = 200; size < 225; ++size)
        ASSERT_TRUE(await(cache.image(small, size)));
    EXPECT_EQ(cache.count(), 24);
    // The least recently used went first.
    EXPECT_FALSE(cache.cached(small, 200));
    EXPECT_TRUE(cache.cached(small, 201));

    // 2400 x 1800 pixels of 4 bytes: four of them pass 64 MiB.
    LocalScreenshotCache big;
    const QString large = writePng(root, QStringLiteral("large.png"), 2400, 1800);
    // One image costs 17,280,000 bytes. Three make 51,840,000, while four make 69,120,000 and
    // exceed 67,108,864, so the fourth load pushes out the first.
    for (int size = 2400; size < 2404; ++size)
        ASSERT_TRUE(await(big.image(large, size)));
    EXPECT_EQ(big.count(), 3);
    EXPECT_LE(big.totalCost(), LocalScreenshotCache::costLimit);
    EXPECT_FALSE(big.cached(large, 2400));
}

TEST(ScreenshotCache, DecodesOffTheMainThreadAndDropsALoadForAPathNoLongerShown)
{
    TempDataRoot root;
    LocalScreenshotCache cache;
    QMutex mutex;
    QList<QThread*> threads;
    // The observer runs on the decoding threads, hence the mutex. It refers to locals that are
    // destroyed before the cache, so no decode may still be running when the test returns.
    cache.setDecodeObserver([&](const QString&) {
        QMutexLocker lock(&mutex);
        threads.append(QThread::currentThread());
    });
    const QString first = writePng(root, QStringLiteral("first.png"), 1200, 800);
    const QString second = writePng(root, QStringLiteral("second.png"), 300, 600);

    CachedScreenshotView view(cache, first, 220);
    EXPECT_FALSE(view.loadRequested());
    // Nothing decodes before the view is asked to load.
    waitUntil([] { return false; }, 30ms);
    EXPECT_TRUE(threads.isEmpty());
    view.requestLoad();
    // The first load's result arrives after the view moved to the second path.
    view.setPath(second);
    view.requestLoad();
    cache.waitForLoads();
    ASSERT_TRUE(waitUntil([&] { return !view.image().isNull(); }));
    // Gives a late delivery of the first image time to arrive; without this pause the size check
    // could pass before a wrong overwrite.
    waitUntil([] { return false; }, 50ms);
    EXPECT_EQ(view.image().size(), QSize(300, 600));

    QMutexLocker lock(&mutex);
    // Both files were decoded: moving to another path discards the first result but does not
    // prevent its decode.
    EXPECT_EQ(threads.size(), 2);
    for (QThread* thread : threads)
        EXPECT_NE(thread, QCoreApplication::instance()->thread());
}
