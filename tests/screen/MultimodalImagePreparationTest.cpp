/*
 * Checks how images are made ready to be sent to a service: which are sent as they are, which
 * become smaller JPEGs, and which fall back to the source. The fixture writes sources into a
 * temporary data root and waits for MIP::prepare, whose batch keeps the order of the input.
 * Compressed files live in a working folder that belongs to the batch until cleanup is called, so
 * tests look at those files first and clean up last. The diagnostic text names the path an image
 * took, and the sizes and byte counts are checked against it.
 */
#include "ImageFixtures.h"

#include "screen/images/MultimodalImagePreprocessor.h"
#include "support/AwaitTask.h"
#include "support/QtPrinters.h"
#include "support/TempDataRoot.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QImageReader>

#include <sys/stat.h>

using namespace ImageFixtures;
namespace MIP = MultimodalImagePreprocessor;

namespace {

struct PreparationFixture {
    TempDataRoot root;
    // One id serves all calls of a fixture, so a test can recognise it at the start of the working
    // folder's name.
    QUuid trace = QUuid::createUuid();

    QString temporaryRoot() { return root.services().dataFolders->temporaryDirectory(); }
    QString uploads() { return temporaryRoot() + QStringLiteral("/MultimodalUploads"); }

    QUrl file(const QString& name, const QByteArray& bytes)
    {
        const QString path = root.filePath(name);
        writeFile(path, bytes);
        return QUrl::fromLocalFile(path);
    }
    // Builds a URL inside the root without writing anything, for sources that must not exist.
    QUrl missing(const QString& name) { return QUrl::fromLocalFile(root.filePath(name)); }

    MultimodalImagePreparationBatch prepare(const QList<QUrl>& sources, int dimension = MIP::defaultMaximumDimension,
                                            double quality = MIP::defaultJPEGQuality,
                                            int concurrency = MIP::defaultMaximumConcurrency)
    {
        return awaitValue(MIP::prepare(sources, trace, temporaryRoot(), dimension, quality, concurrency));
    }
    // The working folders left under MultimodalUploads.
    QStringList workingFolders()
    {
        return QDir(uploads()).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    }
};

// The image is decoded in full with its orientation applied, so the result is the size a viewer
// sees and not the size stored in the header. An unreadable file gives an empty size, which
// matches none of the expected ones.
QSize sizeOf(const QUrl& url)
{
    QImageReader reader(url.toLocalFile());
    reader.setAutoTransform(true);
    return reader.read().size();
}

// Unset dimensions become an invalid QSize, so a comparison with a real size fails instead of
// dereferencing an empty optional.
QSize requestSize(const MultimodalPreparedImage& image)
{
    if (!image.requestWidth || !image.requestHeight)
        return {};
    return QSize(int(*image.requestWidth), int(*image.requestHeight));
}

QSize originalSize(const MultimodalPreparedImage& image)
{
    if (!image.originalWidth || !image.originalHeight)
        return {};
    return QSize(int(*image.originalWidth), int(*image.originalHeight));
}

} // namespace

