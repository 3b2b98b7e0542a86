/*
 * Checks the screen capture regression harness from its command line to its report file, without
 * taking a screenshot. Options come from an argument list, and the output folder is prepared from
 * those options. For the analysis, Frames draws pages of the regression document as frames, saves
 * them, and scripts the text recognizer with the lines of the same page. page() therefore has to
 * run before report(), which judges the frames against the pages and IDs that the scenario
 * demands.
 */
#include "harness/RegressionDocument.h"
#include "harness/ScreenCaptureRegressionHarness.h"

#include "platform/simulated/screen/SimulatedTextRecognizer.h"
#include "screen/ScreenCaptureResponse.h"
#include "support/AwaitTask.h"
#include "support/CapturedLog.h"
#include "support/TempDataRoot.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPainter>

#include <gtest/gtest.h>

namespace {

TEST(ScreenCaptureRegression, OptionsComeFromWholeArguments)
{
    const QString fallback = QStringLiteral("/run/user/1/orvane/ScreenCaptureRegression");
    const struct {
        QStringList arguments;
        // Flags match whole arguments: the longer --screen-capture-regression-full leaves the
        // harness off.
        bool enabled;
        // A named folder is cleaned, /x/y/../out becoming /x/out. With the flag last and no value
        // after it, the fallback stays.
        QString folder;
        // A missing or unknown name falls back to smooth. Page-Keys counts as unknown because
        // names match by case.
        RegressionScenario scenario;
    } cases[] = {
        {{QStringLiteral("--screen-capture-regression-full")}, false, fallback, RegressionScenario::smooth},
        {{QStringLiteral("--screen-capture-regression"), QStringLiteral("--screen-capture-regression-scenario")}, true, fallback,
         RegressionScenario::smooth},
        {{QStringLiteral("--screen-capture-regression"), QStringLiteral("--screen-capture-regression-scenario"),
          QStringLiteral("Page-Keys")},
         true, fallback, RegressionScenario::smooth},
        {{QStringLiteral("--screen-capture-regression"), QStringLiteral("--screen-capture-regression-scenario"),
          QStringLiteral("page-keys"), QStringLiteral("--screen-capture-regression-output"), QStringLiteral("/x/y/../out")},
         true, QStringLiteral("/x/out"), RegressionScenario::pageKeys},
        {{QStringLiteral("--screen-capture-regression"), QStringLiteral("--screen-capture-regression-output")}, true, fallback,
         RegressionScenario::smooth},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.join(QLatin1Char(' ')).toStdString());
        const auto options = ScreenCaptureRegressionHarness::Options::fromArguments(c.arguments, fallback);
        EXPECT_EQ(options.isEnabled, c.enabled);
        EXPECT_EQ(options.outputFolder, c.folder);
        EXPECT_EQ(options.scenario, c.scenario);
    }
}

TEST(ScreenCaptureRegression, OnlyTheDefaultOutputFolderIsNarrowed)
{
    TempDataRoot root;
    const QString fallback = root.filePath(QStringLiteral("default"));
    const struct {
        const char* name;
        bool named;
        bool exists;
        // A default folder that was 0755 is narrowed to 0700, while a named one keeps the mode it
        // had. A folder made by the call gets 0700 in both cases.
        int modeAfter;
    } cases[] = {
        {"default, open to others", false, true, 0700},
        {"named, open to others", true, true, 0755},
        {"named, missing", true, false, 0700},
        {"default, missing", false, false, 0700},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString folder = c.named ? root.filePath(QString::fromUtf8(c.name)) : fallback;
        // Both default cases use one path, so without this the folder left by the first would
        // still exist for the last, which needs it missing.
        QDir(folder).removeRecursively();
        if (c.exists) {
            ASSERT_TRUE(QDir().mkpath(folder));
            ASSERT_TRUE(QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
                                                          | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther));
        }
        QStringList arguments {QStringLiteral("--screen-capture-regression")};
        if (c.named)
            arguments << QStringLiteral("--screen-capture-regression-output") << folder;
        const ScreenCaptureRegressionHarness harness(ScreenCaptureRegressionHarness::Options::fromArguments(arguments, fallback),
                                                     {});
        QString error;
        ASSERT_TRUE(harness.prepareOutputFolder(&error)) << error.toStdString();
        EXPECT_EQ(TempDataRoot::mode(folder), c.modeAfter);
    }
}

