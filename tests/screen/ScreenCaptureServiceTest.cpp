/*
 * Drives ScreenCaptureService against a simulated platform and compares the returned screenshot,
 * the file on disk, the log lines and the error kind with what was scripted. A test sets up the
 * screen, permission, tool or selector first, then calls the service and waits for its task. The
 * visible-context tests cover the choice of target, the fallback to the screenshot tool and denied
 * permission; the next ones cover a named window and direct filing. The last two prepare filed
 * grabs as request JPEGs and count decoded files, to show when the stored PNG has to be read back.
 */
#include "ImageFixtures.h"
#include "ScreenCaptureTestSupport.h"

#include "llm/LogCapture.h"
#include "screen/images/MultimodalImagePreprocessor.h"
#include "screen/images/PngEncoder.h"
#include "screen/ScreenCaptureError.h"
#include "support/AwaitTask.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QImageReader>

namespace {

using Kind = ScreenCaptureError::Kind;

// Encodes with Qt's own PNG writer rather than PngEncoder, so the bytes handed to the simulated
// tool do not depend on the encoder the service files its grabs with.
QByteArray pngBytes(const QImage& image)
{
    QByteArray bytes;
    // The buffer writes straight into bytes, which is declared first and so outlives it.
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// The file is private and named by its bytes' fingerprint.
void expectFiledPrivately(const CapturedScreenshot& shot)
{
    EXPECT_EQ(TempDataRoot::mode(shot.filePath), 0600);
    EXPECT_EQ(TempDataRoot::mode(QFileInfo(shot.filePath).path()), 0700);
    // The fingerprint is computed again from the bytes on disk, so a value taken from anything
    // other than the stored file would not match.
    EXPECT_EQ(shot.contentFingerprint, MultimodalImagePreprocessor::stableFingerprint(TempDataRoot::readFile(shot.filePath)));
    EXPECT_EQ(shot.frameID.size(), 36);
    // Upper-casing leaves digits and hyphens alone, so this fails only when the ID holds a
    // lowercase letter.
    EXPECT_EQ(shot.frameID, shot.frameID.toUpper());
}

} // namespace

TEST(ScreenCaptureVisibleContext, DisplayUnderThePointerOrThePreferredWindow)
{
    SimulatedCapture capture;
    const ShareableDisplay left{.displayID = 1, .frame = QRectF(0, 0, 400, 300), .pixelSize = QSize(800, 600)};
    const ShareableDisplay right{.displayID = 2, .frame = QRectF(400, 0, 400, 300), .pixelSize = QSize(800, 600)};
    // The display packs 800 pixels into 400 points, a density of 2. The window's 100.5 x 90.2
    // points therefore become 201 x 180.4 pixels, expected as 201 x 180. Fractional sizes make the
    // rounding visible.
    const ShareableWindow window{.windowID = 77, .ownerProcessID = 42, .layer = 0, .onScreen = true,
                                 .frame = QRectF(410, 10, 100.5, 90.2)};
    capture.screen->setContent({.windows = {window}, .displays = {left, right}});
    // Pictures are keyed by display or window ID alike. The two differ in size, so the size of the
    // result already tells which one was grabbed.
    capture.screen->setPicture(2, testPattern(800, 600));
    capture.screen->setPicture(77, testPattern(201, 180));
    // The point lies on the right display, which spans x 400 to 800, and also inside the window,
    // which spans x 410 to 510.5 and y 10 to 100.2. Without a pid the display must still win over
    // the window under the pointer.
    capture.screen->setPointer(QPointF(500, 100));

    const struct {
        const char* name;
        std::optional<qint64> pid;
        QSize size;
        QRectF frame;
        QString pidText;
    } cases[] = {
        {"no pid: the display under the pointer", std::nullopt, QSize(800, 600), right.frame, QStringLiteral("nil")},
        {"its window at the display's density", 42, QSize(201, 180), window.frame, QStringLiteral("42")},
        {"a pid without windows: the display", 9, QSize(800, 600), right.frame, QStringLiteral("9")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A log for each case keeps the count of one line below tied to a single capture, although
        // all cases share the same service and folder.
        LogCapture log;
        const CapturedScreenshot shot = awaitValue(capture.service.captureVisibleContext(c.pid, capture.folder()));
        EXPECT_EQ(shot.image.size(), c.size);
        EXPECT_EQ(shot.capturedFrame, c.frame);
        EXPECT_TRUE(QFileInfo(shot.filePath).fileName().startsWith(QStringLiteral("screenshot-")));
        // A PNG may load in another pixel format, and QImage's equality takes the format into
        // account, so the file is converted before the comparison.
        EXPECT_EQ(QImage(shot.filePath).convertToFormat(QImage::Format_RGB32), shot.image);
        expectFiledPrivately(shot);
        const QStringList lines = log.linesStartingWith(QStringLiteral("screenCapture "));
        // This must be an assertion that stops the test, because the next checks index the first
        // line.
        ASSERT_EQ(lines.size(), 1);
        EXPECT_TRUE(lines[0].startsWith(QStringLiteral("screenCapture completed provider=ScreenCaptureKit pid=") + c.pidText
                                        + QStringLiteral(" elapsedMs=")));
        // The elapsed time varies between runs, so the line is matched by its start and its end
        // only. The log carries the first 8 characters of the frame ID and the first 12 of the
        // fingerprint.
        EXPECT_TRUE(lines[0].endsWith(QStringLiteral(" file=%1 frame=%2 fingerprint=%3")
                                          .arg(QFileInfo(shot.filePath).fileName(), shot.frameID.left(8),
                                               shot.contentFingerprint.left(12))));
    }
}

// In each case the primary grab yields nothing usable, so the tool has to run exactly once. Only
// the first two cases give it a zero status and a readable, non-blank file, and only they succeed.
TEST(ScreenCaptureVisibleContext, FallsBackToTheToolAndReportsThePrimaryError)
{
    // Kept as bytes because the success branch expects the filed screenshot to equal the tool's
    // output byte for byte, not a re-encoded copy.
    const QByteArray toolPng = pngBytes(testPattern(64, 48));
    const struct {
        const char* name;
        bool grabFails; // else the grab is blank
        // None means the tool leaves no file. The failing-tool case does supply a good picture
        // together with status 1, so the status alone must be enough to reject it.
        std::optional<QByteArray> toolFile;
        int toolStatus;
        bool toolHangs;
        std::optional<Kind> expectedError; // none: success through the tool
    } cases[] = {
        {"blank grab, good tool", false, toolPng, 0, false, std::nullopt},
        {"failed grab, good tool", true, toolPng, 0, false, std::nullopt},
        {"blank grab, failing tool", false, toolPng, 1, false, Kind::blankFrame},
        {"blank grab, blank tool picture", false, pngBytes(blackPicture(64, 48)), 0, false, Kind::blankFrame},
        {"blank grab, tool without a file", false, std::nullopt, 0, false, Kind::blankFrame},
        {"blank grab, unreadable tool file", false, QByteArray("not a png"), 0, false, Kind::blankFrame},
        {"blank grab, hanging tool", false, std::nullopt, 0, true, Kind::blankFrame},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SimulatedCapture capture;
        // A short deadline lets the hanging case finish quickly. The same value is checked below
        // to show that the service passes its setting on to the tool.
        capture.service.setToolDeadline(std::chrono::milliseconds(250));
        if (c.grabFails)
            capture.screen->setGrabFailure(QStringLiteral("grab broke"));
        capture.tool->setOutcome(c.toolFile, c.toolStatus);
        capture.tool->setHangs(c.toolHangs);
        LogCapture log;
        const TaskOutcome<CapturedScreenshot> outcome =
            awaitTask(capture.service.captureVisibleContext(std::nullopt, capture.folder()));
        const QStringList lines = log.linesStartingWith(QStringLiteral("screenCapture "));
        EXPECT_EQ(capture.tool->runs(), 1);
        EXPECT_EQ(capture.tool->lastDeadline(), std::chrono::milliseconds(250));
        // The expected text of the primary error, which appears in the fallback line and, if the
        // tool fails too, again in the final failure line.
        const QString primary = c.grabFails ? QStringLiteral("grab broke")
                                            : ScreenCaptureError(Kind::blankFrame).errorDescription();
        EXPECT_TRUE(lines.contains(QStringLiteral("screenCapture fallback provider=ScreenCaptureKit pid=nil error=") + primary))
            << lines.join('\n').toStdString();
        if (!c.expectedError) {
            ASSERT_FALSE(outcome.failed());
            EXPECT_EQ(TempDataRoot::readFile(outcome.value->filePath), toolPng);
            EXPECT_EQ(outcome.value->image.size(), QSize(64, 48));
            // The frame is the 1920 x 1080 display area although the tool's picture is only 64 x
            // 48, so it is not derived from the picture's size.
            EXPECT_EQ(outcome.value->capturedFrame, QRectF(0, 0, 1920, 1080));
            expectFiledPrivately(*outcome.value);
            EXPECT_TRUE(lines.last().startsWith(QStringLiteral("screenCapture completed provider=screencaptureFallback elapsedMs=")));
            EXPECT_EQ(capture.files().size(), 1);
            continue;
        }
        ASSERT_TRUE(outcome.failed());
        // The caller receives the primary error, blankFrame here, while the tool's own
        // captureFailed shows up only in the log line checked next.
        EXPECT_EQ(errorKind(outcome.error), c.expectedError);
        EXPECT_TRUE(lines.contains(QStringLiteral("screenCapture failed providers=ScreenCaptureKit,screencapture primaryError=")
                                   + primary + QStringLiteral(" fallbackError=")
                                   + ScreenCaptureError(Kind::captureFailed).errorDescription()));
        // Some of these cases have the tool write a file before the capture is refused, so an
        // empty folder shows that rejected output is removed.
        EXPECT_TRUE(capture.files().isEmpty()) << capture.files().join(',').toStdString();
    }
}

// Each desktop names what it lacks: an X display, or a Wayland desktop's Screenshot portal.
TEST(ScreenCaptureVisibleContext, DeniedPermissionAsksAndWritesNothing)
{
    using Missing = ScreenCapturePermission::Missing;
    for (const auto& [missing, kind] : {std::pair {Missing::display, Kind::noDisplay},
                                        std::pair {Missing::screenshotService, Kind::screenshotServiceMissing}}) {
        SCOPED_TRACE(int(missing));
        SimulatedCapture capture;
        capture.permission->setGranted(false);
        capture.permission->setMissing(missing);
        LogCapture log;
        // The second attempt shows that a refusal is not remembered: each visible-context capture
        // asks again, and the stream start below raises the count to 3.
        for (int attempt = 1; attempt <= 2; ++attempt) {
            const auto outcome = awaitTask(capture.service.captureVisibleContext(42, capture.folder()));
            EXPECT_EQ(errorKind(outcome.error), kind);
            EXPECT_EQ(capture.permission->requests(), attempt);
        }
        const auto stream = awaitTask(capture.service.startContinuousCapture(42));
        EXPECT_EQ(errorKind(stream.error), kind);
        EXPECT_EQ(capture.permission->requests(), 3);
        // The window capture refuses without asking.
        const auto window = awaitTask(capture.service.captureWindow(1, 42, capture.folder()));
        EXPECT_EQ(errorKind(window.error), kind);
        EXPECT_EQ(capture.permission->requests(), 3);
        EXPECT_EQ(capture.service.missingSentence(), ScreenCaptureError(kind).errorDescription());
        // The folder itself must be absent, which shows that permission is checked before any
        // storage is prepared. The tool is not tried either, since a refusal is not a failed grab.
        EXPECT_FALSE(QFileInfo::exists(capture.folder()));
        EXPECT_EQ(capture.tool->runs(), 0);
        // Four calls were refused but three lines are expected: two for the visible-context
        // attempts and one, worded differently, for the stream. The refused window capture adds
        // none.
        EXPECT_EQ(log.linesStartingWith(QStringLiteral("screenCapture ")),
                  QStringList({QStringLiteral("screenCapture blocked reason=missingPermission"),
                               QStringLiteral("screenCapture blocked reason=missingPermission"),
                               QStringLiteral("screenCapture stream blocked reason=missingPermission")}));
    }
}

TEST(ScreenCaptureWindow, ExactlyTheNamedOnScreenWindow)
{
    SimulatedCapture capture;
    const ShareableWindow small{.windowID = 5, .ownerProcessID = 42, .layer = 3, .onScreen = true,
                                .frame = QRectF(20, 30, 40, 20)};
    // Larger and on layer 0, but off screen. It belongs to the same process as the small window,
    // so only the requested ID can tell the service which one to take.
    const ShareableWindow hidden{.windowID = 6, .ownerProcessID = 42, .layer = 0, .onScreen = false,
                                 .frame = QRectF(0, 0, 300, 300)};
    // Setting the content replaces windows and displays together, so the current displays are
    // passed back in to keep them.
    capture.screen->setContent({.windows = {small, hidden}, .displays = capture.screen->current().displays});
    capture.screen->setPicture(5, testPattern(40, 20));

    LogCapture log;
    // Size and layer play no part here.
    const CapturedScreenshot shot = awaitValue(capture.service.captureWindow(5, 42, capture.folder()));
    EXPECT_TRUE(QFileInfo(shot.filePath).fileName().startsWith(QStringLiteral("window-")));
    EXPECT_EQ(shot.capturedFrame, small.frame);
    EXPECT_EQ(shot.image, testPattern(40, 20));
    expectFiledPrivately(shot);
    EXPECT_EQ(log.linesStartingWith(QStringLiteral("screenCapture window")),
              QStringList{QStringLiteral("screenCapture window requested id=5 pid=42")});

    // Each pair breaks one condition: window 5 exists but belongs to pid 42, not 43; window 6 has
    // the right owner but is off screen; window 99 does not exist.
    for (const auto& [id, pid] : {std::pair<quint32, qint64>{5, 43}, {6, 42}, {99, 42}}) {
        SCOPED_TRACE(id);
        // A new capture is needed because the successful one above has already created its folder,
        // which would defeat the check that none exists.
        SimulatedCapture fresh;
        fresh.screen->setContent({.windows = {small, hidden}, .displays = fresh.screen->current().displays});
        EXPECT_EQ(errorKind(awaitTask(fresh.service.captureWindow(id, pid, fresh.folder())).error), Kind::captureFailed);
        // The picture comes before the folder, so a failure leaves nothing on disk.
        EXPECT_FALSE(QFileInfo::exists(fresh.folder()));
    }

    // No picture is set for window 5, so its grab is blank. Unlike the failures above, this one is
    // found only after the folder was created: the folder stays, but without a file in it.
    SimulatedCapture blank;
    blank.screen->setContent({.windows = {small}, .displays = blank.screen->current().displays});
    EXPECT_EQ(errorKind(awaitTask(blank.service.captureWindow(5, 42, blank.folder())).error), Kind::blankFrame);
    EXPECT_TRUE(QFileInfo(blank.folder()).isDir());
    EXPECT_TRUE(blank.files().isEmpty());
}

TEST(ScreenCapturePersist, FilesAFrameOrRefusesABlankOne)
{
    SimulatedCapture capture;
    const CapturedScreenshot shot =
        capture.service.persistCapturedImage(testPattern(30, 20), capture.folder(), QRectF(1, 2, 30, 20));
    EXPECT_EQ(shot.capturedFrame, QRectF(1, 2, 30, 20));
    EXPECT_EQ(QImage(shot.filePath).convertToFormat(QImage::Format_RGB32), testPattern(30, 20));
    expectFiledPrivately(shot);
    // Created after the successful call, so the exact comparison below covers the refusal alone
    // and would fail on any extra line.
    LogCapture log;
    EXPECT_THROW(capture.service.persistCapturedImage(blackPicture(30, 20), capture.folder(), std::nullopt),
                 ScreenCaptureError);
    EXPECT_EQ(log.lines(), QStringList{QStringLiteral("screenCapture rejected reason=blankFrame size=30x20")});
    // The one file is from the first call; the refused picture added nothing beside it.
    EXPECT_EQ(capture.files().size(), 1);
}

namespace {

// A grab filed by the service, and what preparing its PNG gives.
struct RequestFromGrab {
    SimulatedCapture capture;
    QUuid trace = QUuid::createUuid();

    MultimodalPreparedImage prepare(const QString& path, int dimension = MultimodalImagePreprocessor::defaultMaximumDimension,
                                    double quality = MultimodalImagePreprocessor::defaultJPEGQuality)
    {
        const MultimodalImagePreparationBatch batch = awaitValue(MultimodalImagePreprocessor::prepare(
            {QUrl::fromLocalFile(path)}, trace, capture.root.services().dataFolders->temporaryDirectory(), dimension,
            quality));
        EXPECT_EQ(batch.images.size(), 1);
        // Returns a default-constructed image when the batch is empty, so a failed size check
        // above is reported instead of ending in an out-of-range access.
        return batch.images.value(0);
    }
    // Prepares the file to a JPEG, decoding `decodes` files on the way.
    MultimodalPreparedImage compress(const QString& path, quint64 decodes,
                                     int dimension = MultimodalImagePreprocessor::defaultMaximumDimension,
                                     double quality = MultimodalImagePreprocessor::defaultJPEGQuality)
    {
        // The counter is shared by the whole process, so only its growth across this call counts.
        // A growth of 0 means the JPEG was made without reading the PNG back; 1 means the file was
        // decoded.
        const quint64 decodedBefore = MultimodalImagePreprocessor::decodedSourceCount();
        const MultimodalPreparedImage prepared = prepare(path, dimension, quality);
        EXPECT_EQ(MultimodalImagePreprocessor::decodedSourceCount(), decodedBefore + decodes);
        EXPECT_TRUE(prepared.wasCompressed) << prepared.diagnostic.toStdString();
        return prepared;
    }
    // The JPEG prepared from a copy of the file that no grab made, so it is decoded.
    QByteArray decodedJpeg(const QString& path, int dimension = MultimodalImagePreprocessor::defaultMaximumDimension,
                           double quality = MultimodalImagePreprocessor::defaultJPEGQuality)
    {
        // QFile::copy refuses to overwrite an existing file, so a new name for each copy lets one
        // fixture call this repeatedly.
        const QString copy = capture.root.filePath(QStringLiteral("copy-") + QUuid::createUuid().toString(QUuid::Id128) + ".png");
        EXPECT_TRUE(QFile::copy(path, copy));
        // Expects exactly one decode even though the copy holds the same bytes as the grab's file.
        // That makes the result an independent reference for the JPEG made from the grab.
        return TempDataRoot::readFile(compress(copy, 1, dimension, quality).requestURL.toLocalFile());
    }
};

} // namespace

TEST(ScreenCaptureRequestJpeg, MadeFromTheGrabWithoutDecodingTheStoredPng)
{
    // The longer side is brought down to 1440 and the other follows in proportion. For the tall
    // window, 600 x 1440 / 1700 is 508.2, expected as 508. The 1000 x 700 grab is already within
    // the limit and must not be enlarged.
    const struct {
        const char* name;
        QSize grab;
        QSize request;
    } cases[] = {
        {"a full-HD display: three quarters", QSize(1920, 1080), QSize(1440, 810)},
        {"a dense display: halved", QSize(2880, 1800), QSize(1440, 900)},
        {"within the limit: not scaled", QSize(1000, 700), QSize(1000, 700)},
        {"a tall window", QSize(600, 1700), QSize(508, 1440)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RequestFromGrab f;
        const QImage grab = ImageFixtures::busyImage(c.grab.width(), c.grab.height());
        const CapturedScreenshot shot = f.capture.service.persistCapturedImage(grab, f.capture.folder(), std::nullopt);

        // The stored file is the grab, as the encoder writes it.
        const QByteArray stored = TempDataRoot::readFile(shot.filePath);
        EXPECT_EQ(stored, PngEncoder::encode(grab));
        EXPECT_EQ(QImage::fromData(stored, "PNG").convertToFormat(QImage::Format_RGB32), grab);
        expectFiledPrivately(shot);

        // Zero decodes is the point of this test: the request image has to come from the grab the
        // service has just filed.
        const MultimodalPreparedImage prepared = f.compress(shot.filePath, 0);
        EXPECT_EQ(prepared.diagnostic, QStringLiteral("jpeg-compressed"));
        // A missing size turns into 0 and so fails the comparison with a readable message.
        EXPECT_EQ(QSize(int(prepared.requestWidth.value_or(0)), int(prepared.requestHeight.value_or(0))), c.request);
        EXPECT_EQ(QSize(int(prepared.originalWidth.value_or(0)), int(prepared.originalHeight.value_or(0))), c.grab);
        EXPECT_EQ(prepared.originalByteCount, stored.size());
        EXPECT_EQ(TempDataRoot::mode(prepared.requestURL.toLocalFile()), 0600);
        const QByteArray sent = TempDataRoot::readFile(prepared.requestURL.toLocalFile());
        EXPECT_EQ(prepared.requestByteCount, sent.size());
        // Byte for byte what decoding the stored file makes.
        EXPECT_EQ(sent, f.decodedJpeg(shot.filePath));
    }

    // A dragged region goes the same way.
    RequestFromGrab f;
    const QImage region = ImageFixtures::busyImage(1600, 900);
    f.capture.selector->setSelection(region);
    const CapturedScreenshot shot = awaitValue(f.capture.service.captureInteractiveRegion(f.capture.folder()));
    EXPECT_EQ(TempDataRoot::readFile(shot.filePath), PngEncoder::encode(region));
    // The two arguments may be evaluated in either order. That does no harm, as each call measures
    // the decode counter around its own work.
    EXPECT_EQ(TempDataRoot::readFile(f.compress(shot.filePath, 0).requestURL.toLocalFile()), f.decodedJpeg(shot.filePath));
}

// Each case changes one thing that the JPEG made at grab time depends on: the file's content, the
// maximum dimension, the quality or an alpha channel. The file must then be decoded exactly once.
TEST(ScreenCaptureRequestJpeg, TheFileIsDecodedWhereTheGrabsJpegDoesNotApply)
{
    const QImage grab = ImageFixtures::busyImage(1920, 1080);
    const struct {
        const char* name;
        QImage picture;
        bool rewriteFile;
        int dimension;
        double quality;
    } cases[] = {
        {"the file holds another picture now", grab, true, MultimodalImagePreprocessor::defaultMaximumDimension,
         MultimodalImagePreprocessor::defaultJPEGQuality},
        {"another size asked for", grab, false, 1000, MultimodalImagePreprocessor::defaultJPEGQuality},
        {"another quality asked for", grab, false, MultimodalImagePreprocessor::defaultMaximumDimension, 0.5},
        {"a picture with alpha, flattened from its file", ImageFixtures::busyImage(1920, 1080, true), false,
         MultimodalImagePreprocessor::defaultMaximumDimension, MultimodalImagePreprocessor::defaultJPEGQuality},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RequestFromGrab f;
        const CapturedScreenshot shot = f.capture.service.persistCapturedImage(c.picture, f.capture.folder(), std::nullopt);
        // The flipped picture keeps the path and the 1920 x 1080 size, so only the file's content
        // reveals that the earlier JPEG no longer belongs to it.
        if (c.rewriteFile)
            ImageFixtures::writeFile(shot.filePath, PngEncoder::encode(ImageFixtures::busyImage(1920, 1080).mirrored()));
        // Taken after the rewrite, so the reference shows what the file holds now rather than what
        // was grabbed.
        const QByteArray expected = f.decodedJpeg(shot.filePath, c.dimension, c.quality);

        const MultimodalPreparedImage prepared = f.compress(shot.filePath, 1, c.dimension, c.quality);
        EXPECT_EQ(TempDataRoot::readFile(prepared.requestURL.toLocalFile()), expected);
    }
}
