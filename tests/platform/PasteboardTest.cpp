/*
 * Checks clipboard items and two pasteboards, a simulated one and one over the application's
 * QClipboard. Where both can do the same, one test runs them in turn through the Pasteboard
 * interface, so they must agree. The usual path is to write an item, take a snapshot, overwrite
 * it, restore and compare type by type. Snapshots arrive as tasks and are awaited. The QClipboard
 * is shared by the whole process, so a test puts its own content there before it reads.
 */
#include "platform/Pasteboard.h"
#include "platform/linux/QtClipboardPasteboard.h"
#include "platform/simulated/SimulatedPasteboard.h"

#include "support/AwaitTask.h"
#include "support/QtPrinters.h"

#include <gtest/gtest.h>

#include <functional>

#include <QClipboard>
#include <QColor>
#include <QImage>
#include <QGuiApplication>
#include <QMimeData>
#include <QThread>

namespace {

// Two types in a fixed order, with bytes that are no real images: a pasteboard that decoded or
// re-encoded them could not give them back. Calls return equal items, so tests build the expected
// value by calling it again.
PasteboardItem pngAndTiff()
{
    PasteboardItem item;
    item.setData(Pasteboard::pngType, QByteArray("\x89PNG-bytes", 10));
    // The literal macro keeps the zero byte; a QByteArray made from a bare C string would stop
    // after "II*".
    item.setData(Pasteboard::tiffType, QByteArrayLiteral("II*\0tiff"));
    return item;
}

} // namespace

TEST(PasteboardItem, KeepsFirstOrderReplacesDataAndRefusesUnnamedTypes)
{
    PasteboardItem item = pngAndTiff();
    // Setting a type again replaces its bytes and keeps its place, so PNG is still listed before
    // TIFF.
    EXPECT_TRUE(item.setData(Pasteboard::pngType, QByteArrayLiteral("new")));
    EXPECT_FALSE(item.setData(QString(), QByteArrayLiteral("x")));
    EXPECT_EQ(item.types(), QStringList({Pasteboard::pngType, Pasteboard::tiffType}));
    EXPECT_EQ(item.data(Pasteboard::pngType), QByteArrayLiteral("new"));
    // A type that was not set gives nullopt, which differs from a type with empty data.
    EXPECT_FALSE(item.data(QStringLiteral("text/plain")).has_value());
}

TEST(SimulatedPasteboard, HoldsTheLastItemAndARefusedWriteClears)
{
    SimulatedPasteboard pasteboard;
    ASSERT_TRUE(pasteboard.writeItem(pngAndTiff()));
    EXPECT_EQ(pasteboard.items(), QList<PasteboardItem>{pngAndTiff()});
    pasteboard.setRefusesWrites(true);
    // The refused write fails and still drops the item written before it. It is also counted,
    // which makes two writes: one accepted, one refused.
    EXPECT_FALSE(pasteboard.writeItem(pngAndTiff()));
    EXPECT_TRUE(pasteboard.items().isEmpty());
    EXPECT_EQ(pasteboard.writes(), 2);
}

// The application's clipboard (in-process under the offscreen platform) offers every
// type with its bytes unchanged, also when written from a worker thread.
TEST(QtClipboardPasteboard, OffersEveryTypeFromAnyThread)
{
    QtClipboardPasteboard pasteboard;
    QClipboard* clipboard = QGuiApplication::clipboard();
    for (const bool fromWorker : {false, true}) {
        SCOPED_TRACE(fromWorker);
        // Without this the second round could pass on the bytes left by the first.
        clipboard->clear();
        bool written = false;
        if (fromWorker) {
            std::unique_ptr<QThread> worker(QThread::create([&] { written = pasteboard.writeItem(pngAndTiff()); }));
            worker->start();
            // The main thread has to keep handling events while it waits: QClipboard belongs to
            // it, and a write handed over from the worker could not finish if it were blocked.
            // wait(10) returns false after 10 ms without an end, so the loop goes on; once it
            // returns true, written can be read without a race.
            while (!worker->wait(10))
                QCoreApplication::processEvents();
        } else {
            written = pasteboard.writeItem(pngAndTiff());
        }
        ASSERT_TRUE(written);
        const QMimeData* data = clipboard->mimeData();
        ASSERT_NE(data, nullptr);
        EXPECT_EQ(data->data(Pasteboard::pngType), *pngAndTiff().data(Pasteboard::pngType));
        EXPECT_EQ(data->data(Pasteboard::tiffType), *pngAndTiff().data(Pasteboard::tiffType));
    }
}

