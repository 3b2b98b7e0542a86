#include "platform/Pasteboard.h"
#include "platform/linux/QtClipboardPasteboard.h"
#include "platform/simulated/SimulatedPasteboard.h"

#include "support/QtPrinters.h"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QThread>

namespace {

PasteboardItem pngAndTiff()
{
    PasteboardItem item;
    item.setData(Pasteboard::pngType, QByteArray("\x89PNG-bytes", 10));
    item.setData(Pasteboard::tiffType, QByteArrayLiteral("II*\0tiff"));
    return item;
}

} // namespace

TEST(PasteboardItem, KeepsFirstOrderReplacesDataAndRefusesUnnamedTypes)
{
    PasteboardItem item = pngAndTiff();
    EXPECT_TRUE(item.setData(Pasteboard::pngType, QByteArrayLiteral("new")));
    EXPECT_FALSE(item.setData(QString(), QByteArrayLiteral("x")));
    EXPECT_EQ(item.types(), QStringList({Pasteboard::pngType, Pasteboard::tiffType}));
    EXPECT_EQ(item.data(Pasteboard::pngType), QByteArrayLiteral("new"));
    EXPECT_FALSE(item.data(QStringLiteral("text/plain")).has_value());
}

TEST(SimulatedPasteboard, HoldsTheLastItemAndARefusedWriteClears)
{
    SimulatedPasteboard pasteboard;
    ASSERT_TRUE(pasteboard.writeItem(pngAndTiff()));
    EXPECT_EQ(pasteboard.items(), QList<PasteboardItem>{pngAndTiff()});
    pasteboard.setRefusesWrites(true);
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
        clipboard->clear();
        bool written = false;
        if (fromWorker) {
            std::unique_ptr<QThread> worker(QThread::create([&] { written = pasteboard.writeItem(pngAndTiff()); }));
            worker->start();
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