// A run's analysis of frames handed in directly: four full pages, as a burst would see them.
struct Frames {
    Frames()
    {
        output = root.filePath(QStringLiteral("out"));
        QDir().mkpath(output);
    }
    CapturedScreenshot page(int index)
    {
        QImage frame(1000, 720, QImage::Format_RGB32);
        QPainter painter(&frame);
        // Shifts the wanted page to the top of the frame: for index 2 the move is −1440, so points
        // 1440 to 2160 land on 0 to 720 and the image edge cuts off the rest.
        painter.translate(0, -720 * index);
        RegressionDocument(RegressionDocument::pageColors()).paint(painter, QRectF(0, 0, 1000, 2880));
        painter.end();
        CapturedScreenshot shot;
        shot.image = frame;
        shot.filePath = root.filePath(QStringLiteral("shot-%1.png").arg(index));
        frame.save(shot.filePath, "PNG");
        QList<RecognizedTextLine> lines;
        for (int row = 0; row < 8; ++row)
            lines.append({RegressionDocument::rowText(index, row), 0.9, QRectF(0, 0.1 * row, 1, 0.05)});
        // The lines are scripted for the file path, which is why each page index has a path of its
        // own.
        recognizer->script(shot.filePath, std::nullopt, lines);
        return shot;
    }
    ScreenCaptureRegressionHarness harness(RegressionScenario scenario)
    {
        ScreenCaptureRegressionHarness::Options options;
        options.isEnabled = true;
        options.outputFolder = output;
        options.scenario = scenario;
        ScreenCaptureRegressionHarness::Services services;
        services.recognizer = recognizer;
        // This points into the Frames object, which therefore has to outlive the harness returned
        // here.
        services.logger = &log.logger();
        return ScreenCaptureRegressionHarness(options, services);
    }
    TempDataRoot root;
    CapturedLog log;
    QString output;
    std::shared_ptr<SimulatedTextRecognizer> recognizer = std::make_shared<SimulatedTextRecognizer>();
};

TEST(ScreenCaptureRegression, ReportsPassOnlyWhenEveryPageAndIDIsCoveredOftenEnough)
{
    Frames frames;
    ScreenCaptureResponse response;
    for (int page = 0; page < 4; ++page)
        response.screenshots.append(frames.page(page));
    const QDateTime started = QDateTime::currentDateTimeUtc();
    // One frame a page is enough for page-keys, not for smooth.
    const auto passing = awaitValue(frames.harness(RegressionScenario::pageKeys).report(started, response));
    EXPECT_EQ(passing.status, QStringLiteral("passed"));
    EXPECT_FALSE(passing.error);
    EXPECT_TRUE(passing.missingContentIDs->isEmpty());
    EXPECT_EQ(passing.contentIDs->size(), 32);
    EXPECT_EQ(passing.framePaths.size(), 4);
    EXPECT_TRUE(QFile::exists(frames.output + QStringLiteral("/selected-frame-04.png")));
    EXPECT_EQ(QImage(*passing.contactSheetPath).size(), QSize(1200, 210));
    EXPECT_EQ(TempDataRoot::readFile(*passing.differenceMatrixPath).count('\n'), 4);

    // The same four frames now fall short: smooth asks for two per page, 2 × 4 = 8, so all four
    // pages are listed as missing although their IDs were read before. Both runs share the output
    // folder, so the first run's files are checked before this one starts.
    const auto short_ = awaitValue(frames.harness(RegressionScenario::smooth).report(started, response));
    EXPECT_EQ(short_.status, QStringLiteral("failed"));
    EXPECT_EQ(short_.requiredFrameCount, 8);
    EXPECT_EQ(short_.missingPages, (QList<int> {1, 2, 3, 4}));
    EXPECT_EQ(short_.error, QStringLiteral("Raw or selected frames did not cover every page and unique content ID."));
}

TEST(ScreenCaptureRegression, AFailedRunWritesAReportWithoutArtefactKeys)
{
    Frames frames;
    auto harness = frames.harness(RegressionScenario::wheelSteps);
    const auto report = harness.failureReport(QDateTime::currentDateTimeUtc(),
                                              QStringLiteral("Synthetic input was posted, but the test document did not move."));
    harness.write(report);
    const QString path = frames.output + QStringLiteral("/report.json");
    EXPECT_EQ(TempDataRoot::mode(path), 0600);
    const QByteArray bytes = TempDataRoot::readFile(path);
    const QJsonObject object = QJsonDocument::fromJson(bytes).object();
    EXPECT_EQ(object.value(QStringLiteral("status")).toString(), QStringLiteral("failed"));
    EXPECT_EQ(object.value(QStringLiteral("missingPages")).toArray(), QJsonArray({1, 2, 3, 4}));
    // Values a failed run does not have are left out of the JSON instead of being written as null.
    // The scan of the raw bytes below covers the whole file, its message text included.
    for (const char* absent : {"contactSheetPath", "selectedContactSheetPath", "differenceMatrixPath", "contentIDs",
                               "selectedContentIDs", "missingContentIDs", "selectedMissingContentIDs"})
        EXPECT_FALSE(object.contains(QLatin1String(absent))) << absent;
    EXPECT_FALSE(bytes.contains("null"));
    // Keys in ascending order.
    const QStringList keys = object.keys();
    qsizetype last = -1;
    for (const QString& key : keys) {
        // QJsonObject sorts its keys, so their order in the file has to be read from the raw
        // bytes. The quotes and colon keep a key from matching inside a longer one, and a key that
        // is not found gives −1, which is not above last and fails.
        const qsizetype at = bytes.indexOf("\"" + key.toUtf8() + "\":");
        EXPECT_GT(at, last) << key.toStdString();
        last = at;
    }
}

} // namespace