// Both forms: a snapshot holds every format, any write changes the count, and a restore
// puts the snapshot back (an empty one clears). Offscreen, QClipboard lives in this process.
TEST(Pasteboard, SnapshotsRestoreEveryFormatAndWritesChangeTheCount)
{
    SimulatedPasteboard simulated;
    QtClipboardPasteboard clipboard;
    // The casts give both pointers one type, which the braced list needs.
    for (Pasteboard* pasteboard : {static_cast<Pasteboard*>(&simulated), static_cast<Pasteboard*>(&clipboard)}) {
        SCOPED_TRACE(pasteboard == &simulated ? "simulated" : "QClipboard");
        PasteboardItem rich = pngAndTiff();
        // A type unknown to Qt, with a zero byte inside, shows that formats are carried as raw
        // bytes of full length.
        rich.setData(QStringLiteral("application/x-orvane-test"), QByteArrayLiteral("custom\0bytes"));
        ASSERT_TRUE(pasteboard->writeItem(rich));
        const qint64 before = pasteboard->changeCount();
        const PasteboardSnapshot taken = awaitValue(pasteboard->snapshot());
        EXPECT_EQ(taken.missedFormats, 0);
        ASSERT_EQ(taken.items.size(), 1);
        for (const QString& type : rich.types())
            EXPECT_EQ(taken.items.first().data(type), rich.data(type)) << type.toStdString();
        // Taking a snapshot only reads, so the count must not move.
        EXPECT_EQ(pasteboard->changeCount(), before);

        ASSERT_TRUE(pasteboard->writeItem(Pasteboard::textItem(QStringLiteral("好😀"))));
        const qint64 afterWrite = pasteboard->changeCount();
        // The test asks for a different count, not a larger one.
        EXPECT_NE(afterWrite, before);
        // value(0) gives an empty item if the snapshot holds none, so the comparison fails instead
        // of reading past the end.
        EXPECT_EQ(awaitValue(pasteboard->snapshot()).items.value(0).data(Pasteboard::textType), QStringLiteral("好😀").toUtf8());

        ASSERT_TRUE(pasteboard->restore(taken));
        // A restore counts as a change like any other write.
        EXPECT_NE(pasteboard->changeCount(), afterWrite);
        const PasteboardSnapshot restored = awaitValue(pasteboard->snapshot());
        ASSERT_EQ(restored.items.size(), 1);
        for (const QString& type : rich.types())
            EXPECT_EQ(restored.items.first().data(type), rich.data(type)) << type.toStdString();

        // Restoring a snapshot without items succeeds and leaves the pasteboard empty, instead of
        // being refused or keeping the old content.
        ASSERT_TRUE(pasteboard->restore(PasteboardSnapshot {}));
        EXPECT_TRUE(awaitValue(pasteboard->snapshot()).items.isEmpty());
    }
}

// An image on the clipboard comes back byte for byte, as real MIME types only: Qt's own
// in-process image type is never kept as bytes (restored empty, Qt would serve every image
// type from it), and an image copied inside this process is kept as PNG.
TEST(QtClipboardPasteboard, ImagesComeBackAsRealTypesOnly)
{
    QImage image(3, 2, QImage::Format_RGB32);
    image.fill(QColor(10, 200, 30));
    // A PNG signature followed by text, 22 bytes in all. It does not decode as an image, so equal
    // bytes later mean that nothing was re-encoded on the way.
    const QByteArray pngBytes("\x89PNG\r\n\x1a\nnot-re-encoded", 22);
    struct Case {
        const char* name;
        // Makes a new object per call, because QClipboard takes ownership of the one it is given.
        std::function<QMimeData*()> copy;
        // True when the PNG must come back as the same bytes, false when only the same pixels are
        // asked for.
        bool keepsBytes;
    };
    const QList<Case> cases {
        {"offered by another client", [&] {
             auto* mime = new QMimeData;
             mime->setData(QStringLiteral("image/png"), pngBytes);
             // Qt's image and the PNG bytes are offered side by side; the snapshot must take the
             // bytes as they are and leave Qt's own type out.
             mime->setImageData(image);
             return mime;
         }, true},
        {"copied in this process", [&] {
             auto* mime = new QMimeData;
             // No PNG bytes exist here, so the ones compared at the end must have been encoded
             // from the image.
             mime->setImageData(image);
             return mime;
         }, false},
    };
    QtClipboardPasteboard pasteboard;
    QClipboard* clipboard = QGuiApplication::clipboard();
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        clipboard->setMimeData(test.copy());
        const PasteboardSnapshot taken = awaitValue(pasteboard.snapshot());
        ASSERT_EQ(taken.items.size(), 1);
        for (const QString& type : taken.items.first().types())
            EXPECT_FALSE(type.startsWith(QLatin1String("application/x-qt"))) << type.toStdString();
        // Replaces the image, so that what is read after the restore comes from the snapshot and
        // not from a leftover.
        ASSERT_TRUE(pasteboard.writeItem(Pasteboard::textItem(QStringLiteral("dictated"))));
        ASSERT_TRUE(pasteboard.restore(taken));
        const QMimeData* restored = clipboard->mimeData();
        ASSERT_NE(restored, nullptr);
        EXPECT_FALSE(restored->hasImage()) << "nothing left for Qt to serve images from";
        const QByteArray back = restored->data(QStringLiteral("image/png"));
        // PNG is lossless, so the decoded pixels can be compared exactly. The conversion is needed
        // because QImage treats images of different formats as unequal, and the decoder chooses
        // its own.
        if (test.keepsBytes)
            EXPECT_EQ(back, pngBytes);
        else
            EXPECT_EQ(QImage::fromData(back, "PNG").convertToFormat(QImage::Format_RGB32), image);
    }
}

