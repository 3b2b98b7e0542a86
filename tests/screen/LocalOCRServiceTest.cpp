/*
 * Exercises the step that turns a recogniser's raw text lines into an ordered, filtered and
 * size-limited list of blocks. Most of the tests script a simulated recogniser with lines for a
 * given image and region, run LocalOCRService::recognize on it, and compare blocks, ids and
 * fingerprints with exact values. Boxes go in as fractions of the region that was read and come
 * out as fractions of the whole image, so many expected numbers are products of the two. The last
 * test swaps in the Tesseract engine on a rendered picture and then sends the same recogniser
 * through LocalOCRGate.
 */
#include "model/json/StableFingerprint.h"
#include "platform/linux/TesseractTextRecognizer.h"
#include "platform/simulated/SimulatedClock.h"
#include "platform/simulated/screen/SimulatedTextRecognizer.h"
#include "screen/ocr/LocalOCRGate.h"
#include "screen/ocr/LocalOCRService.h"
#include "support/QtPrinters.h"
#include "support/TextImage.h"

#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Serves only as the key under which the simulated recogniser's lines are scripted; no file of
// this name is created.
const QString image = QStringLiteral("shot.png");

// The box is given in fractions of the region being read, with y growing downwards from the top.
// The default confidence of 0.9 is well above the level at which lines are dropped, so a test sets
// it only when confidence matters.
RecognizedTextLine line(const char* text, QRectF box, double confidence = 0.9)
{
    return {QString::fromUtf8(text), confidence, box};
}

QStringList blockTexts(const LocalOCRResult& result)
{
    QStringList texts;
    for (const auto& block : result.blocks)
        texts.append(block.text);
    return texts;
}

LocalOCRService::Options withRegion(std::optional<OCRRegionOfInterest> region)
{
    LocalOCRService::Options options;
    options.regionOfInterest = region;
    return options;
}

} // namespace

TEST(OCRRegionOfInterest, FingerprintsAndChatPanes)
{
    // A missing region has its own word, so it cannot be confused with a region that happens to
    // cover everything. Coordinates are printed with four decimals, which keeps the text the same
    // for equal regions.
    EXPECT_EQ(OCRRegionOfInterest::fingerprint(std::nullopt), QStringLiteral("full"));
    EXPECT_EQ(OCRRegionOfInterest::fingerprint(OCRRegionOfInterest {0.1, 0, 0.8, 0.9}), QStringLiteral("x0.1000-y0.0000-w0.8000-h0.9000"));
    // The vision rectangle counts y from the bottom edge, so the top offset is flipped: 1 - 0.2 -
    // 0.4 = 0.4. The other three values are unchanged.
    EXPECT_EQ((OCRRegionOfInterest {0.1, 0.2, 0.3, 0.4}).visionRect(), QRectF(0.1, 0.4, 0.3, 0.4));

    const auto profile = [](const char* id, LocalAppSurface surface, double minX, double maxX, double composer) {
        LocalAppProfile p;
        p.id = QLatin1String(id);
        p.surface = surface;
        p.contentPaneMinX = minX;
        p.contentPaneMaxX = maxX;
        p.contentPaneTopY = 0.1;
        p.composerMinY = composer;
        return p;
    };
    // The region runs from the top of the image down to the composer, ignoring contentPaneTopY of
    // 0.1. In the first row the pane is 0.35 - 0.3 = 0.05 wide and is widened to 0.1, while the
    // composer at 0.99 is capped to a height of 0.96. In the second row nothing is clamped: 0.9 -
    // 0.2 = 0.7 wide and 0.8 high. A conversation without a composer position, the telegram
    // profile and a document surface get no region.
    const struct {
        const char* name;
        LocalAppProfile profile;
        std::optional<OCRRegionOfInterest> region;
    } cases[] = {
        {"narrow pane, composer at the bottom", profile("wechat", LocalAppSurface::conversation, 0.3, 0.35, 0.99),
            OCRRegionOfInterest {0.3, 0, 0.1, 0.96}},
        {"assistant chat", profile("chatgpt", LocalAppSurface::aiConversation, 0.2, 0.9, 0.8), OCRRegionOfInterest {0.2, 0, 0.7, 0.8}},
        {"no composer", profile("wechat", LocalAppSurface::conversation, 0.3, 1, 0), std::nullopt},
        {"telegram", profile("telegram", LocalAppSurface::conversation, 0.3, 1, 0.8), std::nullopt},
        {"document", profile("word", LocalAppSurface::document, 0, 1, 0.8), std::nullopt},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(OCRRegionOfInterest::forProfile(row.profile), row.region);
    }
}