TEST(MultimodalImagePreparation, LargeScreenshotBecomesADownsizedJpegUntilCleanup)
{
    PreparationFixture f;
    const QUrl shot = f.file(QStringLiteral("shot.png"), encoded(busyImage(2880, 1800), "png"));
    const auto batch = f.prepare({shot});
    ASSERT_EQ(batch.images.size(), 1);
    const auto& image = batch.images[0];
    EXPECT_EQ(image.diagnostic, QStringLiteral("jpeg-compressed"));
    EXPECT_EQ(image.mimeType, QStringLiteral("image/jpeg"));
    EXPECT_TRUE(image.wasCompressed);
    EXPECT_EQ(image.originalURL, shot);
    // The name is the position in the list, padded to three digits, followed by the source's base
    // name.
    EXPECT_EQ(QFileInfo(image.requestURL.toLocalFile()).fileName(), QStringLiteral("000-shot.jpg"));
    EXPECT_EQ(originalSize(image), QSize(2880, 1800));
    EXPECT_EQ(requestSize(image), QSize(1440, 900));
    EXPECT_EQ(sizeOf(image.requestURL), QSize(1440, 900));
    EXPECT_EQ(image.originalByteCount, QFileInfo(shot.toLocalFile()).size());
    EXPECT_EQ(image.requestByteCount, QFileInfo(image.requestURL.toLocalFile()).size());
    EXPECT_LT(image.requestByteCount, image.originalByteCount);
    EXPECT_EQ(batch.compressedCount(), 1);
    EXPECT_EQ(batch.originalByteCount(), image.originalByteCount);
    EXPECT_EQ(batch.requestByteCount(), image.requestByteCount);

    // The working folder: "<TRACE>-<UUID>" in the private temporary folder, private.
    ASSERT_TRUE(batch.temporaryDirectory);
    const QString folder = *batch.temporaryDirectory;
    EXPECT_EQ(QFileInfo(folder).path(), f.uploads());
    const QString name = QFileInfo(folder).fileName();
    EXPECT_TRUE(name.startsWith(f.trace.toString(QUuid::WithoutBraces).toUpper() + QLatin1Char('-'))) << name.toStdString();
    // Two ids of 36 characters each, without braces, joined by one hyphen.
    EXPECT_EQ(name.size(), 36 + 1 + 36);
    EXPECT_EQ(name, name.toUpper());
    EXPECT_EQ(QFileInfo(image.requestURL.toLocalFile()).path(), folder);
    // The upload folders are open to their owner only, and the JPEG can be read and written by the
    // owner alone.
    EXPECT_EQ(TempDataRoot::mode(folder), 0700);
    EXPECT_EQ(TempDataRoot::mode(f.uploads()), 0700);
    EXPECT_EQ(TempDataRoot::mode(image.requestURL.toLocalFile()), 0600);

    batch.cleanup();
    // Cleanup deletes the working folder with its JPEGs but must leave the user's source file in
    // place.
    EXPECT_FALSE(QFileInfo::exists(folder));
    EXPECT_TRUE(QFileInfo::exists(shot.toLocalFile()));
    batch.cleanup(); // a second time is harmless
}

TEST(MultimodalImagePreparation, JpegsWithinTheLimitGoOutUntouchedAndLargerOnesAreScaled)
{
    PreparationFixture f;
    // The limit of 1440 is inclusive: a side of exactly 1440 goes out untouched and 1441 is
    // scaled. There the height becomes 10 * 1440 / 1441 = 9.99, rounded to 10. For 3000 by 2000
    // the factor is 0.48, which gives 1440 by 960. The turned image reports its original size as
    // stored, but its request size after turning. High source quality leaves room for the new JPEG
    // to be smaller, which is checked below.
    const struct {
        const char* name;
        QByteArray bytes;
        QString diagnostic;
        QSize original;
        QSize request;
    } cases[] = {
        {"small.jpg", encoded(busyImage(1000, 800), "jpeg", 90), "request-ready-jpeg", {1000, 800}, {1000, 800}},
        {"square.jpg", encoded(flatImage(1440, 1440), "jpeg"), "request-ready-jpeg", {1440, 1440}, {1440, 1440}},
        {"wide.jpg", encoded(busyImage(1441, 10), "jpeg", 100), "jpeg-compressed", {1441, 10}, {1440, 10}},
        {"large.jpg", encoded(busyImage(3000, 2000), "jpeg", 95), "jpeg-compressed", {3000, 2000}, {1440, 960}},
        // Stored 3000×2000, shown turned: the request image is upright.
        {"turned.jpg", withExifOrientation(encoded(busyImage(3000, 2000), "jpeg", 95), 6), "jpeg-compressed",
         {3000, 2000}, {960, 1440}},
    };
    QList<QUrl> sources;
    for (const auto& c : cases)
        sources.append(f.file(QString::fromLatin1(c.name), c.bytes));
    const auto batch = f.prepare(sources);
    ASSERT_EQ(batch.images.size(), std::size(cases));
    for (qsizetype i = 0; i < batch.images.size(); ++i) {
        const auto& c = cases[i];
        const auto& image = batch.images[i];
        SCOPED_TRACE(c.name);
        EXPECT_EQ(image.diagnostic, c.diagnostic);
        EXPECT_EQ(image.mimeType, QStringLiteral("image/jpeg"));
        EXPECT_EQ(originalSize(image), c.original);
        EXPECT_EQ(requestSize(image), c.request);
        if (c.diagnostic == QLatin1String("request-ready-jpeg")) {
            // An untouched image is sent from its own path, so no copy is made and both byte
            // counts agree.
            EXPECT_EQ(image.requestURL, image.originalURL);
            EXPECT_EQ(image.requestByteCount, image.originalByteCount);
            EXPECT_FALSE(image.wasCompressed);
        } else {
            EXPECT_EQ(sizeOf(image.requestURL), c.request);
            EXPECT_LT(image.requestByteCount, image.originalByteCount);
        }
    }
    EXPECT_EQ(batch.reusedCount(), 2);
    EXPECT_EQ(batch.compressedCount(), 3);
    EXPECT_EQ(batch.fallbackCount(), 0);
    batch.cleanup();
}

