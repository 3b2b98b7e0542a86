/*
 * Runs the screen capture service on simulated parts inside a temporary data root and checks the
 * effects it leaves: files and their modes, pasteboard items, posted clicks and log lines. The
 * tests set up a simulated part, call the service and then compare the whole outcome, so extra
 * files or log lines fail as well as absent ones. The pruning tests instead fill the screenshot
 * folder with files of chosen size and age, measured from the service's own clock.
 */
#include "ScreenCaptureTestSupport.h"

#include "llm/LogCapture.h"
#include "platform/screen/ScreenCaptureFailure.h"
#include "platform/simulated/SimulatedRunningApplications.h"
#include "screen/images/MultimodalImagePreprocessor.h"
#include "screen/ScreenCaptureError.h"
#include "support/AwaitTask.h"

#include <gtest/gtest.h>

#include <QBuffer>

#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

namespace {

using Kind = ScreenCaptureError::Kind;

constexpr qint64 mebibyte = 1024 * 1024;

// A sparse file of `bytes` modified `ageSeconds` before `now`.
void makeFile(const QString& path, qint64 bytes, const QDateTime& now, double ageSeconds)
{
    // Resizing sets the length without writing data, so even 50 MiB files cost little to make. The
    // times are set after closing, so that nothing done through the open file can change them
    // again.
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_TRUE(file.resize(bytes));
    file.close();
    const qint64 ms = now.toMSecsSinceEpoch() - qint64(ageSeconds * 1000);
    // utimes takes seconds and microseconds, first for access and then for modification: 1500 ms
    // becomes 1 s and 500000 µs.
    const struct timeval times[2] = {{ms / 1000, (ms % 1000) * 1000}, {ms / 1000, (ms % 1000) * 1000}};
    ASSERT_EQ(::utimes(QFile::encodeName(path).constData(), times), 0);
}

} // namespace

TEST(ScreenCaptureRegion, ASelectionIsFiledAndACancelLeavesNothing)
{
    SimulatedCapture capture;
    // None of these three levels exists yet; the service has to create them, the last one open to
    // the owner only.
    const QString folder = capture.root.filePath(QStringLiteral("deep/new/folder"));
    capture.selector->setSelection(testPattern(90, 40));
    LogCapture log;
    const CapturedScreenshot shot = awaitValue(capture.service.captureInteractiveRegion(folder));
    EXPECT_TRUE(QFileInfo(shot.filePath).fileName().startsWith(QStringLiteral("manual-screenshot-")));
    EXPECT_FALSE(shot.capturedFrame);
    // Both sides are brought to one format, since QImage equality also compares formats and the
    // PNG reader picks its own.
    EXPECT_EQ(QImage(shot.filePath).convertToFormat(QImage::Format_RGB32), testPattern(90, 40));
    EXPECT_EQ(TempDataRoot::mode(shot.filePath), 0600);
    EXPECT_EQ(TempDataRoot::mode(folder), 0700);
    // The fingerprint covers the bytes of the file, not the decoded pixels.
    EXPECT_EQ(shot.contentFingerprint, MultimodalImagePreprocessor::stableFingerprint(TempDataRoot::readFile(shot.filePath)));

    // No picture at all and a null picture both count as a cancel.
    for (const std::optional<QImage>& cancelled : {std::optional<QImage>(), std::optional<QImage>(QImage())}) {
        capture.selector->setSelection(cancelled);
        const auto outcome = awaitTask(capture.service.captureInteractiveRegion(folder));
        ASSERT_TRUE(outcome.failed());
        // The error is rethrown to reach its kind. An exception of another type passes the handler
        // and fails the test.
        try {
            std::rethrow_exception(outcome.error);
        } catch (const ScreenCaptureError& error) {
            EXPECT_EQ(error.kind(), Kind::captureCancelled);
        }
    }
    // Neither cancel added a file, not even an empty one; only the first shot is there.
    EXPECT_EQ(QDir(folder).entryList(QDir::Files), QStringList{QFileInfo(shot.filePath).fileName()});

    capture.selector->setLaunchFailure(QStringLiteral("no display"));
    EXPECT_TRUE(awaitTask(capture.service.captureInteractiveRegion(folder)).failed());
    // One line per call, in call order: one success, two cancels and one launch failure.
    EXPECT_EQ(log.linesStartingWith(QStringLiteral("screenCapture interactive")),
              QStringList({QStringLiteral("screenCapture interactive completed status=0 size=90x40 file=")
                               + QFileInfo(shot.filePath).fileName(),
                           QStringLiteral("screenCapture interactive cancelled status=1 fileExists=false"),
                           QStringLiteral("screenCapture interactive cancelled status=1 fileExists=false"),
                           QStringLiteral("screenCapture interactive launchFailed error=no display")}));
}

