/*
 * Runs one scripted scroll scenario against a window of its own while a screenshot burst records
 * it, then judges the frames. start() launches runToEnd(), which prepares the output folder,
 * awaits run() and writes the result; run() builds the window, plays the scenario beside the burst
 * and passes the response to report(). Errors travel as exceptions to runToEnd(), which turns them
 * into a failure report. The harness can be deleted while a coroutine is suspended, so run() and
 * runToEnd() test a guard pointer after their waits before they use members again.
 */
#include "harness/ScreenCaptureRegressionHarness.h"

#include "diagnostics/AppLogger.h"
#include "harness/CaptureAnalysis.h"
#include "harness/RegressionDocument.h"
#include "harness/RegressionScrollView.h"
#include "platform/Clock.h"
#include "platform/PrivateFiles.h"
#include "platform/screen/ScreenshotBurst.h"
#include "screen/ScreenCaptureResponse.h"
#include "screen/ScreenshotFrameSampler.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QVBoxLayout>
#include <QWidget>

#include <algorithm>
#include <chrono>

using namespace std::chrono_literals;

namespace {

// Both the size asked of the frame sampler and a condition of the verdict in report().
constexpr int selectedFrameLimit = 20;

QJsonObject counts(const QMap<QString, int>& map)
{
    QJsonObject object;
    for (auto it = map.cbegin(); it != map.cend(); ++it)
        object.insert(it.key(), it.value());
    return object;
}

QJsonArray numbers(const QList<int>& list)
{
    QJsonArray array;
    for (const int value : list)
        array.append(value);
    return array;
}

QString isoDate(const QDateTime& date)
{
    return date.toUTC().toString(Qt::ISODate);
}

// Gives one picture per frame in the same order, so positions match the frame list. A frame
// without a picture in memory is loaded from its file; if that fails, a null image keeps its
// place.
QList<QImage> images(const QList<CapturedScreenshot>& frames)
{
    QList<QImage> list;
    for (const CapturedScreenshot& frame : frames)
        list.append(frame.image.isNull() ? QImage(frame.filePath) : frame.image);
    return list;
}

QStringList paths(const QList<CapturedScreenshot>& frames)
{
    QStringList list;
    for (const CapturedScreenshot& frame : frames)
        list.append(frame.filePath);
    return list;
}

// Counts of 12 and 9 for pages 1 and 2 give ["1": 12, "2": 9], and an empty map gives [:]. Keys
// come in text order, the order of QMap.
QString pageMapText(const QMap<QString, int>& map)
{
    if (map.isEmpty())
        return QStringLiteral("[:]");
    QStringList entries;
    for (auto it = map.cbegin(); it != map.cend(); ++it)
        entries.append(QStringLiteral("\"%1\": %2").arg(it.key()).arg(it.value()));
    return QLatin1Char('[') + entries.join(QStringLiteral(", ")) + QLatin1Char(']');
}

} // namespace

ScreenCaptureRegressionHarness::Options ScreenCaptureRegressionHarness::Options::fromArguments(const QStringList& arguments,
                                                                                             const QString& defaultFolder)
{
    Options options;
    options.isEnabled = arguments.contains(QStringLiteral("--screen-capture-regression"));
    options.isFull = arguments.contains(QStringLiteral("--screen-capture-regression-full"));
    // A flag that is absent or stands last has no value; otherwise the next argument is taken as
    // it is.
    const auto valueAfter = [&](const QString& flag) -> std::optional<QString> {
        const qsizetype index = arguments.indexOf(flag);
        if (index < 0 || index + 1 >= arguments.size())
            return std::nullopt;
        return arguments.at(index + 1);
    };
    const std::optional<QString> output = valueAfter(QStringLiteral("--screen-capture-regression-output"));
    // A relative path is resolved against the working directory now, so a later change of
    // directory cannot move the output.
    options.outputFolder = output ? QDir::cleanPath(QDir::current().absoluteFilePath(*output)) : defaultFolder;
    options.outputFolderNamed = output.has_value();
    // An unknown scenario name falls back to smooth, the same as when the flag is absent.
    if (const std::optional<QString> name = valueAfter(QStringLiteral("--screen-capture-regression-scenario")))
        options.scenario = RegressionScenarios::fromString(*name).value_or(RegressionScenario::smooth);
    return options;
}

