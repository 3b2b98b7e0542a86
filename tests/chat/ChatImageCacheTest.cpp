/*
 * Tests the shared cache that decodes chat images on a worker thread. A lookup returns at once
 * with a state; the first one for a file and size is pending and starts the decode, and later ones
 * find its result. The cache outlives each test, so the tests compare counts before and after and
 * use files in their own temporary folder.
 */
#include "chat/messages/ChatImageCache.h"
#include "support/TempDataRoot.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QImage>
#include <QThread>

namespace {

// Uses EXPECT because ASSERT cannot be used in a function that returns a value. Saving under an
// existing name overwrites the file, which the test of a changed file needs.
QString imageFile(const TempDataRoot& root, const QString& name, QSize size, QColor color)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(color);
    const QString path = root.filePath(name);
    EXPECT_TRUE(image.save(path));
    return path;
}

// Asks until the decode has come back from the worker thread.
ChatImageCache::Lookup settled(const QString& path, QSize pixels, Qt::AspectRatioMode mode)
{
    ChatImageCache& cache = ChatImageCache::shared();
    ChatImageCache::Lookup found = cache.image(path, pixels, mode);
    // The first lookup starts the decode; after the wait a second one collects the result. A state
    // other than pending is returned as it is.
    if (found.state == ChatImageCache::State::pending) {
        cache.waitForIdle();
        found = cache.image(path, pixels, mode);
    }
    return found;
}

} // namespace

TEST(ChatImageCache, DecodesOnceOffTheMainThreadAtTheSizeShown)
{
    TempDataRoot root;
    const QString screen = imageFile(root, QStringLiteral("screen.png"), QSize(3840, 2160), Qt::blue);
    ChatImageCache& cache = ChatImageCache::shared();
    // Earlier tests may have decoded images already, so the checks below count from here.
    const int before = cache.decodesStarted();
    QList<QString> announced;
    // Declared after the list that the lambda fills, so it is destroyed first and cuts the
    // connection while the list still exists.
    QObject context;
    QObject::connect(&cache, &ChatImageCache::decoded, &context, [&](const QString& path) { announced.append(path); });

    // A paint never waits for the file.
    EXPECT_EQ(cache.image(screen, QSize(108, 108), Qt::KeepAspectRatioByExpanding).state, ChatImageCache::State::pending);
    const ChatImageCache::Lookup thumbnail = settled(screen, QSize(108, 108), Qt::KeepAspectRatioByExpanding);
    ASSERT_EQ(thumbnail.state, ChatImageCache::State::ready);
    // To cover 108 by 108 the height decides: 2160 / 20 is 108, and 3840 / 20 is 192.
    EXPECT_EQ(thumbnail.image.size(), QSize(192, 108)) << "fills the square, no larger";
    EXPECT_EQ(announced, QList<QString> {screen});

    for (int paint = 0; paint < 5; ++paint)
        EXPECT_EQ(cache.image(screen, QSize(108, 108), Qt::KeepAspectRatioByExpanding).state, ChatImageCache::State::ready);
    // Two lookups before the result and five after it have started one decode between them.
    EXPECT_EQ(cache.decodesStarted(), before + 1);

    // The preview fits the same file into its own box: a second, separate decode.
    const ChatImageCache::Lookup preview = settled(screen, QSize(1000, 1000), Qt::KeepAspectRatio);
    // To fit into the box the width decides: 2160 * 1000 / 3840 is 562.5, which comes out as 562.
    EXPECT_EQ(preview.image.size(), QSize(1000, 562));
    EXPECT_EQ(cache.decodesStarted(), before + 2);
}

TEST(ChatImageCache, AChangedFileIsReadAgainAndAMissingOrBrokenOneIsUnreadable)
{
    TempDataRoot root;
    const QString path = imageFile(root, QStringLiteral("a.png"), QSize(40, 40), Qt::red);
    EXPECT_EQ(settled(path, QSize(20, 20), Qt::KeepAspectRatioByExpanding).image.pixelColor(5, 5), QColor(Qt::red));

    imageFile(root, QStringLiteral("a.png"), QSize(40, 40), Qt::green);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    // Both writes may fall within the same tick of the file system's clock. A time 60 seconds
    // ahead makes the change visible for certain.
    ASSERT_TRUE(file.setFileTime(QDateTime::currentDateTimeUtc().addSecs(60), QFileDevice::FileModificationTime));
    file.close();
    EXPECT_EQ(settled(path, QSize(20, 20), Qt::KeepAspectRatioByExpanding).image.pixelColor(5, 5), QColor(Qt::green));

    const QString broken = root.filePath(QStringLiteral("broken.png"));
    QFile text(broken);
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("not an image");
    text.close();
    struct Case {
        const char* name;
        QString path;
    };
    // Failure is a settled state of its own, not a lasting pending one, so a caller can stop
    // waiting for the picture.
    for (const Case& c : {Case {"missing", root.filePath(QStringLiteral("gone.png"))}, Case {"not an image", broken},
                          Case {"a folder", root.path()}}) {
        SCOPED_TRACE(c.name);
        const ChatImageCache::Lookup found = settled(c.path, QSize(20, 20), Qt::KeepAspectRatioByExpanding);
        EXPECT_EQ(found.state, ChatImageCache::State::unreadable);
        EXPECT_TRUE(found.image.isNull());
    }
}