TEST(ScreenCaptureClipboard, OneItemWithTheFileBytesAsPngAndTheImageAsTiff)
{
    SimulatedCapture capture;
    const CapturedScreenshot shot = capture.service.persistCapturedImage(testPattern(50, 30), capture.folder(), std::nullopt);
    ASSERT_TRUE(capture.service.copyScreenshotToClipboard(shot));
    const QList<PasteboardItem> items = capture.pasteboard->items();
    ASSERT_EQ(items.size(), 1);
    EXPECT_EQ(items[0].types(), QStringList({Pasteboard::pngType, Pasteboard::tiffType}));
    // The PNG entry must equal the file byte for byte, so encoding the picture anew is not enough.
    // The TIFF has no such reference and is compared by its pixels.
    EXPECT_EQ(items[0].data(Pasteboard::pngType), TempDataRoot::readFile(shot.filePath));
    EXPECT_EQ(QImage::fromData(*items[0].data(Pasteboard::tiffType), "TIFF").convertToFormat(QImage::Format_RGB32),
              testPattern(50, 30));

    // A file that is gone leaves the pasteboard as it was.
    QFile::remove(shot.filePath);
    EXPECT_FALSE(capture.service.copyScreenshotToClipboard(shot));
    // The count still stands at 1 from the first copy, so the failed one did not clear or rewrite
    // the pasteboard.
    EXPECT_EQ(capture.pasteboard->writes(), 1);
    EXPECT_EQ(capture.pasteboard->items().size(), 1);
}

TEST(ScreenCaptureClick, PostsOnlyWhenTrustedAndLogsTheOutcome)
{
    SimulatedCapture capture;
    LogCapture log;
    // The three states are tried in turn: without trust no event is attempted, with refused events
    // the creation fails, and only then does a click get through.
    capture.input->setTrusted(false);
    EXPECT_FALSE(capture.service.clickScreenPoint(QPointF(120, 48.5)));
    capture.input->setTrusted(true);
    capture.input->setRefusesEvents(true);
    EXPECT_FALSE(capture.service.clickScreenPoint(QPointF(120, 48.5)));
    capture.input->setRefusesEvents(false);
    // The fraction tells the posted point from the logged one: 120.9 is posted unchanged, but the
    // log cuts it to 120, where rounding would give 121.
    EXPECT_TRUE(capture.service.clickScreenPoint(QPointF(120.9, 48.5)));
    auto desktop = std::dynamic_pointer_cast<SimulatedRunningApplications>(capture.root.services().runningApplications);
    // Until now no application was in front, hence the nil entries in the earlier log line.
    desktop->launch(77, QStringLiteral("org.example.notes"), QStringLiteral("Notes"));
    desktop->setFrontmost(77);
    EXPECT_TRUE(capture.service.clickScreenPoint(QPointF(3, 4)));
    // Only the two accepted clicks reach the input; the skipped and the failed one leave no trace
    // there.
    EXPECT_EQ(capture.input->clicks(), QList<QPointF>({QPointF(120.9, 48.5), QPointF(3, 4)}));
    EXPECT_EQ(log.linesStartingWith(QStringLiteral("screenNavigation")),
              QStringList({QStringLiteral("screenNavigation click skipped reason=accessibilityPermissionDenied"),
                           QStringLiteral("screenNavigation click failed reason=eventCreation point=(120.0, 48.5)"),
                           QStringLiteral("screenNavigation clicked point=120,48 frontmost=nil frontmostPID=nil"),
                           QStringLiteral("screenNavigation clicked point=3,4 frontmost=Notes frontmostPID=77")}));
}