// An optional field without a value leaves its key out, while an empty list is written as []. A
// reader can thus tell "nothing missing" from "not analysed", as in a failure report, which sets
// no content IDs.
QJsonObject ScreenCaptureRegressionHarness::Report::toJson() const
{
    QJsonObject object;
    object.insert(QStringLiteral("scenario"), scenario);
    object.insert(QStringLiteral("status"), status);
    object.insert(QStringLiteral("frameCount"), frameCount);
    object.insert(QStringLiteral("selectedFrameCount"), selectedFrameCount);
    object.insert(QStringLiteral("requiredFrameCount"), requiredFrameCount);
    object.insert(QStringLiteral("pageFrameCounts"), counts(pageFrameCounts));
    object.insert(QStringLiteral("selectedPageFrameCounts"), counts(selectedPageFrameCounts));
    object.insert(QStringLiteral("missingPages"), numbers(missingPages));
    object.insert(QStringLiteral("selectedMissingPages"), numbers(selectedMissingPages));
    object.insert(QStringLiteral("framesWithNoPage"), framesWithNoPage);
    object.insert(QStringLiteral("selectedFramesWithNoPage"), selectedFramesWithNoPage);
    QJsonArray scores;
    for (const double score : adjacentDifferenceScores)
        scores.append(score);
    object.insert(QStringLiteral("adjacentDifferenceScores"), scores);
    object.insert(QStringLiteral("framePaths"), QJsonArray::fromStringList(framePaths));
    object.insert(QStringLiteral("selectedFramePaths"), QJsonArray::fromStringList(selectedFramePaths));
    const auto optionalText = [&](const char* key, const std::optional<QString>& value) {
        if (value)
            object.insert(QLatin1String(key), *value);
    };
    const auto optionalList = [&](const char* key, const std::optional<QStringList>& value) {
        if (value)
            object.insert(QLatin1String(key), QJsonArray::fromStringList(*value));
    };
    optionalText("contactSheetPath", contactSheetPath);
    optionalText("selectedContactSheetPath", selectedContactSheetPath);
    optionalText("differenceMatrixPath", differenceMatrixPath);
    optionalList("contentIDs", contentIDs);
    optionalList("selectedContentIDs", selectedContentIDs);
    optionalList("missingContentIDs", missingContentIDs);
    optionalList("selectedMissingContentIDs", selectedMissingContentIDs);
    optionalText("error", error);
    object.insert(QStringLiteral("startedAt"), isoDate(startedAt));
    object.insert(QStringLiteral("completedAt"), isoDate(completedAt));
    return object;
}

ScreenCaptureRegressionHarness::ScreenCaptureRegressionHarness(Options options, Services services, QObject* parent)
    : QObject(parent)
    , m_options(std::move(options))
    , m_services(std::move(services))
{
    // The other methods use the clock and logger without a null check, so both must be filled
    // here.
    if (!m_services.clock)
        m_services.clock = &Clock::system();
    if (!m_services.logger)
        m_services.logger = &AppLogger::shared();
}

ScreenCaptureRegressionHarness::~ScreenCaptureRegressionHarness()
{
    // The window has no parent that would delete it. The pointer is null if no window was built or
    // it is already gone, and deleting null does nothing; the scroll view goes with the window as
    // its child.
    delete m_window.data();
}

bool ScreenCaptureRegressionHarness::start()
{
    // Returns the enabled flag and not whether this call began a run: a second call on an enabled
    // harness gives true but starts nothing.
    if (!m_options.isEnabled || m_started)
        return m_options.isEnabled;
    m_started = true;
    log(QStringLiteral("screenCaptureRegression started scenario=%1 full=%2")
            .arg(RegressionScenarios::toString(m_options.scenario), m_options.isFull ? QStringLiteral("true") : QStringLiteral("false")));
    QCoro::connect(runToEnd(), this, [] {});
    return true;
}

bool ScreenCaptureRegressionHarness::prepareOutputFolder(QString* error) const
{
    // Our own folder is private; one the user names may be shared on purpose.
    return m_options.outputFolderNamed ? PrivateFiles::makeFolder(m_options.outputFolder, error)
                                       : PrivateFiles::ensureFolder(m_options.outputFolder, error);
}

