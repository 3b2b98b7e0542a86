/*
 * Checks the decision rules of ScreenCaptureService and the frame sampler with literal values,
 * without capturing anything. The helpers build windows, displays and small test frames, and most
 * tests run a table of named cases through one static function. Many cases sit in pairs on either
 * side of a limit, so a threshold or tie rule that shifts by one step fails a case that names it.
 */
#include "screen/ScreenCaptureService.h"
#include "screen/ScreenshotFrameSampler.h"

#include "support/QtPrinters.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

namespace {

// The defaults, layer 0 and on screen, make a window that qualifies, so a case spells out only
// what it varies.
ShareableWindow window(quint32 id, qint64 pid, QRectF frame, int layer = 0, bool onScreen = true)
{
    return {.windowID = id, .ownerProcessID = pid, .layer = layer, .onScreen = onScreen, .frame = frame};
}

// The pixel size is the frame times the density: 1440x900 at density 2 gives 2880x1800.
ShareableDisplay display(quint32 id, QRectF frame, double density = 1)
{
    return {.displayID = id, .frame = frame, .pixelSize = (frame.size() * density).toSize()};
}

// In a grey frame the three channels are equal, and the blank test's weights 54 + 183 + 19 add up
// to 256. The weighted sum is thus 256 times luma: 17 gives 4352, 18 gives exactly 4608.
QImage uniform(int luma)
{
    QImage image(48, 48, QImage::Format_RGB32);
    image.fill(QColor(luma, luma, luma));
    return image;
}

// A black 48x48 frame with `lit` white pixels.
QImage darkWithLitPixels(int lit)
{
    QImage image = uniform(0);
    // Neither 5 nor 7 shares a factor with 48, so the first 48 positions are all different and the
    // frame has exactly the requested number of lit pixels. Beyond 48 they would repeat.
    for (int i = 0; i < lit; ++i)
        image.setPixel(i * 5 % 48, i * 7 % 48, qRgb(255, 255, 255));
    return image;
}

} // namespace