TEST(ScreenCapturePruning, AgeThenSizeSparingProtectedAndForeignEntries)
{
    SimulatedCapture capture;
    const QString folder = capture.folder();
    // With nothing stored, pruning reports zeros instead of failing.
    EXPECT_EQ(capture.service.pruneScreenshotStorage({}), ScreenCaptureService::PruneResult{});
    ASSERT_TRUE(QDir().mkpath(folder));
    const QDateTime now = capture.root.services().clock->now();
    const auto path = [&](const char* name) { return folder + QLatin1Char('/') + QLatin1String(name); };

    // The default age limit falls between these two: seven hours is too old, five hours is kept.
    makeFile(path("old.png"), 1000, now, 7 * 3600);
    makeFile(path("young.png"), 2000, now, 5 * 3600);
    makeFile(path("old-protected.jpg"), 3000, now, 9 * 3600);
    makeFile(path("old-dotted.png"), 4000, now, 9 * 3600);
    // From here on come entries that pruning must neither delete nor count: other file types, a
    // hidden file, a directory named like a picture and a link to an old picture outside the
    // folder.
    makeFile(path("notes.txt"), 10, now, 9 * 3600);
    makeFile(path("anim.gif"), 10, now, 9 * 3600);
    makeFile(path(".hidden.png"), 10, now, 9 * 3600);
    ASSERT_TRUE(QDir().mkpath(path("sub.png")));
    makeFile(capture.root.filePath(QStringLiteral("outside.png")), 10, now, 9 * 3600);
    ASSERT_EQ(::symlink(QFile::encodeName(capture.root.filePath(QStringLiteral("outside.png"))).constData(),
                        QFile::encodeName(path("link.png")).constData()),
              0);

    // Protection compares path strings as given. The second entry names old-dotted.png through
    // "/./", so it does not match and the file is removed.
    const QSet<QString> protectedPaths{path("old-protected.jpg"), folder + QStringLiteral("/./old-dotted.png")};
    const ScreenCaptureService::PruneResult aged = capture.service.pruneScreenshotStorage(protectedPaths);
    // The fields are files removed, bytes freed and bytes left. old.png and old-dotted.png free
    // 1000 + 4000; young.png and old-protected.jpg leave 2000 + 3000. Counting any 10-byte foreign
    // file would give 5010.
    EXPECT_EQ(aged, (ScreenCaptureService::PruneResult{2, 5000, 5000}));
    EXPECT_EQ(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name),
              QStringList({QStringLiteral(".hidden.png"), QStringLiteral("anim.gif"), QStringLiteral("link.png"),
                           QStringLiteral("notes.txt"), QStringLiteral("old-protected.jpg"), QStringLiteral("sub.png"),
                           QStringLiteral("young.png")}));
    // The link's target survives too, so pruning did not follow the link.
    EXPECT_TRUE(QFileInfo::exists(capture.root.filePath(QStringLiteral("outside.png"))));
}

TEST(ScreenCapturePruning, OverTheCapTheOldestUnprotectedGoWhateverTheirAge)
{
    SimulatedCapture capture;
    const QString folder = capture.folder();
    ASSERT_TRUE(QDir().mkpath(folder));
    const QDateTime now = capture.root.services().clock->now();
    // Twelve young 50 MiB files (600 MiB), the oldest protected; upper-case names count.
    QSet<QString> protectedPaths;
    for (int i = 0; i < 12; ++i) {
        const QString name = folder + QStringLiteral("/SHOT%1.PNG").arg(i, 2, 10, QLatin1Char('0'));
        // Ages fall from 3600 s for SHOT00 to 2940 s for SHOT11, all far below the age limit, so
        // only the size cap can remove anything. The number order is also the order of age.
        makeFile(name, 50 * mebibyte, now, 3600 - i * 60);
        if (i == 0)
            protectedPaths.insert(name);
    }
    const ScreenCaptureService::PruneResult result = capture.service.pruneScreenshotStorage(protectedPaths);
    // 600 MiB over a 512 MiB cap: two unprotected files (the oldest after the protected one) go.
    EXPECT_EQ(result, (ScreenCaptureService::PruneResult{2, 100 * mebibyte, 500 * mebibyte}));
    EXPECT_TRUE(QFileInfo::exists(folder + QStringLiteral("/SHOT00.PNG")));
    EXPECT_FALSE(QFileInfo::exists(folder + QStringLiteral("/SHOT01.PNG")));
    EXPECT_FALSE(QFileInfo::exists(folder + QStringLiteral("/SHOT02.PNG")));
    EXPECT_TRUE(QFileInfo::exists(folder + QStringLiteral("/SHOT03.PNG")));

    // Protected files alone over the cap stay, and the remaining size says so.
    const ScreenCaptureService::PruneResult tight =
        capture.service.pruneScreenshotStorage(protectedPaths, ScreenCaptureService::defaultPruneGracePeriod, 10 * mebibyte);
    // Ten files were left. The nine unprotected ones go, 9 x 50 = 450 MiB, and the protected 50
    // MiB stay although the cap is 10 MiB.
    EXPECT_EQ(tight, (ScreenCaptureService::PruneResult{9, 450 * mebibyte, 50 * mebibyte}));
}