// Carries a run from the folder to the terminate request. Success and failure both reach the end;
// only a harness deleted on the way leaves early, without a report or a terminate call.
QCoro::Task<> ScreenCaptureRegressionHarness::runToEnd()
{
    // Locals live on in the coroutine's frame, but members die with the harness, so this pointer
    // is asked first after a wait.
    QPointer<ScreenCaptureRegressionHarness> guard(this);
    const QDateTime startedAt = m_services.clock->now();
    // Kept outside the try block so that the guard is checked before the failure path touches any
    // member.
    std::optional<QString> failure;
    try {
        QString error;
        // Done before the window is shown: without a folder there would be nowhere to put the
        // frames or the report.
        if (!prepareOutputFolder(&error))
            throw CaptureAnalysis::FileError(QStringLiteral("cannot create %1: %2").arg(m_options.outputFolder, error));
        QCoro::Task<Report> running = run(startedAt);
        const Report done = co_await std::move(running);
        if (!guard)
            co_return;
        // A throw here lands in the catch below, so a report that cannot be written ends as a
        // failed run and the completion line is not logged.
        write(done);
        log(QStringLiteral("screenCaptureRegression completed status=%1 frames=%2 pages=%3")
                .arg(done.status)
                .arg(done.frameCount)
                .arg(pageMapText(done.pageFrameCounts)));
    } catch (const std::exception& error) {
        failure = QString::fromUtf8(error.what());
    }
    if (!guard)
        co_return;
    if (failure) {
        // This write can fail for the same reason as the run, for example a folder that could not
        // be made. The error is swallowed so that the log line and the terminate call still
        // follow.
        try {
            write(failureReport(startedAt, *failure));
        } catch (const std::exception&) {
        }
        log(QStringLiteral("screenCaptureRegression failed message=%1").arg(*failure));
    }
    if (m_services.terminate)
        m_services.terminate();
}

// Shows the window, starts the burst, plays the scenario and waits for both before the analysis.
// The order matters: the window must be laid out before its range is read, and the burst must be
// under way before the first input.
QCoro::Task<ScreenCaptureRegressionHarness::Report> ScreenCaptureRegressionHarness::run(QDateTime startedAt)
{
    QPointer<ScreenCaptureRegressionHarness> guard(this);
    auto* window = new QWidget(nullptr, Qt::Window);
    // Closing hides the window but keeps it alive, so the view pointer outlasts a close.
    window->setAttribute(Qt::WA_DeleteOnClose, false);
    window->setWindowTitle(QStringLiteral("Screen Capture Regression"));
    window->setStyleSheet(QStringLiteral("background: black;"));
    window->setGeometry(120, 100, 1000, 720);
    auto* layout = new QVBoxLayout(window);
    // Without margins the view fills the whole client area.
    layout->setContentsMargins(0, 0, 0, 0);
    auto* view = new RegressionScrollView(RegressionDocument(RegressionDocument::pageColors()), window);
    layout->addWidget(view);
    // Stored before the first wait, so the destructor can remove the window if the harness goes
    // while the coroutine sleeps.
    m_window = window;
    m_view = view;
    window->show();
    window->raise();
    window->activateWindow();
    view->setFocus(Qt::OtherFocusReason);

    // Gives the event loop time to show the window and lay it out; the maximum offset read below
    // depends on the final viewport height.
    co_await m_services.clock->sleep(500ms);
    // The guard is tested first because m_view is itself a member of the harness.
    if (!guard || !m_view)
        throw CaptureAnalysis::FileError(QStringLiteral("test window closed"));
    // Fixed once for the whole script: four pages in a viewport 720 high give 4 × 720 - 720 =
    // 2160.
    const double maximumOffset = m_view->maximumOffset();

    ScreenCaptureRequest request;
    request.mode = ScreenCaptureMode::automatic;
    request.preferredProcessID = qint32(m_services.processID);
    request.maxFrames = 60;
    request.interCaptureDelayMs = 120;
    request.stableFrameThreshold = 3;
    request.initialActivityWindowMs = 2000;
    request.inactivityTimeoutMs = 900;
    // The time limit follows the scenario, while the frame limit and the delay between captures
    // are the same for all scenarios.
    request.maxDurationMs = RegressionScenarios::captureDurationMs(m_options.scenario);
    request.stopOnInactivity = false;
    // Runs beside the scenario; never cancelled.
    QCoro::Task<ScreenCaptureResponse> capturing = m_services.capture(request);

    // The task already runs from the call above, as QCoro tasks start at once. This pause lets the
    // burst begin on the still window before input arrives.
    co_await m_services.clock->sleep(500ms);
    if (!guard)
        throw CaptureAnalysis::FileError(QStringLiteral("harness gone"));
    QCoro::Task<> scenario = RegressionScenarios::perform(m_options.scenario, m_view.data(), maximumOffset, m_services.clock);
    co_await std::move(scenario);
    // The script may end before the burst, so the response is awaited here and the window stays up
    // meanwhile.
    const ScreenCaptureResponse response = co_await std::move(capturing);
    if (!guard)
        throw CaptureAnalysis::FileError(QStringLiteral("harness gone"));
    QCoro::Task<Report> reporting = report(startedAt, response);
    co_return co_await std::move(reporting);
}