TEST(ScreenCaptureRules, TargetWindowTakesTheLargestQualifyingWindowOfTheProcess)
{
    const qint64 pid = 42;
    const struct {
        const char* name;
        QList<ShareableWindow> windows;
        // Empty means that no window may be chosen. Both sides must reach 80, so a large area does
        // not make up for a side of 79. In the tie, both areas are 20000 and the list order
        // decides.
        std::optional<quint32> expected;
    } cases[] = {
        {"80x80 qualifies", {window(1, pid, {0, 0, 80, 80})}, 1},
        {"79 wide is too small", {window(1, pid, {0, 0, 79, 400})}, std::nullopt},
        {"79 high is too small", {window(1, pid, {0, 0, 400, 79})}, std::nullopt},
        {"off screen", {window(1, pid, {0, 0, 400, 400}, 0, false)}, std::nullopt},
        {"another layer", {window(1, pid, {0, 0, 400, 400}, 1)}, std::nullopt},
        {"another process", {window(1, 7, {0, 0, 400, 400})}, std::nullopt},
        {"largest wins", {window(1, pid, {0, 0, 100, 100}), window(2, pid, {0, 0, 300, 300})}, 2},
        {"equal areas: the first", {window(1, pid, {0, 0, 200, 100}), window(2, pid, {0, 0, 100, 200})}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto chosen = ScreenCaptureService::targetWindow(pid, c.windows);
        EXPECT_EQ(chosen ? std::optional(chosen->windowID) : std::nullopt, c.expected);
    }
    // Without a process there is no target, even though this window would qualify.
    EXPECT_FALSE(ScreenCaptureService::targetWindow(std::nullopt, {window(1, pid, {0, 0, 400, 400})}));
}

TEST(ScreenCaptureRules, TargetDisplayByOverlapOrPointer)
{
    // The displays meet at x = 1000. A window from 900 to 1200 has 100 points on the first and 200
    // on the second; one from 900 to 1100 has 100 on each, and the first wins.
    const QList<ShareableDisplay> displays{display(1, {0, 0, 1000, 800}), display(2, {1000, 0, 1000, 800})};
    const struct {
        const char* name;
        std::optional<ShareableWindow> window;
        std::optional<QPointF> pointer;
        quint32 expected;
    } cases[] = {
        {"larger overlap", window(9, 1, {900, 0, 300, 300}), std::nullopt, 2},
        {"equal overlap: first", window(9, 1, {900, 0, 200, 300}), std::nullopt, 1},
        {"no overlap: first", window(9, 1, {5000, 5000, 200, 300}), std::nullopt, 1},
        {"pointer on the second", std::nullopt, QPointF(1500, 10), 2},
        {"pointer outside all: first", std::nullopt, QPointF(-50, 10), 1},
        {"no pointer: first", std::nullopt, std::nullopt, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto chosen = ScreenCaptureService::targetDisplay(c.window, displays, c.pointer);
        ASSERT_TRUE(chosen);
        EXPECT_EQ(chosen->displayID, c.expected);
    }
    // An empty display list is the one input here that yields no display; otherwise the first
    // serves as fallback.
    EXPECT_FALSE(ScreenCaptureService::targetDisplay(std::nullopt, {}, QPointF(0, 0)));
}

TEST(ScreenCaptureRules, WindowOutputSizeFollowsTheDisplayDensity)
{
    // The size is the window times the display's density, rounded and at least 1 pixel each way:
    // 1000.5 x 2 = 2001 and 700.2 x 2 = 1400.4, so 1400, while 0.2 x 2 = 0.4 is raised to 1. In
    // the last case the width 0.5 counts as 1, so the density is 3 / 1 = 3.
    const struct {
        QRectF window;
        ShareableDisplay display;
        QSize expected;
    } cases[] = {
        {{0, 0, 1000.5, 700.2}, display(1, {0, 0, 1440, 900}, 2), QSize(2001, 1400)},
        {{0, 0, 0.2, 0.4}, display(1, {0, 0, 1440, 900}, 2), QSize(1, 1)},
        // A display whose pixels are fewer than its points counts as density 1.
        {{0, 0, 300, 200}, {.displayID = 1, .frame = {0, 0, 1440, 900}, .pixelSize = QSize(720, 450)}, QSize(300, 200)},
        // A frame narrower than one point counts as one point wide.
        {{0, 0, 10, 10}, {.displayID = 1, .frame = {0, 0, 0.5, 1}, .pixelSize = QSize(3, 3)}, QSize(30, 30)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected.width());
        EXPECT_EQ(ScreenCaptureService::windowOutputSize(c.window, c.display), c.expected);
    }
}

TEST(ScreenCaptureRules, BlankFrameTest)
{
    QImage spread = darkWithLitPixels(9);
    // Nine lit pixels of luma 20 over a black floor: spread 20, still blank.
    QImage narrow = uniform(0);
    // Each of these pixels has the sum 20 x 256 = 5120 and so counts as lit. The frame is blank
    // because nine are too few and the spread is small; a tenth lit pixel or a wide spread would
    // each be enough to keep it.
    for (int i = 0; i < 9; ++i)
        narrow.setPixel(i, 0, qRgb(20, 20, 20));
    QImage sum4607(48, 48, QImage::Format_RGB32);
    QImage sum4608(48, 48, QImage::Format_RGB32);
    // 54 r + 183 g + 19 b: a pixel is lit from the sum 4608 on.
    sum4607.fill(qRgb(1, 20, 47));
    // 183 x 23 + 19 x 21 = 4209 + 399 = 4608, while the fill above gives 54 + 3660 + 893 = 4607.
    sum4608.fill(qRgb(0, 23, 21));
    const struct {
        const char* name;
        QImage image;
        bool blank;
    } cases[] = {
        {"black", uniform(0), true},
        {"uniform luma 17", uniform(17), true},
        {"uniform luma 18", uniform(18), false},
        {"white", uniform(255), false},
        {"mid grey", uniform(128), false},
        {"10 lit pixels", darkWithLitPixels(10), false},
        {"9 lit pixels with a wide spread", spread, false},
        {"9 dim pixels with a narrow spread", narrow, true},
        {"every pixel at the sum 4607", sum4607, true},
        {"every pixel at the sum 4608", sum4608, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ScreenCaptureService::isBlankCapture(c.image), c.blank);
    }
}

TEST(ScreenCaptureRules, FileNamesCarryTimeAndRandomPart)
{
    // Both names use this one time, so only the random part can keep them apart.
    const QDateTime now = QDateTime::currentDateTime();
    const QString first = ScreenCaptureService::uniqueCaptureFilePath(QStringLiteral("screenshot"), QStringLiteral("/f"), now);
    const QString second = ScreenCaptureService::uniqueCaptureFilePath(QStringLiteral("screenshot"), QStringLiteral("/f"), now);
    const QRegularExpression pattern(QStringLiteral("^/f/screenshot-\\d{8}-\\d{6}\\.\\d{3}-[0-9A-F]{8}\\.png$"));
    EXPECT_TRUE(pattern.match(first).hasMatch()) << first.toStdString();
    EXPECT_TRUE(first.contains(now.toString(QStringLiteral("yyyyMMdd-HHmmss.zzz"))));
    EXPECT_NE(first, second);
}

TEST(ScreenshotFrameSampler, EvenlySpacedPositions)
{
    // Position i is i x (count - 1) / (limit - 1), rounded with halves going up, so the first and
    // last items are kept. For 4 items and limit 3 the step is 1.5: 0, 1.5 and 3 become 0, 2, 3. A
    // limit of zero or less keeps everything, and a limit of 1 keeps the first item, if there is
    // one.
    const struct {
        qsizetype count;
        qsizetype limit;
        QList<qsizetype> expected;
    } cases[] = {
        {50, 20, {0, 3, 5, 8, 10, 13, 15, 18, 21, 23, 26, 28, 31, 34, 36, 39, 41, 44, 46, 49}},
        {21, 20, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20}},
        {4, 3, {0, 2, 3}},
        {5, 0, {0, 1, 2, 3, 4}},
        {5, -3, {0, 1, 2, 3, 4}},
        {5, 1, {0}},
        {5, 2, {0, 4}},
        {20, 20, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19}},
        {0, 20, {}},
        {0, 1, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.count << "/" << c.limit);
        // Each number equals its own position, so a sampled value shows directly which position
        // was taken. The paths name no real files, as only the position counts.
        QList<int> numbers;
        QStringList paths;
        for (qsizetype i = 0; i < c.count; ++i) {
            numbers.append(int(i));
            paths.append(QStringLiteral("/missing/%1.png").arg(i));
        }
        QList<int> expectedNumbers;
        QStringList expectedPaths;
        for (const qsizetype position : c.expected) {
            expectedNumbers.append(int(position));
            expectedPaths.append(paths.at(position));
        }
        EXPECT_EQ(ScreenshotFrameSampler::sample(numbers, c.limit), expectedNumbers);
        EXPECT_EQ(ScreenshotFrameSampler::sample(paths, c.limit), expectedPaths);
    }
}