TEST(MultimodalImagePreparation, ImagesThatGainNothingStayInTheirOwnFormat)
{
    PreparationFixture f;
    // At 16 by 16 pixels in one flat colour, a PNG is already so small that a JPEG brings no gain.
    // The animated GIF stays as it is because a JPEG can hold only a single picture.
    const QUrl flat = f.file(QStringLiteral("flat.png"), encoded(flatImage(16, 16), "png"));
    const QUrl gif = f.file(QStringLiteral("moving.gif"), animatedGif());
    const auto batch = f.prepare({flat, gif});
    ASSERT_EQ(batch.images.size(), 2);
    EXPECT_EQ(batch.images[0].diagnostic, QStringLiteral("original-format-preserved"));
    EXPECT_EQ(batch.images[0].mimeType, QStringLiteral("image/png"));
    EXPECT_EQ(batch.images[0].requestURL, flat);
    EXPECT_EQ(requestSize(batch.images[0]), QSize(16, 16));
    EXPECT_EQ(batch.images[1].diagnostic, QStringLiteral("original-format-preserved"));
    EXPECT_EQ(batch.images[1].mimeType, QStringLiteral("image/gif"));
    EXPECT_EQ(batch.images[1].requestURL, gif);
    // Keeping the original format is an outcome of its own here and raises none of the three
    // counts.
    EXPECT_EQ(batch.compressedCount() + batch.reusedCount() + batch.fallbackCount(), 0);
    // Nothing compressed: no folder kept, the discarded working file gone with it.
    EXPECT_FALSE(batch.temporaryDirectory);
    EXPECT_TRUE(f.workingFolders().isEmpty());
    // Cleanup must also work for a batch that has no folder.
    batch.cleanup();
}

TEST(MultimodalImagePreparation, TransparentPixelsTurnWhite)
{
    PreparationFixture f;
    const QUrl source = f.file(QStringLiteral("cutout.png"), encoded(busyImage(200, 200, true), "png"));
    const auto batch = f.prepare({source});
    ASSERT_EQ(batch.images.size(), 1);
    // The pixels below say something only if a JPEG was really made; a PNG sent as it is would
    // still hold its transparent areas.
    ASSERT_EQ(batch.images[0].diagnostic, QStringLiteral("jpeg-compressed"));
    const QImage decoded(batch.images[0].requestURL.toLocalFile());
    // JPEG has no transparency, so clear areas need a background colour. The sampled points all
    // lie in the left half of the picture. They are compared with 245 and not 255 because lossy
    // compression may shift white a little.
    for (const QPoint point : {QPoint(5, 5), QPoint(50, 100), QPoint(90, 190)}) {
        const QColor color = decoded.pixelColor(point);
        EXPECT_GE(color.red(), 245) << point.x() << "," << point.y();
        EXPECT_GE(color.green(), 245);
        EXPECT_GE(color.blue(), 245);
    }
    batch.cleanup();
}

TEST(MultimodalImagePreparation, TypesComeFromTheBytesAndUnreadFormatsBecomeJpeg)
{
    PreparationFixture f;
    // These two names contradict their content. The JPEG named as a PNG is accepted as a ready
    // JPEG, and the PNG named as a JPEG is reported as image/png.
    const QUrl disguised = f.file(QStringLiteral("shot.png"), encoded(busyImage(100, 80), "jpeg"));
    const QUrl pngNamedJpg = f.file(QStringLiteral("flat.jpg"), encoded(flatImage(16, 16), "png"));
    const QUrl tiff = f.file(QStringLiteral("scan.tiff"), encoded(flatImage(4, 3), "tiff"));
    const auto batch = f.prepare({disguised, pngNamedJpg, tiff});
    ASSERT_EQ(batch.images.size(), 3);
    EXPECT_EQ(batch.images[0].diagnostic, QStringLiteral("request-ready-jpeg"));
    EXPECT_EQ(batch.images[0].mimeType, QStringLiteral("image/jpeg"));
    EXPECT_EQ(batch.images[1].diagnostic, QStringLiteral("original-format-preserved"));
    EXPECT_EQ(batch.images[1].mimeType, QStringLiteral("image/png"));
    // Services read no TIFF: its JPEG goes out even when it is not smaller.
    EXPECT_EQ(batch.images[2].diagnostic, QStringLiteral("jpeg-compressed"));
    EXPECT_EQ(batch.images[2].mimeType, QStringLiteral("image/jpeg"));
    EXPECT_EQ(sizeOf(batch.images[2].requestURL), QSize(4, 3));
    // This shows that the usual demand for a smaller file was waived: the 4 by 3 TIFF is converted
    // although its JPEG is at least as large.
    EXPECT_GE(batch.images[2].requestByteCount, batch.images[2].originalByteCount);
    batch.cleanup();
}