TEST(LocalOCRService, TallRegionsFromTheTopAreReadTwice)
{
    // A second pass is expected only for a region that starts at the very top, is not too wide and
    // is tall enough. It skips the top 0.075 of the image and keeps the bottom edge, so a height
    // of 0.9 becomes 0.9 - 0.075 = 0.825, and 0.45 becomes 0.375. A start of 0.002 already counts
    // as below the top.
    const struct {
        const char* name;
        std::optional<OCRRegionOfInterest> region;
        QList<std::optional<QRectF>> passes;
    } cases[] = {
        {"whole image", std::nullopt, {std::nullopt}},
        {"tall column from the top", OCRRegionOfInterest {0, 0, 0.6, 0.9}, {QRectF(0, 0, 0.6, 0.9), QRectF(0, 0.075, 0.6, 0.825)}},
        {"below the top", OCRRegionOfInterest {0, 0.002, 0.6, 0.9}, {QRectF(0, 0.002, 0.6, 0.9)}},
        {"too wide", OCRRegionOfInterest {0, 0, 0.9, 0.9}, {QRectF(0, 0, 0.9, 0.9)}},
        {"too short", OCRRegionOfInterest {0, 0, 0.6, 0.3}, {QRectF(0, 0, 0.6, 0.3)}},
        {"short body", OCRRegionOfInterest {0, 0, 0.6, 0.45}, {QRectF(0, 0, 0.6, 0.45), QRectF(0, 0.075, 0.6, 0.375)}},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        SimulatedTextRecognizer recognizer;
        recognizer.script(image, std::nullopt, {});
        LocalOCRService::recognize(recognizer, image, withRegion(row.region));
        // Both passes must travel as two requests of one recogniser call, not as two calls.
        ASSERT_EQ(recognizer.calls().size(), 1);
        const auto requests = recognizer.calls().at(0).requests;
        ASSERT_EQ(requests.size(), row.passes.size());
        for (qsizetype index = 0; index < requests.size(); ++index) {
            // This has to be an ASSERT, because the lines below dereference both optionals. The
            // tolerance absorbs rounding in the subtraction that yields the second pass.
            ASSERT_EQ(requests.at(index).region.has_value(), row.passes.at(index).has_value());
            if (row.passes.at(index)) {
                EXPECT_NEAR(requests.at(index).region->y(), row.passes.at(index)->y(), 1e-9);
                EXPECT_NEAR(requests.at(index).region->height(), row.passes.at(index)->height(), 1e-9);
            }
            EXPECT_EQ(requests.at(index).languages, (QStringList {QStringLiteral("zh-Hans"), QStringLiteral("en-US")}));
            EXPECT_EQ(requests.at(index).minimumTextHeight, 0.005);
            EXPECT_EQ(requests.at(index).level, TextRecognitionLevel::accurate);
        }
    }
}

TEST(LocalOCRService, TheSecondPassReplacesWhatBothPassesSaw)
{
    SimulatedTextRecognizer recognizer;
    const OCRRegionOfInterest region {0, 0, 0.6, 0.9};
    // In image fractions the shared line sits at x 0.06, y 0.45, 0.3 wide, 0.045 high.
    recognizer.script(image, region.rect(),
        {line("群聊标题", {0.1, 0.02, 0.4, 0.04}), line("first reading", {0.1, 0.5, 0.5, 0.05})});
    // The box is divided by 0.825 so that mapping it back gives 0.075 + 0.375 = 0.45, the same
    // place as the first reading at 0.5 * 0.9 = 0.45. The second reading wins although its
    // confidence is 0.7 against 0.9. The title ends at 0.06 * 0.9 = 0.054, above the second pass,
    // so only the first pass can supply it.
    recognizer.script(image, QRectF(0, 0.075, 0.6, 0.825),
        {line("second reading", {0.1, 0.375 / 0.825, 0.5, 0.045 / 0.825}, 0.7)});
    const LocalOCRResult result = LocalOCRService::recognize(recognizer, image, withRegion(region));
    EXPECT_EQ(blockTexts(result), (QStringList {QStringLiteral("群聊标题"), QStringLiteral("second reading")}));
    ASSERT_EQ(result.blocks.size(), 2);
    EXPECT_EQ(result.blocks.at(1).normalizedBounds, QStringLiteral("x=0.0600 y=0.4500 w=0.3000 h=0.0450"));
    // The id joins the block's index with a fingerprint of its text and its position on a grid of
    // 200 steps: 0.06 * 200 = 12 and 0.45 * 200 = 90. Small shifts within a step therefore leave
    // the fingerprint alone.
    EXPECT_EQ(result.blocks.at(1).id, QStringLiteral("ocr:1:") + stableFingerprint(QStringLiteral("second reading|x12|y90")));
    EXPECT_EQ(result.blocks.at(0).normalizedBounds, QStringLiteral("x=0.0600 y=0.0180 w=0.2400 h=0.0360"));
}

