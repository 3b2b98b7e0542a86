/*
 * Tests text recognition with the real Tesseract engine on a picture drawn for each test, and then
 * the simulated recognizer that answers from scripts. A call takes one image and a list of
 * requests and returns one list of lines per request, in the same order. Regions and boxes are
 * fractions with the origin at the top left, and a box is relative to the region it was read from.
 * Failures arrive as TextRecognitionError, whose kind says what went wrong.
 */
#include "platform/linux/TesseractTextRecognizer.h"
#include "platform/simulated/screen/SimulatedTextRecognizer.h"
#include "support/QtPrinters.h"
#include "support/TextImage.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace {

// Without a region the whole image is read. The minimum height is low enough to keep the fixture's
// text: 0.005 of 300 pixels is 1.5 pixels.
TextRecognitionRequest request(std::optional<QRectF> region = std::nullopt)
{
    TextRecognitionRequest r;
    r.region = region;
    r.languages = {QStringLiteral("zh-Hans"), QStringLiteral("en-US")};
    r.minimumTextHeight = 0.005;
    return r;
}

QStringList texts(const QList<RecognizedTextLine>& lines)
{
    QStringList result;
    for (const auto& line : lines)
        result.append(line.text);
    return result;
}

class TesseractRecognition : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        imagePath = folder.filePath(QStringLiteral("screen.png"));
        // Each position is the left edge and the baseline. The last two texts share the baseline
        // 230 but start at 30 and 760, so they must come back as two lines.
        const QImage image = renderTextImage({900, 300},
            {{QStringLiteral("今天下午三点开会"), {30, 60}}, {QStringLiteral("Hello Orvane 2024"), {30, 140}},
                {QStringLiteral("张三的群聊"), {30, 230}}, {QStringLiteral("搜索"), {760, 230}}});
        ASSERT_TRUE(image.save(imagePath));
    }

    QTemporaryDir folder;
    QString imagePath;
};

} // namespace

TEST(TesseractTextRecognizer, LanguageCodesAndTheirPackages)
{
    // "en" and "en-GB" name the same engine language and give it once; order is kept, an
    // underscore works like a hyphen, and an empty list falls back to English.
    const struct {
        QStringList languages;
        const char* engine;
    } cases[] = {
        {{QStringLiteral("zh-Hans"), QStringLiteral("en-US")}, "chi_sim+eng"},
        {{QStringLiteral("en"), QStringLiteral("en-GB")}, "eng"},
        {{QStringLiteral("zh_TW")}, "chi_tra"},
        {{}, "eng"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.engine);
        EXPECT_EQ(TesseractTextRecognizer::engineLanguages(row.languages), QLatin1String(row.engine));
    }
    // An unsupported language is an error and is not silently dropped.
    EXPECT_THROW(TesseractTextRecognizer::engineLanguages({QStringLiteral("fr-FR")}), TextRecognitionError);
    EXPECT_EQ(TesseractTextRecognizer::packageForLanguage(QStringLiteral("chi_sim")), QStringLiteral("tesseract-ocr-chi-sim"));
}

TEST_F(TesseractRecognition, ReadsChineseAndLatinLinesAndSplitsFarApartTexts)
{
    TesseractTextRecognizer recognizer;
    const auto results = recognizer.recognize(imagePath, {request()});
    ASSERT_EQ(results.size(), 1);
    const auto& lines = results.at(0);
    // Lines are expected from top to bottom, and from left to right where they share a row.
    EXPECT_EQ(texts(lines), (QStringList {QStringLiteral("今天下午三点开会"), QStringLiteral("Hello Orvane 2024"),
                                QStringLiteral("张三的群聊"), QStringLiteral("搜索")}));
    for (const auto& line : lines) {
        SCOPED_TRACE(line.text.toStdString());
        EXPECT_GT(line.confidence, 0.5);
        EXPECT_LE(line.confidence, 1.0);
        EXPECT_TRUE(QRectF(0, 0, 1, 1).contains(line.box));
    }
    ASSERT_EQ(lines.size(), 4);
    // Boxes in image fractions, top-left origin: the Latin line starts near x=30/900 and
    // sits around its baseline at 140/300.
    EXPECT_NEAR(lines.at(1).box.left(), 30.0 / 900, 0.02);
    EXPECT_LT(lines.at(1).box.top(), 140.0 / 300);
    EXPECT_GT(lines.at(1).box.bottom(), 125.0 / 300);
    // The text starts at 760 of 900 pixels, about 0.84.
    EXPECT_GT(lines.at(3).box.left(), 0.8);
}