TEST(MultimodalImagePreparation, UnusableSourcesAndParametersFallBackToTheSource)
{
    PreparationFixture f;
    const QByteArray png = encoded(busyImage(64, 64), "png");
    // Half of the file keeps the PNG signature at its start, so the type is still recognised while
    // decoding the pixels fails.
    const QUrl truncated = f.file(QStringLiteral("cut.png"), png.left(png.size() / 2));
    const QUrl missing = f.missing(QStringLiteral("gone.png"));
    const QUrl good = f.file(QStringLiteral("good.png"), encoded(busyImage(300, 200), "png"));

    // A FIFO would block a reader that opened it.
    const QString fifo = f.root.filePath(QStringLiteral("pipe.png"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);

    const auto broken = f.prepare({missing, truncated, QUrl::fromLocalFile(fifo)});
    ASSERT_EQ(broken.images.size(), 3);
    EXPECT_EQ(broken.images[0].diagnostic, QStringLiteral("image-source-unavailable"));
    // A missing file yields zero byte counts and unset dimensions, not dimensions of zero.
    EXPECT_EQ(broken.images[0].originalByteCount, 0);
    EXPECT_EQ(broken.images[0].requestByteCount, 0);
    EXPECT_FALSE(broken.images[0].originalWidth);
    EXPECT_FALSE(broken.images[0].requestHeight);
    EXPECT_EQ(broken.images[0].requestURL, missing);
    EXPECT_EQ(broken.images[1].diagnostic, QStringLiteral("image-decode-failed"));
    EXPECT_EQ(broken.images[1].requestURL, truncated);
    EXPECT_EQ(broken.images[1].mimeType, QStringLiteral("image/png"));
    EXPECT_EQ(broken.images[1].originalByteCount, png.size() / 2);
    EXPECT_EQ(broken.images[2].diagnostic, QStringLiteral("image-source-unavailable"));
    EXPECT_EQ(broken.fallbackCount(), 3);
    // All three sources failed, so the batch must not hand out a working folder.
    EXPECT_FALSE(broken.temporaryDirectory);

    // The dimension must be above zero and the quality above 0 and at most 1. Values outside are
    // refused with the same diagnostic as an unavailable source, although the file itself is fine.
    // The last row shows that a quality of exactly 1.0 is still accepted.
    const struct {
        int dimension;
        double quality;
        QString diagnostic;
    } parameters[] = {
        {0, 0.85, "image-source-unavailable"},  {-5, 0.85, "image-source-unavailable"},
        {1440, 0, "image-source-unavailable"},  {1440, 1.5, "image-source-unavailable"},
        {1440, 1.0, "jpeg-compressed"},
    };
    for (const auto& p : parameters) {
        SCOPED_TRACE(testing::Message() << p.dimension << " " << p.quality);
        const auto batch = f.prepare({good}, p.dimension, p.quality);
        ASSERT_EQ(batch.images.size(), 1);
        EXPECT_EQ(batch.images[0].diagnostic, p.diagnostic);
        // Even with refused parameters the source is measured, so its size and byte count are
        // reported. The accepted row gives the same size, since 300 by 200 is below the limit.
        EXPECT_EQ(originalSize(batch.images[0]), QSize(300, 200));
        EXPECT_EQ(requestSize(batch.images[0]), QSize(300, 200));
        EXPECT_EQ(batch.images[0].originalByteCount, QFileInfo(good.toLocalFile()).size());
        batch.cleanup();
    }
}

TEST(MultimodalImagePreparation, ResultsKeepTheInputOrderWhateverFinishesFirst)
{
    PreparationFixture f;
    QList<QUrl> sources;
    for (int i = 0; i < 9; ++i) {
        // The first image of every wave is the slowest.
        const int side = i % 4 == 0 ? 1800 : 40 + i;
        sources.append(f.file(QStringLiteral("image%1.png").arg(i), encoded(busyImage(side, side), "png")));
    }
    // Zero and a negative number must not stall the work or lose images; they have to give the
    // same complete result as four.
    for (const int concurrency : {4, 0, -3}) {
        SCOPED_TRACE(concurrency);
        const auto batch = f.prepare(sources, 1440, 0.85, concurrency);
        ASSERT_EQ(batch.images.size(), 9);
        for (int i = 0; i < 9; ++i) {
            EXPECT_EQ(batch.images[i].originalURL, sources[i]);
            EXPECT_EQ(batch.images[i].diagnostic, QStringLiteral("jpeg-compressed"));
            // QString::arg replaces both markers with the same number. The fixed "00" fits only
            // because the indexes stay below ten.
            EXPECT_EQ(QFileInfo(batch.images[i].requestURL.toLocalFile()).fileName(),
                      QStringLiteral("00%1-image%1.jpg").arg(i));
        }
        batch.cleanup();
    }
}

TEST(MultimodalImagePreparation, OneFileTwiceGetsTwoWorkingFiles)
{
    PreparationFixture f;
    const QUrl shot = f.file(QStringLiteral("shot.png"), encoded(busyImage(500, 300), "png"));
    // The same URL is passed twice, so the base names are equal and only the index in front keeps
    // the second JPEG from landing on the first.
    const auto batch = f.prepare({shot, shot});
    ASSERT_EQ(batch.images.size(), 2);
    EXPECT_EQ(QFileInfo(batch.images[0].requestURL.toLocalFile()).fileName(), QStringLiteral("000-shot.jpg"));
    EXPECT_EQ(QFileInfo(batch.images[1].requestURL.toLocalFile()).fileName(), QStringLiteral("001-shot.jpg"));
    EXPECT_TRUE(QFileInfo::exists(batch.images[0].requestURL.toLocalFile()));
    EXPECT_TRUE(QFileInfo::exists(batch.images[1].requestURL.toLocalFile()));
    batch.cleanup();
}

TEST(MultimodalImagePreparation, EmptyListAndUncreatableFolderCreateNothing)
{
    PreparationFixture f;
    const auto empty = f.prepare({});
    EXPECT_TRUE(empty.images.isEmpty());
    EXPECT_FALSE(empty.temporaryDirectory);
    EXPECT_EQ(empty.elapsedMilliseconds, 0);
    // With nothing to do, not even the parent folder for uploads may appear.
    EXPECT_FALSE(QFileInfo::exists(f.uploads()));

    // The temporary folder's place is taken by a file.
    const QString blocked = f.root.filePath(QStringLiteral("blocked"));
    writeFile(blocked, "x");
    const QUrl shot = f.file(QStringLiteral("shot.png"), encoded(busyImage(300, 200), "png"));
    const QUrl missing = f.missing(QStringLiteral("gone.jpg"));
    // This calls prepare directly because the fixture would pass its own temporary folder, and
    // here the file at that path has to be in the way.
    const auto batch = awaitValue(MIP::prepare({shot, missing}, f.trace, blocked));
    ASSERT_EQ(batch.images.size(), 2);
    for (const auto& image : batch.images) {
        SCOPED_TRACE(image.originalURL.toString().toStdString());
        EXPECT_TRUE(image.diagnostic.startsWith(QStringLiteral("temporary-directory-failed:")));
        EXPECT_GT(image.diagnostic.size(), QStringLiteral("temporary-directory-failed:").size());
        EXPECT_EQ(image.requestURL, image.originalURL);
    }
    // The folder failure does not stop the source from being measured, so the fallback still
    // carries its size and byte count.
    EXPECT_EQ(originalSize(batch.images[0]), QSize(300, 200));
    EXPECT_EQ(batch.images[0].originalByteCount, QFileInfo(shot.toLocalFile()).size());
    // The missing file has no bytes to inspect, so its type comes from the .jpg extension, and its
    // dimensions remain unset.
    EXPECT_EQ(batch.images[1].mimeType, QStringLiteral("image/jpeg"));
    EXPECT_FALSE(batch.images[1].originalWidth);
    EXPECT_EQ(batch.fallbackCount(), 2);
    EXPECT_FALSE(batch.temporaryDirectory);
}

TEST(MultimodalImagePreparation, MimeTypeOfANameFollowsItsExtension)
{
    // No file exists at these paths, so the answer can depend on the name alone. Upper-case
    // extensions count like lower-case ones, and an extension that is not recognised, such as
    // heic, or none at all gives image/png.
    const struct {
        const char* path;
        const char* type;
    } cases[] = {
        {"/a/b.JPG", "image/jpeg"}, {"/a/b.jpeg", "image/jpeg"}, {"/a/b.webp", "image/webp"}, {"/a/b.gif", "image/gif"},
        {"/a/b.png", "image/png"},  {"/a/b.heic", "image/png"},  {"/a/b", "image/png"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MIP::imageMIMEType(QUrl::fromLocalFile(QString::fromLatin1(c.path))), QString::fromLatin1(c.type)) << c.path;
}