TEST(LocalOCRService, BlocksAreCleanedFilteredAndDeduplicated)
{
    SimulatedTextRecognizer recognizer;
    // The second line nearly covers the first, shifted by only 0.02 and 0.01, and is dropped
    // despite its higher confidence of 0.99. The blank line goes too. The last two lines pin the
    // confidence limit: 0.17 is rejected and 0.18 is still accepted.
    recognizer.script(image, std::nullopt,
        {line("  Hello \n  World ", {0.1, 0.2, 0.3, 0.05}, 0.6), line("Hello World again", {0.12, 0.21, 0.3, 0.05}, 0.99),
            line("   ", {0.1, 0.5, 0.3, 0.05}), line("faint", {0.1, 0.6, 0.3, 0.05}, 0.17),
            line("borderline", {0.1, 0.7, 0.3, 0.05}, 0.18)});
    SimulatedClock clock;
    const LocalOCRResult result = LocalOCRService::recognize(recognizer, image, {}, clock);
    EXPECT_EQ(blockTexts(result), (QStringList {QStringLiteral("Hello World"), QStringLiteral("borderline")}));
    ASSERT_EQ(result.blocks.size(), 2);
    // The fingerprint uses the cleaned text in lower case, while the block itself keeps its
    // capitals.
    EXPECT_EQ(result.blocks.at(0).id, QStringLiteral("ocr:0:") + stableFingerprint(QStringLiteral("hello world|x20|y40")));
    EXPECT_EQ(result.blocks.at(0).confidence, 0.6);
    EXPECT_EQ(result.textPreview, QStringLiteral("Hello World\nborderline"));
    EXPECT_DOUBLE_EQ(result.averageConfidence, (0.6 + 0.18) / 2);
    EXPECT_EQ(result.contentFingerprint, stableFingerprint(result.textPreview));
    EXPECT_EQ(result.capturedAt, clock.now());
    EXPECT_EQ(result.recognitionLanguages, (QStringList {QStringLiteral("zh-Hans"), QStringLiteral("en-US")}));
    EXPECT_FALSE(result.sourceFrameID || result.sourceScreenshotFingerprint || result.sourceScreenshotCapturedAt
        || result.sourceROIFingerprint || result.cacheHit);

    SimulatedTextRecognizer empty;
    empty.script(image, std::nullopt, {});
    const LocalOCRResult nothing = LocalOCRService::recognize(empty, image);
    EXPECT_TRUE(nothing.blocks.isEmpty());
    // With no blocks there is nothing to divide by, so the average must be a plain 0.
    EXPECT_EQ(nothing.averageConfidence, 0);
    EXPECT_EQ(nothing.contentFingerprint, QStringLiteral("cbf29ce484222325"));
}

TEST(LocalOCRService, BudgetsBoundTheBlocksAndCharacters)
{
    SimulatedTextRecognizer recognizer;
    QList<RecognizedTextLine> many;
    // Lines are 0.003 high and start 0.004 apart, so no two boxes overlap and only the block limit
    // can shorten the list. The last one ends at 199 * 0.004 + 0.003 = 0.799, still inside the
    // image.
    for (int index = 0; index < 200; ++index)
        many.append({QStringLiteral("line %1").arg(index), 0.9, QRectF(0.1, index * 0.004, 0.5, 0.003)});
    recognizer.script(QStringLiteral("many.png"), std::nullopt, many);
    const LocalOCRResult bounded = LocalOCRService::recognize(recognizer, QStringLiteral("many.png"));
    EXPECT_EQ(bounded.lineCount(), 80);
    EXPECT_EQ(bounded.blocks.last().text, QStringLiteral("line 79"));

    recognizer.script(QStringLiteral("long.png"), std::nullopt,
        {line("一二三四五六七八九十abcdefghijklmno", {0.1, 0.1, 0.8, 0.05}), line("next", {0.1, 0.3, 0.5, 0.05})});
    LocalOCRService::Options small;
    // The first line uses up all ten characters, so it is cut there and the next line is left out
    // entirely. The three dots come on top of the limit. The id is still built from the uncut
    // text, so the limit does not change it.
    small.maximumTextLength = 10;
    const LocalOCRResult cut = LocalOCRService::recognize(recognizer, QStringLiteral("long.png"), small);
    EXPECT_EQ(blockTexts(cut), QStringList {QStringLiteral("一二三四五六七八九十...")});
    EXPECT_EQ(cut.blocks.at(0).id,
        QStringLiteral("ocr:0:") + stableFingerprint(QStringLiteral("一二三四五六七八九十abcdefghijklmno|x20|y20")));
}

