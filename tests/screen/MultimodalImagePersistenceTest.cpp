/*
 * Checks how images of an assistant conversation are turned into lasting JPEG files whose names
 * come from their content. Each test writes source files into a temporary data root, runs
 * persistForAssistantConversation through the fixture and inspects both the returned batch and the
 * folders on disk. An image that cannot be stored as a JPEG keeps its own path, so the batch still
 * has an answer for it. Several tests persist more than once into the same folder, because finding
 * an earlier file again is part of the behaviour.
 */
#include "ImageFixtures.h"

#include "model/json/StandardizedPath.h"
#include "screen/images/MultimodalImagePreprocessor.h"
#include "support/AwaitTask.h"
#include "support/QtPrinters.h"
#include "support/TempDataRoot.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QRegularExpression>

using namespace ImageFixtures;
namespace MIP = MultimodalImagePreprocessor;

namespace {

struct PersistenceFixture {
    TempDataRoot root;
    // This initialiser calls root, so root must stay declared above it. The folder is not created
    // here, which lets a test see whether persisting creates it.
    QString destination = root.orvaneFolder() + QStringLiteral("/Screenshots");

    QString temporaryRoot() { return root.services().dataFolders->temporaryDirectory(); }
    QUrl file(const QString& name, const QByteArray& bytes)
    {
        const QString path = root.filePath(name);
        writeFile(path, bytes);
        return QUrl::fromLocalFile(path);
    }
    MultimodalImagePersistenceBatch persist(const QList<QUrl>& sources, const QString& folder = {})
    {
        // Each call gets a new random id, so a file reused by a later call must have been found
        // through the destination folder and not through the id. An empty folder argument selects
        // the default destination.
        return awaitValue(MIP::persistForAssistantConversation(sources, QUuid::createUuid(),
                                                               folder.isEmpty() ? destination : folder, temporaryRoot()));
    }
    // QDir lists nothing for a folder that does not exist, so an empty result does not prove that
    // the folder is there.
    QStringList storedFiles() const { return QDir(destination).entryList(QDir::Files); }
    QStringList workingFolders()
    {
        return QDir(temporaryRoot() + QStringLiteral("/MultimodalUploads")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    }
};

// Created, reused and fallback must together cover the batch: an image missing from the counts, or
// counted twice on its own, breaks the sum.
void expectCountsAddUp(const MultimodalImagePersistenceBatch& batch)
{
    EXPECT_EQ(batch.createdCount() + batch.reusedCount() + batch.fallbackCount(), batch.images.size());
}

} // namespace

TEST(MultimodalImagePersistence, ScreenshotIsStoredOnceAsAContentNamedJpeg)
{
    PersistenceFixture f;
    // The longer side is limited to 1440, so 2880 by 1800 is halved to 1440 by 900.
    const QByteArray png = encoded(busyImage(2880, 1800), "png");
    const QUrl shot = f.file(QStringLiteral("shot.png"), png);
    const auto first = f.persist({shot});
    ASSERT_EQ(first.images.size(), 1);
    const auto& stored = first.images[0];
    EXPECT_EQ(stored.diagnostic, QStringLiteral("persistent-jpeg-created"));
    EXPECT_TRUE(stored.createdJPEG);
    EXPECT_EQ(stored.sourceURL, shot);
    EXPECT_EQ(stored.sourceByteCount, png.size());
    const QString path = stored.persistedURL.toLocalFile();
    EXPECT_EQ(QFileInfo(path).path(), f.destination);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^assistant-image-v1-[0-9a-f]{16}\\.jpg$"))
                    .match(QFileInfo(path).fileName())
                    .hasMatch())
        << path.toStdString();
    const QByteArray bytes = TempDataRoot::readFile(path);
    // The name is the fingerprint of the stored JPEG's bytes, not of the source PNG. Equal results
    // therefore meet under one name, and the encoder must give the same bytes each time for the
    // reuse below to work.
    EXPECT_EQ(QFileInfo(path).fileName(), QStringLiteral("assistant-image-v1-") + MIP::stableFingerprint(bytes) + ".jpg");
    EXPECT_EQ(stored.persistedByteCount, bytes.size());
    EXPECT_EQ(QImage::fromData(bytes).size(), QSize(1440, 900));
    // Only the owner may read the stored image or enter its folder.
    EXPECT_EQ(TempDataRoot::mode(path), 0600);
    EXPECT_EQ(TempDataRoot::mode(f.destination), 0700);
    EXPECT_EQ(first.replacements(), (QMap<QString, QString>{{shot.toLocalFile(), path}}));
    EXPECT_EQ(first.createdCount(), 1);
    EXPECT_EQ(first.persistedByteCount(), bytes.size());
    // The intermediate JPEG is made in a working folder, which must be gone once persisting has
    // finished.
    EXPECT_TRUE(f.workingFolders().isEmpty());

