#include "insertion/DictionaryDraftCapture.h"
#include "support/QtPrinters.h"

#include <gtest/gtest.h>

namespace {

using R = DictionaryDraftCapture::ReadResult;

const QDateTime start(QDate(2025, 3, 7), QTime(6, 5, 9), Qt::UTC);

QDateTime at(double seconds)
{
    return start.addMSecs(qint64(seconds * 1000));
}

struct Read {
    const char* value;
    R result;
    const char* rejection = nullptr;
};

} // namespace

TEST(DictionaryDraftCapture, PredictionsAreKeptOnlyWhenTheyHoldThePastedText)
{
    const struct {
        const char* name;
        std::optional<QString> value;
        std::optional<AccessibleTextRange> range;
        bool kept;
    } cases[] = {
        {"matching", QStringLiteral("你好世界"), AccessibleTextRange {2, 2}, true},
        {"other text at the range", QStringLiteral("你好世界"), AccessibleTextRange {0, 2}, false},
        {"range past the end", QStringLiteral("你好世界"), AccessibleTextRange {3, 2}, false},
        {"negative location", QStringLiteral("你好世界"), AccessibleTextRange {-1, 2}, false},
        {"no range", QStringLiteral("你好世界"), std::nullopt, false},
        {"no value", std::nullopt, AccessibleTextRange {2, 2}, false},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        const DictionaryDraftCapture capture(QStringLiteral("世界"), row.value, row.range);
        EXPECT_EQ(capture.baselineValue().has_value(), row.kept);
        EXPECT_EQ(capture.insertedRange.has_value(), row.kept);
        EXPECT_TRUE(capture.diagnosticSummary(QString()).startsWith(
            row.kept ? QStringLiteral("baselineSource=predicted") : QStringLiteral("baselineSource=missing")));
    }
}

TEST(DictionaryDraftCapture, ReadingsInTurn)
{
    const struct {
        const char* name;
        const char* inserted;
        QList<Read> reads;
    } cases[] = {
        {"a prediction never anchors by itself", "配置", {{"前配置后", R::baselineCaptured}, {"前配制后", R::modified}}},
        {"twice in the first reading", "好", {{"好好", R::unrelated, "ambiguousOriginal"}, {"好吗", R::baselineCaptured}}},
        {"empty pasted text", "", {{"", R::unrelated, "emptyValue"}, {"abc", R::unrelated, "originalMissing"}}},
        {"missing", "配置", {{"别的", R::unrelated, "originalMissing"}}},
        {"typing before the region", "配置", {{"说配置了", R::baselineCaptured}, {"说配制了", R::modified},
                                                 {"我说配制了", R::unrelated, "anchorMismatch"}, {"说配制了", R::unchanged}}},
        {"white space", "配置", {{"说配置了", R::baselineCaptured}, {" \n ", R::cleared}, {"说  了", R::cleared}}},
        {"same edit twice", "gpt", {{"use gpt now", R::baselineCaptured}, {"use GPT now", R::modified}, {"use GPT now", R::unchanged}}},
        {"undo", "gpt", {{"use gpt now", R::baselineCaptured}, {"use GPT now", R::modified}, {"use gpt now", R::unchanged}}},
        {"typing at an empty suffix joins the region", "配置", {{"说配置", R::baselineCaptured}, {"说配置文件", R::modified}}},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        DictionaryDraftCapture capture(QString::fromUtf8(row.inserted), QStringLiteral("X") + QString::fromUtf8(row.inserted),
            AccessibleTextRange {1, QString::fromUtf8(row.inserted).size()});
        double seconds = 0;
        for (const Read& read : row.reads) {
            SCOPED_TRACE(read.value);
            EXPECT_EQ(capture.observe(QString::fromUtf8(read.value), at(seconds += 0.5)), read.result);
            EXPECT_EQ(capture.rejectionReason, read.rejection ? std::optional<QString>(QLatin1String(read.rejection)) : std::nullopt);
        }
    }
}

TEST(DictionaryDraftCapture, PendingEditsFollowTheRegionInUtf16Units)
{
    DictionaryDraftCapture capture(QStringLiteral("好😀"));
    ASSERT_EQ(capture.observe(QStringLiteral("😀前好😀后"), at(0)), R::baselineCaptured);
    EXPECT_EQ(capture.insertedRange, (AccessibleTextRange {3, 3}));
    EXPECT_EQ(capture.observe(QStringLiteral("😀前好🎉后"), at(1)), R::modified);
    EXPECT_EQ(capture.pendingSegment, QStringLiteral("好🎉"));
    EXPECT_EQ(capture.pendingValue(), QStringLiteral("😀前好🎉后"));
    EXPECT_EQ(capture.lastChangedAt, at(1));
    EXPECT_EQ(capture.diagnosticSummary(QStringLiteral("😀前好🎉后")),
        QStringLiteral("baselineSource=observed rejection=none originalUTF16=3 valueUTF16=7 baselineUTF16=7 range=3,3 "
                       "containsOriginal=false prefixMatch=true suffixMatch=true"));
    EXPECT_EQ(capture.observe(QStringLiteral("😀前好😀后"), at(2)), R::unchanged);
    EXPECT_FALSE(capture.pendingValue());
    EXPECT_FALSE(capture.pendingSegment);
    EXPECT_FALSE(capture.lastChangedAt);
}

TEST(DictionaryDraftCapture, AnEditIsReadyAfterFourStillSecondsAndOnlyOnce)
{
    DictionaryDraftCapture capture(QStringLiteral("gpt"));
    EXPECT_FALSE(capture.readyForReview(at(0), true));
    capture.observe(QStringLiteral("use gpt"), at(0));
    capture.observe(QStringLiteral("use GPT"), at(1));
    // The same edit seen again keeps its first time.
    capture.observe(QStringLiteral("use GPT"), at(4));
    EXPECT_FALSE(capture.readyForReview(at(4.999), false));
    EXPECT_TRUE(capture.readyForReview(at(5), false));
    EXPECT_TRUE(capture.readyForReview(at(1), true));

    capture.markReviewed();
    EXPECT_EQ(capture.reviewedValue, QStringLiteral("use GPT"));
    EXPECT_FALSE(capture.readyForReview(at(20), false));
    EXPECT_FALSE(capture.readyForReview(at(20), true));

    capture.observe(QStringLiteral("use GPT-5"), at(21));
    EXPECT_TRUE(capture.readyForReview(at(21), true));
    EXPECT_FALSE(capture.readyForReview(at(24), false));
    EXPECT_TRUE(capture.readyForReview(at(25), false));
}

TEST(DictionaryDraftCapture, ReadResultNames)
{
    for (R result : {R::baselineCaptured, R::unchanged, R::modified, R::cleared, R::unrelated})
        EXPECT_EQ(readResultFromString(toString(result)), result);
    EXPECT_FALSE(readResultFromString(QStringLiteral("Modified")));
    EXPECT_EQ(toString(R::baselineCaptured), QStringLiteral("baselineCaptured"));
}