TEST(LocalOCRService, ReadingOrderAllowsASmallRowTolerance)
{
    // The recogniser reports the right-hand line first in both rows. At 0.105 against 0.1 the left
    // line is slightly lower but counts as the same row, so x decides; at 0.11 it is a row of its
    // own and comes second.
    const struct {
        const char* name;
        double secondTop;
        QStringList order;
    } cases[] = {
        {"0.005 apart: one row, left to right", 0.105, {QStringLiteral("left"), QStringLiteral("right")}},
        {"0.01 apart: top to bottom", 0.110, {QStringLiteral("right"), QStringLiteral("left")}},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        SimulatedTextRecognizer recognizer;
        recognizer.script(image, std::nullopt,
            {line("right", {0.6, 0.1, 0.2, 0.02}), {QStringLiteral("left"), 0.9, QRectF(0.1, row.secondTop, 0.2, 0.02)}});
        EXPECT_EQ(blockTexts(LocalOCRService::recognize(recognizer, image)), row.order);
    }
}

TEST(LocalOCRService, RecogniserErrorsPassThrough)
{
    SimulatedTextRecognizer recognizer;
    recognizer.fail(image, TextRecognitionError(TextRecognitionError::Kind::engineFailed, QStringLiteral("broken")));
    // A try block is used instead of EXPECT_THROW so that the message can be checked as well as
    // the type.
    try {
        LocalOCRService::recognize(recognizer, image);
        ADD_FAILURE() << "no error";
    } catch (const TextRecognitionError& error) {
        EXPECT_EQ(error.message(), QStringLiteral("broken"));
    }
}

TEST(LocalOCRServiceOnTesseract, ReadsARenderedScreenshotInReadingOrder)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString path = folder.filePath(QStringLiteral("chat.png"));
    // The search label is drawn first but stands at the right of the top row, so the expected
    // preview proves that the blocks were sorted by position and not by drawing order. The engine
    // must be able to read both Chinese and English here.
    ASSERT_TRUE(renderTextImage({900, 300},
        {{QStringLiteral("搜索"), {760, 60}}, {QStringLiteral("张三的群聊"), {30, 60}},
            {QStringLiteral("明天上午十点见"), {30, 150}}, {QStringLiteral("See you at 10"), {30, 240}}})
                    .save(path));
    TesseractTextRecognizer recognizer;
    const LocalOCRResult result = LocalOCRService::recognize(recognizer, path);
    EXPECT_EQ(result.textPreview, QStringLiteral("张三的群聊\n搜索\n明天上午十点见\nSee you at 10"));
    // The pattern accepts only values below 1, with exactly four decimals.
    static const QRegularExpression bounds(QStringLiteral("^x=0\\.\\d{4} y=0\\.\\d{4} w=0\\.\\d{4} h=0\\.\\d{4}$"));
    for (const auto& block : result.blocks) {
        SCOPED_TRACE(block.text.toStdString());
        EXPECT_TRUE(bounds.match(block.normalizedBounds).hasMatch()) << block.normalizedBounds.toStdString();
        EXPECT_TRUE(block.id.startsWith(QStringLiteral("ocr:")));
    }
    EXPECT_GT(result.averageConfidence, 0.5);

    // The callback holds the recogniser by reference, so the recogniser must outlive the gate;
    // declaring it earlier ensures that.
    LocalOCRGate gate([&recognizer](const QString& imagePath, const std::optional<OCRRegionOfInterest>& region) {
        return LocalOCRService::recognize(recognizer, imagePath, withRegion(region));
    });
    const QDateTime now = QDateTime::currentDateTimeUtc();
    EXPECT_THROW(gate.recognize(folder.filePath(QStringLiteral("missing.png")), QStringLiteral("F1"), QStringLiteral("S1"), now,
                     QStringLiteral("test"), std::nullopt),
        TextRecognitionError);
    // A failed run has to release the gate, since a leftover in-flight state would affect later
    // requests such as the one below.
    EXPECT_FALSE(gate.isInFlight());
    const LocalOCRResult fresh = gate.recognize(path, QStringLiteral("F2"), QStringLiteral("S2"), now, QStringLiteral("test"), std::nullopt);
    EXPECT_EQ(fresh.textPreview, result.textPreview);
    EXPECT_EQ(fresh.cacheHit, false);
}