// Copies the frames, counts the pages seen in them, reads the content IDs, writes the matrix and
// the sheets, and then sets the verdict. Each measure is taken twice, for the raw frames and for
// the sampled ones, so a failure shows whether the capture or the sampling lost a page.
QCoro::Task<ScreenCaptureRegressionHarness::Report> ScreenCaptureRegressionHarness::report(QDateTime startedAt,
                                                                                         ScreenCaptureResponse response)
{
    const QList<QColor> colors = RegressionDocument::pageColors();
    const int pageCount = int(colors.size());
    const QStringList expected = RegressionDocument::expectedContentIDs(pageCount);
    const int perPage = RegressionScenarios::requiredFramesPerPage(m_options.scenario);
    const QList<CapturedScreenshot> raw = response.screenshots;
    const QList<CapturedScreenshot> selected = ScreenshotFrameSampler::sample(raw, selectedFrameLimit);

    Report report;
    report.scenario = RegressionScenarios::toString(m_options.scenario);
    report.startedAt = startedAt;
    report.frameCount = int(raw.size());
    report.selectedFrameCount = int(selected.size());
    // With four pages and, say, 3 frames needed for each, the burst must hold at least 12 frames.
    report.requiredFrameCount = pageCount * perPage;
    // The report names the copies in the output folder; the analysis below still reads the frames
    // at their first paths.
    report.framePaths = CaptureAnalysis::copyFrames(paths(raw), QStringLiteral("frame"), m_options.outputFolder);
    report.selectedFramePaths = CaptureAnalysis::copyFrames(paths(selected), QStringLiteral("selected-frame"), m_options.outputFolder);
    const QList<QImage> rawImages = images(raw);
    const QList<QImage> selectedImages = images(selected);
    const CaptureAnalysis::Analysis rawAnalysis = CaptureAnalysis::analyze(rawImages, colors);
    const CaptureAnalysis::Analysis selectedAnalysis = CaptureAnalysis::analyze(selectedImages, colors);
    report.pageFrameCounts = rawAnalysis.pageFrameCounts;
    report.framesWithNoPage = rawAnalysis.framesWithNoPage;
    report.adjacentDifferenceScores = rawAnalysis.adjacentDifferenceScores;
    report.selectedPageFrameCounts = selectedAnalysis.pageFrameCounts;
    report.selectedFramesWithNoPage = selectedAnalysis.framesWithNoPage;

    // Recognition runs on the raw frames only, and its result is keyed by file path. Selected
    // frames are looked up in the same map, which spares a second pass and relies on sampled
    // frames keeping the path they had in the raw list.
    QCoro::Task<QMap<QString, QSet<QString>>> reading =
        CaptureAnalysis::recognizeContentIDs(paths(raw), expected, m_services.recognizer, m_services.logger);
    const QMap<QString, QSet<QString>> found = co_await std::move(reading);
    QSet<QString> rawIDs;
    for (const CapturedScreenshot& frame : raw)
        rawIDs.unite(found.value(frame.filePath));
    QSet<QString> selectedIDs;
    for (const CapturedScreenshot& frame : selected)
        selectedIDs.unite(found.value(frame.filePath));
    // Missing IDs keep the order in which they are expected.
    const auto missing = [&](const QSet<QString>& seen) {
        QStringList list;
        for (const QString& id : expected) {
            if (!seen.contains(id))
                list.append(id);
        }
        return list;
    };
    // A QSet has no fixed order, so the IDs found are sorted to make reports comparable between
    // runs.
    const auto sorted = [](const QSet<QString>& set) {
        QStringList list(set.cbegin(), set.cend());
        list.sort();
        return list;
    };
    report.contentIDs = sorted(rawIDs);
    report.selectedContentIDs = sorted(selectedIDs);
    report.missingContentIDs = missing(rawIDs);
    report.selectedMissingContentIDs = missing(selectedIDs);

    report.differenceMatrixPath = CaptureAnalysis::writeDifferenceMatrix(rawAnalysis.matrix, m_options.outputFolder);
    report.contactSheetPath = CaptureAnalysis::writeContactSheet(rawImages, m_options.outputFolder, QStringLiteral("contact-sheet.png"));
    report.selectedContactSheetPath =
        CaptureAnalysis::writeContactSheet(selectedImages, m_options.outputFolder, QStringLiteral("selected-contact-sheet.png"));

    // Page numbers start at 1, and the count maps use them as text keys. A page absent from a map
    // reads as 0 and so counts as missing.
    for (int page = 1; page <= pageCount; ++page) {
        if (report.pageFrameCounts.value(QString::number(page)) < perPage)
            report.missingPages.append(page);
        // One frame is enough here, since sampling thins the raw frames out to at most 20.
        if (report.selectedPageFrameCounts.value(QString::number(page)) <= 0)
            report.selectedMissingPages.append(page);
    }
    // One frame without a recognised page is tolerated in each set; a second one fails the run.
    // The total alone is not enough: 12 frames split 6, 4, 2 and 0 meet a total of 12 but miss two
    // pages at 3 each. The optional ID lists are dereferenced here, so they must have been set
    // above.
    const bool passes = report.frameCount >= report.requiredFrameCount && report.missingPages.isEmpty()
        && report.framesWithNoPage <= 1 && report.selectedFrameCount <= selectedFrameLimit
        && report.selectedMissingPages.isEmpty() && report.selectedFramesWithNoPage <= 1
        && report.missingContentIDs->isEmpty() && report.selectedMissingContentIDs->isEmpty();
    report.status = passes ? QString::fromLatin1(passed) : QStringLiteral("failed");
    // Every failed condition gives this same text; the counts and missing lists tell which one it
    // was.
    if (!passes)
        report.error = QString::fromLatin1(coverageError);
    report.completedAt = m_services.clock->now();
    co_return report;
}

