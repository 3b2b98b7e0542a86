#pragma once

#include "harness/RegressionScenario.h"
#include "harness/RegressionScrollView.h"

#include <QDateTime>
#include <QJsonObject>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

class AppLogger;
class Clock;
class QWidget;
class TextRecognizer;
struct ScreenCaptureRequest;
struct ScreenCaptureResponse;

// A developer self-test of the screen-capture burst ("--screen-capture-regression"): a
// test window of four coloured pages, a burst of our own window while one scripted
// scenario scrolls it, the frames analysed, and report.json with frame copies, contact
// sheets and a difference matrix in the output folder; then the program ends.
class ScreenCaptureRegressionHarness final : public QObject {
    Q_OBJECT
public:
    struct Options {
        bool isEnabled = false;
        bool isFull = false;
        QString outputFolder;
        // The user named the output folder: it keeps its mode.
        bool outputFolderNamed = false;
        RegressionScenario scenario = RegressionScenario::smooth;

        // From the launch arguments (whole, case-sensitive, first occurrence); without
        // an output folder, `defaultFolder`.
        static Options fromArguments(const QStringList& arguments, const QString& defaultFolder);
    };
    // The passing status of a report.
    static constexpr const char* passed = "passed";
    static constexpr const char* coverageError = "Raw or selected frames did not cover every page and unique content ID.";

    struct Report {
        QString scenario;
        QString status;
        int frameCount = 0;
        int selectedFrameCount = 0;
        int requiredFrameCount = 0;
        QMap<QString, int> pageFrameCounts;
        QMap<QString, int> selectedPageFrameCounts;
        QList<int> missingPages;
        QList<int> selectedMissingPages;
        int framesWithNoPage = 0;
        int selectedFramesWithNoPage = 0;
        QList<double> adjacentDifferenceScores;
        QStringList framePaths;
        QStringList selectedFramePaths;
        std::optional<QString> contactSheetPath;
        std::optional<QString> selectedContactSheetPath;
        std::optional<QString> differenceMatrixPath;
        std::optional<QStringList> contentIDs;
        std::optional<QStringList> selectedContentIDs;
        std::optional<QStringList> missingContentIDs;
        std::optional<QStringList> selectedMissingContentIDs;
        std::optional<QString> error;
        QDateTime startedAt;
        QDateTime completedAt;

        QJsonObject toJson() const;
    };

    // What a run needs of the program.
    struct Services {
        using Capture = std::function<QCoro::Task<ScreenCaptureResponse>(ScreenCaptureRequest)>;
        Capture capture;
        std::shared_ptr<TextRecognizer> recognizer;
        Clock* clock = nullptr;
        AppLogger* logger = nullptr;
        qint64 processID = 0;
        // Ends the program once the report is written.
        std::function<void()> terminate;
    };

    ScreenCaptureRegressionHarness(Options options, Services services, QObject* parent = nullptr);
    ~ScreenCaptureRegressionHarness() override;

    const Options& options() const { return m_options; }
    // Starts the run when enabled; false, doing nothing, otherwise.
    bool start();
    // The run's coroutine: the report written, the log line, the terminate request.
    QCoro::Task<> runToEnd();

    // A report from the frames of a burst (their files and pictures), analysed and written out.
    QCoro::Task<Report> report(QDateTime startedAt, ScreenCaptureResponse response);
    Report failureReport(const QDateTime& startedAt, const QString& message) const;
    // report.json in the output folder, private and atomic. Throws on failure.
    void write(const Report& report) const;
    // The output folder made where missing (0700); the default one is also narrowed to
    // 0700, a folder the user named keeps its mode.
    bool prepareOutputFolder(QString* error = nullptr) const;
    // The test window, once built.
    QWidget* window() const { return m_window.data(); }
    RegressionScrollView* scrollView() const { return m_view.data(); }

private:
    QCoro::Task<Report> run(QDateTime startedAt);
    void log(const QString& line) const;

    Options m_options;
    Services m_services;
    QPointer<QWidget> m_window;
    QPointer<RegressionScrollView> m_view;
    bool m_started = false;
};