    // A later turn sends the same screenshot: the stored file is found, not rewritten.
    const auto again = f.persist({shot});
    ASSERT_EQ(again.images.size(), 1);
    EXPECT_EQ(again.images[0].diagnostic, QStringLiteral("persistent-jpeg-reused"));
    EXPECT_EQ(again.images[0].persistedURL, stored.persistedURL);
    EXPECT_EQ(again.images[0].persistedByteCount, bytes.size());
    EXPECT_EQ(again.createdCount(), 0);
    EXPECT_EQ(again.reusedCount(), 1);
    EXPECT_EQ(f.storedFiles().size(), 1);
    expectCountsAddUp(again);
}

TEST(MultimodalImagePersistence, EqualBytesShareOneFileAndStoredJpegsMapToThemselves)
{
    PersistenceFixture f;
    const QByteArray png = encoded(busyImage(600, 400), "png");
    const QUrl a = f.file(QStringLiteral("a.png"), png);
    const QUrl b = f.file(QStringLiteral("b.png"), png);
    const auto batch = f.persist({a, b});
    ASSERT_EQ(batch.images.size(), 2);
    // Reuse also works inside one batch: the first image creates the file and the second, with
    // another name but equal bytes, finds it.
    EXPECT_EQ(batch.images[0].diagnostic, QStringLiteral("persistent-jpeg-created"));
    EXPECT_EQ(batch.images[1].diagnostic, QStringLiteral("persistent-jpeg-reused"));
    EXPECT_EQ(batch.images[0].persistedURL, batch.images[1].persistedURL);
    EXPECT_EQ(f.storedFiles().size(), 1);

    // A stored JPEG of the folder sent again is known by its folder and name and never
    // read: this one's bytes do not match its name, and it still maps to itself.
    const QString stored = f.destination + QStringLiteral("/assistant-image-v1-0000000000000000.jpg");
    const QByteArray jpeg = encoded(busyImage(300, 200), "jpeg");
    writeFile(stored, jpeg);
    const auto again = f.persist({QUrl::fromLocalFile(stored)});
    ASSERT_EQ(again.images.size(), 1);
    EXPECT_EQ(again.images[0].diagnostic, QStringLiteral("persistent-jpeg-reused"));
    EXPECT_EQ(again.images[0].persistedByteCount, jpeg.size());
    EXPECT_EQ(again.replacements(), (QMap<QString, QString>{{stored, stored}}));
    // The count is two because the file from the first batch is still there beside the one written
    // by hand; the second call added nothing.
    EXPECT_EQ(f.storedFiles().size(), 2);
}