// Used when the run threw, so no frame was judged: the counts stay 0 and all pages are listed as
// missing in both sets. The required count is still filled in, to be read against the 0.
ScreenCaptureRegressionHarness::Report ScreenCaptureRegressionHarness::failureReport(const QDateTime& startedAt,
                                                                                     const QString& message) const
{
    Report report;
    report.scenario = RegressionScenarios::toString(m_options.scenario);
    report.status = QStringLiteral("failed");
    const int pageCount = int(RegressionDocument::pageColors().size());
    report.requiredFrameCount = pageCount * RegressionScenarios::requiredFramesPerPage(m_options.scenario);
    for (int page = 1; page <= pageCount; ++page) {
        report.missingPages.append(page);
        report.selectedMissingPages.append(page);
    }
    report.error = message;
    report.startedAt = startedAt;
    report.completedAt = m_services.clock->now();
    return report;
}

// Throws when the file cannot be written, which runToEnd() relies on to tell a finished run from a
// failed one.
void ScreenCaptureRegressionHarness::write(const Report& report) const
{
    QString error;
    if (!PrivateFiles::writeAtomically(m_options.outputFolder + QStringLiteral("/report.json"),
                                       QJsonDocument(report.toJson()).toJson(QJsonDocument::Indented), &error))
        throw CaptureAnalysis::FileError(error);
}

void ScreenCaptureRegressionHarness::log(const QString& line) const
{
    m_services.logger->log([&] { return line; });
}
