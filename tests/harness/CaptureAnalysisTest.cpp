/*
 * Checks the analysis of captured frames on small images whose pixel counts are known: which page
 * a frame shows, how far frames differ, and the matrix, contact sheet and frame copies written
 * from them. Further tests cover finding the document's row IDs in recognised text, first with a
 * scripted recogniser, then with Tesseract on a painted page. frameWith() builds the frames, and
 * RegressionDocument supplies the page colours and expected IDs, so both sides of a comparison use
 * the same definitions.
 */
#include "harness/CaptureAnalysis.h"
#include "harness/RegressionDocument.h"

#include "platform/linux/TesseractTextRecognizer.h"
#include "platform/simulated/screen/SimulatedTextRecognizer.h"
#include "support/AwaitTask.h"
#include "support/CapturedLog.h"
#include "support/TempDataRoot.h"

#include <QDir>
#include <QFile>
#include <QPainter>

#include <gtest/gtest.h>

namespace {

// The order matters: the colour at index 0 belongs to the page counted under the key "1".
const QList<QColor> pages = RegressionDocument::pageColors();

// A 64 × 40 frame (one pixel per sample): the first `count` pixels of `color`, the rest black.
QImage frameWith(const QList<std::pair<QColor, int>>& runs)
{
    // Pixels are filled row by row, so a run of 1280 covers exactly the upper 20 rows. The counts
    // may add up to 2560 at most; more would fall outside the image.
    QImage image(64, 40, QImage::Format_RGB32);
    image.fill(Qt::black);
    int pixel = 0;
    for (const auto& [color, count] : runs) {
        for (int i = 0; i < count; ++i, ++pixel)
            image.setPixelColor(pixel % 64, pixel / 64, color);
    }
    return image;
}

TEST(CaptureAnalysis, PagesAreRecognisedByTheShareOfTheirColour)
{
    // A share of 12 % is 307.2 of 2560 samples, so 305 falls short and 308 is enough. Black
    // belongs to no page, which is why the rest of a frame adds nothing.
    const struct {
        const char* name;
        QImage frame;
        QMap<QString, int> counts;
        int noPage;
    } cases[] = {
        // 1280 samples each: a frame on the boundary of pages 1 and 2 shows both.
        {"two bands", frameWith({{pages[0], 1280}, {pages[1], 1280}}), {{"1", 1}, {"2", 1}}, 0},
        // 305 of 2560 is 11.9 %.
        {"11.9 percent", frameWith({{pages[2], 305}}), {}, 1},
        // 308 of 2560 is 12.03 %.
        {"12 percent", frameWith({{pages[2], 308}}), {{"3", 1}}, 0},
        // Within 0.25 of the colour still counts.
        {"near colour", frameWith({{QColor::fromRgbF(0.93f, 0.66f, 0.25f), 2560}}), {{"4", 1}}, 0},
        {"no picture", QImage(), {}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A single frame has no neighbour, so there are no adjacent scores and the matrix has one
        // cell.
        const CaptureAnalysis::Analysis analysis = CaptureAnalysis::analyze({c.frame}, pages);
        EXPECT_EQ(analysis.pageFrameCounts, c.counts);
        EXPECT_EQ(analysis.framesWithNoPage, c.noPage);
        EXPECT_TRUE(analysis.adjacentDifferenceScores.isEmpty());
        // A frame against itself: 0, or 1 when it cannot be compared.
        EXPECT_EQ(analysis.matrix, (QList<QList<double>> {{c.frame.isNull() ? 1.0 : 0.0}}));
    }
    // No frames is not the same as one null frame: the null frame counts as a frame with no page
    // and gets a matrix cell, while the empty list leaves everything empty.
    const CaptureAnalysis::Analysis none = CaptureAnalysis::analyze({}, pages);
    EXPECT_TRUE(none.pageFrameCounts.isEmpty());
    EXPECT_EQ(none.framesWithNoPage, 0);
    EXPECT_TRUE(none.matrix.isEmpty());
}

TEST(CaptureAnalysis, ScoresAreTheMeanDistanceOverThreeAndTheMatrixIsWrittenAsCsv)
{
    const QImage black = frameWith({});
    const QImage white = frameWith({{Qt::white, 2560}});
    // Three frames give two adjacent pairs, black to white and white to black. The first and last
    // are equal, so their matrix cell must be exactly 0.
    const CaptureAnalysis::Analysis analysis = CaptureAnalysis::analyze({black, white, black}, pages);
    // √3 / 3 per sample.
    ASSERT_EQ(analysis.adjacentDifferenceScores.size(), 2);
    // Black and white differ by 1 in each of three channels, a distance of √3; divided by 3 that
    // is about 0.577, the highest score two frames can have.
    EXPECT_NEAR(analysis.adjacentDifferenceScores[0], std::sqrt(3.0) / 3, 1e-9);
    EXPECT_NEAR(analysis.matrix[0][1], analysis.matrix[1][0], 1e-12);
    EXPECT_EQ(analysis.matrix[0][2], 0.0);

    // Four decimals per cell, and a newline after each row. A matrix without rows still gives one
    // newline.
    EXPECT_EQ(CaptureAnalysis::differenceMatrixText({{0, 0.0123}, {0.0123, 0}}), QByteArray("0.0000,0.0123\n0.0123,0.0000\n"));
    EXPECT_EQ(CaptureAnalysis::differenceMatrixText({}), QByteArray("\n"));
    TempDataRoot root;
    const QString path = CaptureAnalysis::writeDifferenceMatrix({{1.0}}, root.path());
    EXPECT_EQ(TempDataRoot::readFile(path), QByteArray("1.0000\n"));
    EXPECT_EQ(TempDataRoot::mode(path), 0600);
}

TEST(CaptureAnalysis, ContactSheetsHaveFourCellsARowOnBlack)
{
    const QImage empty = CaptureAnalysis::contactSheet({});
    // Even without frames the sheet has one row. Each cell is 300 × 210, so five frames need two
    // rows and a height of 420.
    EXPECT_EQ(empty.size(), QSize(1200, 210));
    EXPECT_EQ(empty.pixelColor(600, 105), QColor(Qt::black));

    QList<QImage> frames;
    for (int i = 0; i < 5; ++i)
        frames.append(frameWith({{pages[i % 4], 2560}}));
    const QImage sheet = CaptureAnalysis::contactSheet(frames);
    ASSERT_EQ(sheet.size(), QSize(1200, 420));
    // Frames 1 to 4 on the top row, frame 5 at the left of the bottom row; the rest black.
    EXPECT_EQ(sheet.pixelColor(150, 105).rgb(), pages[0].rgb());
    // The centre of the fourth cell: 3 × 300 + 150 across. Only the 8-bit values are compared,
    // because a QColor can hold finer components than the image stores.
    EXPECT_EQ(sheet.pixelColor(1050, 105).rgb(), pages[3].rgb());
    // The fifth frame has index 4 and takes colour 4 % 4 = 0, the first page's again; its centre
    // lies at 210 + 105 down.
    EXPECT_EQ(sheet.pixelColor(150, 315).rgb(), pages[0].rgb());
    EXPECT_EQ(sheet.pixelColor(450, 315), QColor(Qt::black));
    // The cell's inset stays black.
    EXPECT_EQ(sheet.pixelColor(2, 105), QColor(Qt::black));

    TempDataRoot root;
    const QString path = CaptureAnalysis::writeContactSheet({}, root.path(), QStringLiteral("contact-sheet.png"));
    EXPECT_EQ(QImage(path).size(), QSize(1200, 210));
    EXPECT_EQ(TempDataRoot::mode(path), 0600);
}

TEST(CaptureAnalysis, FramesAreCopiedUnderNumberedNames)
{
    TempDataRoot root;
    const QString source = root.filePath(QStringLiteral("source.png"));
    frameWith({}).save(source, "PNG");
    const QString output = root.filePath(QStringLiteral("out"));
    QDir().mkpath(output);
    EXPECT_TRUE(CaptureAnalysis::copyFrames({}, QStringLiteral("frame"), output).isEmpty());
    // The same source a hundred times passes the two-digit limit: numbers are padded to two
    // places, and the hundredth simply grows to three.
    const QStringList copies = CaptureAnalysis::copyFrames(QStringList(100, source), QStringLiteral("frame"), output);
    ASSERT_EQ(copies.size(), 100);
    EXPECT_EQ(copies.first(), output + QStringLiteral("/frame-01.png"));
    EXPECT_EQ(copies.at(98), output + QStringLiteral("/frame-99.png"));
    EXPECT_EQ(copies.last(), output + QStringLiteral("/frame-100.png"));
    EXPECT_EQ(TempDataRoot::readFile(copies.last()), TempDataRoot::readFile(source));
    // The copy gets private permissions of its own, whatever the source file has.
    EXPECT_EQ(TempDataRoot::mode(copies.first()), 0600);
    // The first failed copy ends the work; copies made so far stay.
    EXPECT_THROW(CaptureAnalysis::copyFrames({source, root.filePath(QStringLiteral("gone.png"))}, QStringLiteral("selected-frame"),
                                             output),
                 CaptureAnalysis::FileError);
    EXPECT_TRUE(QFile::exists(output + QStringLiteral("/selected-frame-01.png")));
}

// Both texts are reduced to upper-case letters and digits before the search, so "PAGE- A  ORDER
// 01" becomes PAGEAORDER01 and matches. A lost digit is not forgiven: "ORDER-1" lacks the zero and
// finds nothing.
TEST(CaptureAnalysis, ContentIDsMatchOnLettersAndDigitsOnly)
{
    const QStringList expected = RegressionDocument::expectedContentIDs(4);
    // Four pages with eight rows each, listed page by page.
    ASSERT_EQ(expected.size(), 32);
    EXPECT_EQ(expected.first(), QStringLiteral("PAGE-A ORDER-01"));
    EXPECT_EQ(expected.last(), QStringLiteral("PAGE-D ORDER-08"));
    const struct {
        QString recognized;
        QSet<QString> found;
    } cases[] = {
        {QStringLiteral("PAGE-A  ORDER-01  USD 10000.00"), {QStringLiteral("PAGE-A ORDER-01")}},
        {QStringLiteral("PAGE- A  ORDER 01"), {QStringLiteral("PAGE-A ORDER-01")}},
        {QStringLiteral("page-b\norder-08."), {QStringLiteral("PAGE-B ORDER-08")}},
        {QStringLiteral("PAGE-A ORDER-1"), {}},
        {QString(), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.recognized.toStdString());
        EXPECT_EQ(CaptureAnalysis::contentIDsIn(c.recognized, expected), c.found);
    }
    EXPECT_EQ(CaptureAnalysis::canonicalContentText(RegressionDocument::rowText(0, 0)), QStringLiteral("PAGEAORDER01USD1000000"));
}

TEST(CaptureAnalysis, RecognitionIsSharedByUpToThreeWorkersAndAFailedFileMapsToNothing)
{
    // Position p goes to worker p % 3, so seven files are split 3, 2 and 2. With fewer than three
    // files there are only as many workers as files, and none is left without work.
    EXPECT_EQ(CaptureAnalysis::workerPositions(7), (QList<QList<int>> {{0, 3, 6}, {1, 4}, {2, 5}}));
    EXPECT_EQ(CaptureAnalysis::workerPositions(2), (QList<QList<int>> {{0}, {1}}));
    EXPECT_TRUE(CaptureAnalysis::workerPositions(0).isEmpty());

    TempDataRoot root;
    CapturedLog log;
    auto recognizer = std::make_shared<SimulatedTextRecognizer>();
    const QString readable = root.filePath(QStringLiteral("a.png"));
    const QString broken = root.filePath(QStringLiteral("b.png"));
    frameWith({}).save(readable, "PNG");
    recognizer->script(readable, std::nullopt,
                       {{QStringLiteral("PAGE-C  ORDER-02  USD 30137.00"), 0.9, QRectF(0, 0, 1, 0.1)},
                        {QStringLiteral("PAGE-C  ORDER-03  USD 30274.00"), 0.9, QRectF(0, 0.2, 1, 0.1)}});
    // The second file fails while the first is readable; the failure must not cost the first file
    // its result.
    recognizer->fail(broken, TextRecognitionError(TextRecognitionError::Kind::imageUnreadable, QStringLiteral("unreadable")));
    const QStringList expected = RegressionDocument::expectedContentIDs(4);
    // An empty list of files gives an empty result without calling the recogniser.
    EXPECT_TRUE(awaitValue(CaptureAnalysis::recognizeContentIDs({}, expected, recognizer, &log.logger())).isEmpty());
    EXPECT_TRUE(recognizer->calls().isEmpty());

    const auto found = awaitValue(CaptureAnalysis::recognizeContentIDs({readable, broken}, expected, recognizer, &log.logger()));
    EXPECT_EQ(found.value(readable), (QSet<QString> {QStringLiteral("PAGE-C ORDER-02"), QStringLiteral("PAGE-C ORDER-03")}));
    // contains() is checked first because value() also returns an empty set for a missing key; the
    // failed file must be present in the map.
    EXPECT_TRUE(found.contains(broken));
    EXPECT_TRUE(found.value(broken).isEmpty());
    // The failure is logged once, with the file's name and not its full path.
    EXPECT_EQ(log.linesWith(QStringLiteral("screenCaptureRegression contentOCRFailed file=b.png message=")).size(), 1);
    // English, fast, within the caps.
    const QList<SimulatedTextRecognizer::Call> calls = recognizer->calls();
    ASSERT_FALSE(calls.isEmpty());
    // value(0) returns a default request if the list is empty, so the comparison fails instead of
    // the test crashing.
    EXPECT_EQ(calls.first().requests.value(0).languages, QStringList {QStringLiteral("en-US")});
    EXPECT_EQ(calls.first().requests.value(0).level, TextRecognitionLevel::fast);
}

} // namespace

namespace {

// The test window's first page as the burst sees it, read by the real recogniser: the
// 17-pixel rows must yield their IDs.
TEST(CaptureAnalysis, RealRecognitionReadsTheRowsOfAPaintedPage)
{
    TempDataRoot root;
    CapturedLog log;
    RegressionDocument document(RegressionDocument::pageColors());
    QImage frame(1000, 720, QImage::Format_RGB32);
    frame.fill(Qt::black);
    {
        // The inner block ends the painter before the frame is saved; an image should not be used
        // while a painter is still active on it.
        QPainter painter(&frame);
        // The document is 2880 high, four pages of 720. Moving it up by 720 puts the second page
        // in the frame.
        painter.translate(0, -720);
        document.paint(painter, QRectF(0, 0, 1000, 2880));
    }
    const QString path = root.filePath(QStringLiteral("page2.png"));
    ASSERT_TRUE(frame.save(path, "PNG"));
    auto recognizer = std::make_shared<TesseractTextRecognizer>();
    const QStringList expected = RegressionDocument::expectedContentIDs(4);
    const auto found = awaitValue(CaptureAnalysis::recognizeContentIDs({path}, expected, recognizer, &log.logger()));
    // The comparison is exact: a missed row fails, and so does an ID from another page.
    QSet<QString> pageB;
    for (int row = 1; row <= 8; ++row)
        pageB.insert(QStringLiteral("PAGE-B ORDER-0%1").arg(row));
    EXPECT_EQ(found.value(path), pageB) << log.lines().join(QLatin1Char('\n')).toStdString();
}

} // namespace
