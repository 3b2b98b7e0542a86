#include "screen/ocr/LocalOCRGate.h"
#include "screen/ocr/LocalOCRMergeValidator.h"
#include "support/QtPrinters.h"

#include <QSemaphore>

#include <gtest/gtest.h>

#include <atomic>
#include <future>

namespace {

const QDateTime recognizedAt(QDate(2025, 3, 7), QTime(6, 5, 9), Qt::UTC);
const QString screenshot = QStringLiteral("0123456789abcdef");

// A handler that counts its runs, answers with one block, and can be held until released
// or made to throw.
struct StubHandler {
    std::atomic<int> runs {0};
    std::atomic<bool> throwNext {false};
    std::atomic<bool> hold {false};
    QSemaphore entered;
    QSemaphore release;

    LocalOCRGate gate()
    {
        return LocalOCRGate([this](const QString& path, const std::optional<OCRRegionOfInterest>&) {
            ++runs;
            entered.release();
            if (hold && !release.tryAcquire(1, 10'000))
                throw std::runtime_error("never released");
            if (throwNext.exchange(false))
                throw std::runtime_error("unreadable image");
            LocalOCRResult result;
            result.capturedAt = recognizedAt;
            result.blocks = {LocalOCRBlock {QStringLiteral("ocr:0:x"), path, 0.9, QStringLiteral("x=0.1000 y=0.1000 w=0.5000 h=0.0500")}};
            result.textPreview = path;
            return result;
        });
    }
};

LocalOCRResult ask(LocalOCRGate& gate, const QString& frame, const QDateTime& at, const QString& profile = QStringLiteral("wechat"),
    std::optional<OCRRegionOfInterest> region = std::nullopt)
{
    return gate.recognize(QStringLiteral("shot.png"), frame, screenshot, at, profile, region);
}

} // namespace

TEST(LocalOCRGate, ResultsAreStampedAndReusedForEightSeconds)
{
    StubHandler stub;
    LocalOCRGate gate = stub.gate();
    const LocalOCRResult first = ask(gate, QStringLiteral("FRAME-1"), recognizedAt);
    EXPECT_EQ(first.cacheHit, false);
    EXPECT_EQ(first.sourceFrameID, QStringLiteral("FRAME-1"));
    EXPECT_EQ(first.sourceScreenshotFingerprint, screenshot);
    EXPECT_EQ(first.sourceScreenshotCapturedAt, recognizedAt);
    EXPECT_EQ(first.sourceROIFingerprint, QStringLiteral("full"));

    const struct {
        const char* name;
        qint64 afterMs;
        bool hit;
    } cases[] = {
        {"3 s later", 3000, true},
        {"exactly 8 s later", 8000, true},
        {"a screenshot before the result", -5000, true},
        {"9 s later", 9000, false},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        const int runsBefore = stub.runs;
        const QDateTime at = recognizedAt.addMSecs(row.afterMs);
        const LocalOCRResult result = ask(gate, QStringLiteral("FRAME-2"), at);
        EXPECT_EQ(result.cacheHit, row.hit);
        EXPECT_EQ(stub.runs - runsBefore, row.hit ? 0 : 1);
        EXPECT_EQ(result.sourceFrameID, QStringLiteral("FRAME-2"));
        EXPECT_EQ(result.sourceScreenshotCapturedAt, at);
        EXPECT_EQ(result.capturedAt, recognizedAt);
        EXPECT_EQ(result.blocks, first.blocks);
    }
}

TEST(LocalOCRGate, AnotherProfileOrRegionIsAMissThatReplacesTheCache)
{
    StubHandler stub;
    LocalOCRGate gate = stub.gate();
    ask(gate, QStringLiteral("F"), recognizedAt);
    ask(gate, QStringLiteral("F"), recognizedAt, QStringLiteral("lark"));
    EXPECT_EQ(stub.runs, 2);
    const OCRRegionOfInterest pane {0.35, 0, 0.65, 0.88};
    const LocalOCRResult regional = ask(gate, QStringLiteral("F"), recognizedAt, QStringLiteral("lark"), pane);
    EXPECT_EQ(stub.runs, 3);
    EXPECT_EQ(regional.sourceROIFingerprint, OCRRegionOfInterest::fingerprint(pane));
    EXPECT_EQ(ask(gate, QStringLiteral("F"), recognizedAt, QStringLiteral("lark"), pane).cacheHit, true);
    // The first key was replaced.
    EXPECT_EQ(ask(gate, QStringLiteral("F"), recognizedAt).cacheHit, false);
    EXPECT_EQ(stub.runs, 4);
}

TEST(LocalOCRGate, ARequestWhileOneRunsIsRefusedAtOnce)
{
    StubHandler stub;
    stub.hold = true;
    LocalOCRGate gate = stub.gate();
    auto running = std::async(std::launch::async, [&] { return ask(gate, QStringLiteral("FIRST"), recognizedAt); });
    ASSERT_TRUE(stub.entered.tryAcquire(1, 10'000));
    EXPECT_TRUE(gate.isInFlight());
    try {
        ask(gate, QStringLiteral("SECOND"), recognizedAt, QStringLiteral("lark"));
        ADD_FAILURE() << "not refused";
    } catch (const LocalOCRGateError& error) {
        EXPECT_EQ(error.kind(), LocalOCRGateError::Kind::busy);
        EXPECT_EQ(error.description(), QStringLiteral("OCR 正在处理上一帧，当前帧已按最新帧策略降级。"));
    }
    // Same key, nothing cached yet: refused too, not queued.
    EXPECT_THROW(ask(gate, QStringLiteral("SECOND"), recognizedAt), LocalOCRGateError);
    stub.release.release();
    ASSERT_EQ(running.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(running.get().sourceFrameID, QStringLiteral("FIRST"));
    EXPECT_FALSE(gate.isInFlight());
    EXPECT_EQ(stub.runs, 1);
    EXPECT_EQ(ask(gate, QStringLiteral("THIRD"), recognizedAt).cacheHit, true);
}

TEST(LocalOCRGate, AFreshHitIsServedWhileAnotherRecognitionRuns)
{
    StubHandler stub;
    LocalOCRGate gate = stub.gate();
    ask(gate, QStringLiteral("F"), recognizedAt);
    stub.hold = true;
    auto running = std::async(std::launch::async, [&] { return ask(gate, QStringLiteral("G"), recognizedAt, QStringLiteral("lark")); });
    ASSERT_TRUE(stub.entered.tryAcquire(2, 10'000));
    EXPECT_EQ(ask(gate, QStringLiteral("H"), recognizedAt.addSecs(2)).cacheHit, true);
    // An expired entry is dropped, and the request is refused.
    EXPECT_THROW(ask(gate, QStringLiteral("H"), recognizedAt.addSecs(9)), LocalOCRGateError);
    stub.release.release();
    ASSERT_EQ(running.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    running.get();
    stub.hold = false;
    const int runsBefore = stub.runs;
    EXPECT_EQ(ask(gate, QStringLiteral("H"), recognizedAt).cacheHit, false);
    EXPECT_EQ(stub.runs, runsBefore + 1);
}

TEST(LocalOCRGate, AThrowingHandlerLeavesTheGateFreeForAFreshRun)
{
    StubHandler stub;
    LocalOCRGate gate = stub.gate();
    ask(gate, QStringLiteral("F"), recognizedAt);
    stub.throwNext = true;
    EXPECT_THROW(ask(gate, QStringLiteral("F"), recognizedAt, QStringLiteral("lark")), std::runtime_error);
    EXPECT_FALSE(gate.isInFlight());
    EXPECT_EQ(ask(gate, QStringLiteral("F"), recognizedAt, QStringLiteral("lark")).cacheHit, false);
    EXPECT_EQ(stub.runs, 3);
}

TEST(LocalOCRMergeValidator, ChecksTheStampsThenTheAge)
{
    StubHandler stub;
    LocalOCRGate gate = stub.gate();
    const LocalOCRResult stamped = ask(gate, QStringLiteral("FRAME"), recognizedAt.addSecs(8));
    const struct {
        const char* name;
        LocalOCRResult result;
        QString frame;
        QString fingerprint;
        qint64 screenshotOffsetMs;
        QString roi;
        bool valid;
        const char* reason;
    } cases[] = {
        {"fresh at exactly the maximum age", stamped, QStringLiteral("FRAME"), screenshot, 8000, QStringLiteral("full"), true, "fresh"},
        {"unstamped", LocalOCRResult {recognizedAt}, QStringLiteral("FRAME"), screenshot, 8000, QStringLiteral("full"), false,
            "source-frame-mismatch"},
        {"another frame", stamped, QStringLiteral("OTHER"), screenshot, 8000, QStringLiteral("full"), false, "source-frame-mismatch"},
        {"another screenshot", stamped, QStringLiteral("FRAME"), QStringLiteral("fedcba9876543210"), 8000, QStringLiteral("full"), false,
            "screenshot-fingerprint-mismatch"},
        {"another region", stamped, QStringLiteral("FRAME"), screenshot, 8000, QStringLiteral("x0.1000-y0.0000-w0.8000-h0.9000"), false,
            "roi-fingerprint-mismatch"},
        {"0.5 s apart", stamped, QStringLiteral("FRAME"), screenshot, 7500, QStringLiteral("full"), true, "fresh"},
        {"0.51 s apart", stamped, QStringLiteral("FRAME"), screenshot, 8510, QStringLiteral("full"), false, "screenshot-time-mismatch"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        const QDateTime at = recognizedAt.addMSecs(row.screenshotOffsetMs);
        const OCRMergeValidation validation = LocalOCRMergeValidator::validate(row.result, row.frame, row.fingerprint, at, row.roi);
        EXPECT_EQ(validation.isValid, row.valid);
        EXPECT_EQ(validation.reason, QLatin1String(row.reason));
        EXPECT_DOUBLE_EQ(validation.ageSeconds, row.screenshotOffsetMs / 1000.0);
    }
    const OCRMergeValidation stale =
        LocalOCRMergeValidator::validate(stamped, QStringLiteral("FRAME"), screenshot, recognizedAt.addSecs(8), QStringLiteral("full"), 7.5);
    EXPECT_EQ(stale, (OCRMergeValidation {false, QStringLiteral("stale-ocr"), 8}));
}