TEST(MultimodalImagePersistence, ImagesThatAreNoJpegKeepTheirPath)
{
    PersistenceFixture f;
    const QUrl flat = f.file(QStringLiteral("flat.png"), encoded(flatImage(16, 16), "png"));
    const QUrl gif = f.file(QStringLiteral("moving.gif"), animatedGif());
    const QUrl missingJpeg = QUrl::fromLocalFile(f.root.filePath(QStringLiteral("gone.jpg")));
    const QUrl missingPng = QUrl::fromLocalFile(f.root.filePath(QStringLiteral("gone.png")));
    const auto batch = f.persist({flat, gif, missingJpeg, missingPng});
    // The expected texts follow the order of the sources. A tiny flat PNG and an animated GIF stay
    // in their own format, and the preparation's own diagnostic is appended after the colon. The
    // two missing files differ only in their extension, yet the one named as a JPEG is reported as
    // a failed read.
    const QStringList expected = {
        "persistent-jpeg-unavailable:original-format-preserved",
        "persistent-jpeg-unavailable:original-format-preserved",
        "persistent-jpeg-read-failed",
        "persistent-jpeg-unavailable:image-source-unavailable",
    };
    ASSERT_EQ(batch.images.size(), expected.size());
    for (qsizetype i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(expected[i].toStdString());
        EXPECT_EQ(batch.images[i].diagnostic, expected[i]);
        EXPECT_EQ(batch.images[i].persistedURL, batch.images[i].sourceURL);
        EXPECT_EQ(batch.images[i].persistedByteCount, batch.images[i].sourceByteCount);
        EXPECT_FALSE(batch.images[i].createdJPEG);
    }
    EXPECT_EQ(batch.fallbackCount(), 4);
    expectCountsAddUp(batch);
    // Fallback images appear in the map too, pointing to themselves, so a caller can look up such
    // a source without a special case.
    EXPECT_EQ(batch.replacements().value(flat.toLocalFile()), flat.toLocalFile());
    EXPECT_TRUE(f.storedFiles().isEmpty());
}

TEST(MultimodalImagePersistence, UnusableDestinationKeepsEverySource)
{
    PersistenceFixture f;
    const QString blocked = f.root.filePath(QStringLiteral("blocked"));
    // A plain file stands where a parent folder is needed, so the destination below it cannot be
    // created.
    writeFile(blocked, "x");
    const QUrl shot = f.file(QStringLiteral("shot.png"), encoded(busyImage(600, 400), "png"));
    const QUrl flat = f.file(QStringLiteral("flat.png"), encoded(flatImage(16, 16), "png"));
    const auto batch = f.persist({shot, flat}, blocked + QStringLiteral("/Screenshots"));
    ASSERT_EQ(batch.images.size(), 2);
    // The folder failure outranks the per-image outcome: even the flat image, which would not have
    // been stored anyway, reports it. The size check makes sure that a reason follows the colon.
    for (const auto& image : batch.images) {
        EXPECT_TRUE(image.diagnostic.startsWith(QStringLiteral("persistent-directory-failed:")));
        EXPECT_GT(image.diagnostic.size(), QStringLiteral("persistent-directory-failed:").size());
        EXPECT_EQ(image.persistedURL, image.sourceURL);
    }
    expectCountsAddUp(batch);
    EXPECT_TRUE(f.workingFolders().isEmpty());
}

TEST(MultimodalImagePersistence, EmptyListAndRelativeSegments)
{
    PersistenceFixture f;
    const auto empty = f.persist({});
    EXPECT_TRUE(empty.images.isEmpty());
    EXPECT_EQ(empty.elapsedMilliseconds, 0);
    // An empty list must return before anything is touched on disk.
    EXPECT_FALSE(QFileInfo::exists(f.destination));

    // The folder must exist, because the system resolves "sub/.." by actually passing through it.
    ASSERT_TRUE(QDir(f.root.path()).mkpath(QStringLiteral("sub")));
    f.file(QStringLiteral("shot.png"), encoded(busyImage(600, 400), "png"));
    const QUrl dotted = QUrl::fromLocalFile(f.root.path() + QStringLiteral("/./sub/../shot.png"));
    const auto batch = f.persist({dotted});
    ASSERT_EQ(batch.images.size(), 1);
    EXPECT_EQ(batch.images[0].diagnostic, QStringLiteral("persistent-jpeg-created"));
    // The key is the cleaned path, without "." and "..", so callers must look it up in that form.
    EXPECT_EQ(batch.replacements().keys(), QStringList{f.root.path() + QStringLiteral("/shot.png")});
}