// The paste's own text is marked for clipboard managers, a copy the user asks for is not,
// and a snapshot puts back exactly what it read: a password manager's hint stays, none is
// added to the user's clipboard.
TEST(Pasteboard, TransientTextCarriesTheHintAndRestoresGiveBackWhatWasRead)
{
    EXPECT_EQ(Pasteboard::textItem(QStringLiteral("x")).types(), QStringList {Pasteboard::textType});
    const PasteboardItem transient = Pasteboard::transientTextItem(QStringLiteral("好"));
    // The text type stays first and the hint is added after it.
    EXPECT_EQ(transient.types(), QStringList({Pasteboard::textType, Pasteboard::passwordManagerHintType}));
    EXPECT_EQ(transient.data(Pasteboard::textType), QStringLiteral("好").toUtf8());
    EXPECT_EQ(transient.data(Pasteboard::passwordManagerHintType), QByteArrayLiteral("secret"));

    // Here the hint is part of the user's own content, so it has to survive the restore; the two
    // other clipboards must come back without it.
    PasteboardItem secret = Pasteboard::textItem(QStringLiteral("hunter2"));
    secret.setData(Pasteboard::passwordManagerHintType, QByteArrayLiteral("secret"));
    const QList<std::pair<const char*, PasteboardItem>> clipboards {
        {"the user's copy", pngAndTiff()},
        {"the user's text", Pasteboard::textItem(QStringLiteral("user words"))},
        {"a password manager's secret", secret},
    };
    SimulatedPasteboard simulated;
    QtClipboardPasteboard clipboard;
    for (Pasteboard* pasteboard : {static_cast<Pasteboard*>(&simulated), static_cast<Pasteboard*>(&clipboard)}) {
        SCOPED_TRACE(pasteboard == &simulated ? "simulated" : "QClipboard");
        for (const auto& [name, users] : clipboards) {
            SCOPED_TRACE(name);
            ASSERT_TRUE(pasteboard->writeItem(users));
            const PasteboardSnapshot taken = awaitValue(pasteboard->snapshot());
            ASSERT_TRUE(pasteboard->writeItem(transient));
            const PasteboardSnapshot ours = awaitValue(pasteboard->snapshot());
            ASSERT_EQ(ours.items.size(), 1);
            // Proves that the hint was on the pasteboard in between, so its absence after the
            // restore means that it was taken away.
            EXPECT_EQ(ours.items.first().data(Pasteboard::passwordManagerHintType), QByteArrayLiteral("secret"));
            ASSERT_TRUE(pasteboard->restore(taken));
            const PasteboardSnapshot back = awaitValue(pasteboard->snapshot());
            ASSERT_EQ(back.items.size(), 1);
            // The whole type list is compared, order included, so an added or a lost type fails
            // even when the remaining bytes match.
            EXPECT_EQ(back.items.first().types(), users.types());
            for (const QString& type : users.types())
                EXPECT_EQ(back.items.first().data(type), users.data(type)) << type.toStdString();
            if (pasteboard == &clipboard) {
                // Looks at the clipboard itself, past the snapshot, which might leave a format
                // out: the hint must be there for the secret and absent for the other two.
                EXPECT_EQ(QGuiApplication::clipboard()->mimeData()->hasFormat(Pasteboard::passwordManagerHintType),
                    users.data(Pasteboard::passwordManagerHintType).has_value());
            }
        }
    }
}