TEST_F(TesseractRecognition, ARegionIsReadOnItsOwnWithBoxesInItsFractions)
{
    TesseractTextRecognizer recognizer;
    // In pixels this is 0 to 450 across and 95 to 155 down, which takes in the baseline at 140 and
    // leaves out those at 60 and 230.
    const QRectF latinRow(0, 95.0 / 300, 0.5, 60.0 / 300);
    const auto results = recognizer.recognize(imagePath, {request(latinRow), request()});
    ASSERT_EQ(results.size(), 2);
    ASSERT_EQ(texts(results.at(0)), QStringList {QStringLiteral("Hello Orvane 2024")});
    const QRectF box = results.at(0).at(0).box;
    // 30 of the region's 450 pixels is about 0.067. A box left in fractions of the whole image
    // would start near 0.033, just outside the tolerance.
    EXPECT_NEAR(box.left(), 30.0 / 450, 0.03);
    EXPECT_GT(box.height(), 0.2);
    EXPECT_EQ(results.at(1).size(), 4);

    TextRecognitionRequest tiny = request();
    // Half of the image's height is 150 pixels, far more than the drawn lines, so none is left.
    tiny.minimumTextHeight = 0.5;
    EXPECT_TRUE(recognizer.recognize(imagePath, {tiny}).at(0).isEmpty());
}

TEST_F(TesseractRecognition, ThreadsRecogniseAtOnceWithTheirOwnEngines)
{
    // One recognizer is shared by both threads, and their results must be equal.
    TesseractTextRecognizer recognizer;
    auto first = std::async(std::launch::async, [&] { return recognizer.recognize(imagePath, {request()}); });
    auto second = std::async(std::launch::async, [&] { return recognizer.recognize(imagePath, {request()}); });
    ASSERT_EQ(first.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    ASSERT_EQ(second.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_EQ(first.get(), second.get());
}

// Each recognizing thread keeps OpenMP's parallel regions to itself: recognition leaves no
// pool of helper threads behind, and the process was not started a second time to get there.
TEST_F(TesseractRecognition, RecognitionStartsNoOpenMpThreads)
{
    // A limit set from outside would keep the thread count low whatever the recognizer did.
    EXPECT_TRUE(qEnvironmentVariableIsEmpty("OMP_THREAD_LIMIT"));
    // Linux lists one directory here for each thread of the process, the calling one included.
    const auto threads = [] { return QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size(); };
    TesseractTextRecognizer recognizer;
    const qsizetype before = threads();
    // Counted while the reader still runs: OpenMP's helpers end with the thread that made them.
    qsizetype during = 0;
    std::thread reader([&] {
        EXPECT_FALSE(recognizer.recognize(imagePath, {request()}).at(0).isEmpty());
        during = threads();
    });
    reader.join();
    // The one extra thread is the reader itself. Its count is read after join(), so the two
    // threads do not race for it.
    EXPECT_EQ(during, before + 1);
}

TEST_F(TesseractRecognition, FailuresSayWhatIsMissing)
{
    TesseractTextRecognizer recognizer;
    try {
        recognizer.recognize(folder.filePath(QStringLiteral("missing.png")), {request()});
        ADD_FAILURE() << "no error for a missing image";
    } catch (const TextRecognitionError& error) {
        EXPECT_EQ(error.kind(), TextRecognitionError::Kind::imageUnreadable);
    }

    QTemporaryDir emptyData;
    // The image is readable this time, so the empty data folder is what fails.
    TesseractTextRecognizer withoutData(emptyData.path());
    try {
        withoutData.recognize(imagePath, {request()});
        ADD_FAILURE() << "no error without language data";
    } catch (const TextRecognitionError& error) {
        EXPECT_EQ(error.kind(), TextRecognitionError::Kind::languageDataMissing);
        // The message names the package to install, with a hyphen where the engine's language code
        // has an underscore.
        EXPECT_TRUE(error.message().contains(QStringLiteral("tesseract-ocr-chi-sim"))) << error.what();
    }
}

TEST(SimulatedTextRecognizer, AnswersScriptsPerImageAndRegion)
{
    SimulatedTextRecognizer recognizer;
    const RecognizedTextLine whole {QStringLiteral("全图"), 0.9, {0.1, 0.1, 0.5, 0.1}};
    const RecognizedTextLine part {QStringLiteral("region"), 0.8, {0, 0, 1, 0.2}};
    recognizer.script(QStringLiteral("a.png"), std::nullopt, {whole});
    recognizer.script(QStringLiteral("a.png"), QRectF(0, 0.075, 0.6, 0.825), {part});
    recognizer.fail(QStringLiteral("bad.png"), TextRecognitionError(TextRecognitionError::Kind::engineFailed, QStringLiteral("x")));

    // The second region's height is computed and may differ from the scripted 0.825 in its last
    // bits, so the match must allow for rounding. The third region has no script and gives an
    // empty list.
    const auto results = recognizer.recognize(QStringLiteral("a.png"),
        {request(), request(QRectF(0, 0.075, 0.6, 0.9 - 0.075)), request(QRectF(0, 0, 0.5, 0.5))});
    EXPECT_EQ(results, (QList<QList<RecognizedTextLine>> {{whole}, {part}, {}}));
    EXPECT_THROW(recognizer.recognize(QStringLiteral("bad.png"), {request()}), TextRecognitionError);
    EXPECT_THROW(recognizer.recognize(QStringLiteral("/nonexistent/none.png"), {request()}), TextRecognitionError);
    // One entry per recognize() call, the two that threw included; the first holds its three
    // requests together.
    EXPECT_EQ(recognizer.calls().size(), 3);
    EXPECT_EQ(recognizer.calls().at(0).requests.size(), 3);
}
