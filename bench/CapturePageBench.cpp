#include "BenchWaiting.h"
#include "configuration/InterfaceLanguagePreferences.h"
#include "diagnostics/DiagnosticLogging.h"
#include "platform/simulated/SimulatedPasteboard.h"
#include "platform/simulated/SimulatedUserDefaults.h"
#include "store/AssistantStore.h"
#include "support/IdleCaptureVoice.h"
#include "support/CapturedLog.h"
#include "support/TempDataRoot.h"
#include "timeline/CachedScreenshotView.h"
#include "timeline/CaptureTimelineBubble.h"
#include "timeline/CaptureTimelineView.h"
#include "timeline/CaptureView.h"
#include "timeline/CaptureVoiceInput.h"
#include "timeline/LocalScreenshotCache.h"
#include "timeline/TimelineWindow.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QScrollArea>
#include <QScrollBar>
#include <QThread>

#include <atomic>
#include <memory>
#include <vector>

// The capture page over a history of 10,000 dictations, a tenth of them with a screenshot on
// disk, diagnostic logging on (the page shows only then): building and first painting the
// page (<= 100 ms; the bubbles away from the view are built after that), paging back to the oldest notes a hundred at a time (<= 50 ms a page,
// thumbnails decoded only when they come near the view and never on this thread), and the
// revision the page compares on every store change (<= 2 ms).
namespace {

constexpr int noteCount = 10000;

// Decodes by thread, counted as the cache's workers start them.
struct DecodeCount {
    std::atomic<int> all {0};
    std::atomic<int> onGuiThread {0};
};

struct History {
    History()
    {
        InterfaceLanguagePreferences::shared().select(InterfaceLanguage::SimplifiedChinese);
        AssistantStore::Collaborators collaborators;
        collaborators.platform = root.services();
        store = std::make_unique<AssistantStore>(std::move(collaborators), root.orvaneFolder() + QStringLiteral("/store.json"));
        if (!store->diagnosticLoggingEnabled())
            store->toggleDiagnosticLogging();

        // One screen-sized capture, written under a path of its own for each note that has one.
        QImage shot(1440, 900, QImage::Format_RGB32);
        for (int y = 0; y < shot.height(); ++y)
            for (int x = 0; x < shot.width(); ++x)
                shot.setPixel(x, y, qRgb(x % 251, y % 241, (x * y) % 239));
        const QString first = root.filePath(QStringLiteral("shot-0.png"));
        shot.save(first, "PNG");
        QFile file(first);
        file.open(QIODevice::ReadOnly);
        const QByteArray png = file.readAll();

        AssistantSnapshot snapshot = store->snapshot();
        const QDateTime start(QDate(2025, 1, 1), QTime(8, 0), Qt::UTC);
        for (int i = 0; i < noteCount; ++i) {
            AssistantNote note;
            note.createdAt = start.addSecs(i * 37);
            note.text = QStringLiteral("帮我把下周的周会改到周三下午三点，并通知产品组的同事 %1").arg(i);
            note.role = NoteRole::user;
            note.activity = NoteActivity::transcription;
            note.originalTranscriptionText = QStringLiteral("帮我把下周的周会改到周三下午三点并通知产品组的同事 %1").arg(i);
            note.transcriptionProvider = QStringLiteral("doubao-stream");
            note.transcriptionTimeToTextMs = 820 + i % 300;
            note.transcriptionASRTimeToTextMs = 640;
            note.transcriptionPolishingStatus = QStringLiteral("polished");
            note.transcriptionPolishingDetail = QStringLiteral("model=gpt-4.1-mini reason=punctuation target=%E5%BE%AE%E4%BF%A1");
            note.transcriptionPolishingInputText = note.originalTranscriptionText;
            note.transcriptionPolishingOutputText = note.text;
            note.dictionaryReviewLogs = {QStringLiteral("初始状态：尚未触发词典学习，等待语音输入后的稳定纠错；尚未提取新词。")};
            if (i % 10 == 0) {
                const QString path = root.filePath(QStringLiteral("shot-%1.png").arg(i));
                if (i > 0) {
                    QFile copy(path);
                    copy.open(QIODevice::WriteOnly);
                    copy.write(png);
                }
                note.screenshotPath = path;
            }
            snapshot.notes.append(note);
        }
        store->setSnapshot(snapshot);
        store->flushPersistence();
        screenshots.setDecodeObserver([this](const QString&) {
            ++decodes.all;
            if (QThread::currentThread() == qApp->thread())
                ++decodes.onGuiThread;
        });
    }

    CaptureServices services() { return {*store, voice, pasteboard, log.logger(), screenshots, [] { return QStringLiteral("Fn"); }, {}}; }

    CapturedLog log;
    TempDataRoot root;
    IdleCaptureVoice voice {QStringLiteral("语音输入未启动")};
    SimulatedPasteboard pasteboard;
    LocalScreenshotCache screenshots;
    DecodeCount decodes;
    std::unique_ptr<AssistantStore> store;
};

History& history()
{
    static History shared;
    return shared;
}

// Runs the event loop until `done` holds, then paints the page as it shows: waiting for the
// next paint instead would also wait for the editor's cursor to blink.
template <typename Done>
bool settleAndPaint(QWidget* root, Done done)
{
    if (!spinUntil(done, 5000))
        return false;
    root->repaint();
    return true;
}

void report(benchmark::State& state, const std::vector<double>& ms)
{
    state.counters["p50ms"] = percentile(ms, 0.5);
    state.counters["p95ms"] = percentile(ms, 0.95);
    state.counters["maxMs"] = percentile(ms, 1);
}

bool atBottom(const CaptureTimelineView& timeline)
{
    const QScrollBar* bar = timeline.scrollArea()->verticalScrollBar();
    return bar->maximum() > 0 && bar->value() == bar->maximum();
}

void BM_CapturePageFirstPaint(benchmark::State& state)
{
    History& h = history();
    std::vector<double> ms;
    for (auto _ : state) {
        h.screenshots.waitForLoads();
        std::unique_ptr<CaptureView> page;
        QElapsedTimer timer;
        timer.start();
        page = std::make_unique<CaptureView>(h.services());
        page->resize(1000, 800);
        page->show();
        if (!settleAndPaint(page.get(), [&] { return atBottom(*page->timeline()); })) {
            state.SkipWithError("the page never settled at its newest note");
            return;
        }
        const double took = double(timer.nsecsElapsed()) / 1e6;
        state.SetIterationTime(took / 1000);
        ms.push_back(took);
        state.PauseTiming();
        page.reset();
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
    report(state, ms);
}
BENCHMARK(BM_CapturePageFirstPaint)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_CapturePagePageBackToTheOldest(benchmark::State& state)
{
    History& h = history();
    CaptureView page(h.services());
    page.resize(1000, 800);
    page.show();
    CaptureTimelineView& timeline = *page.timeline();
    if (!settleAndPaint(&page, [&] { return atBottom(timeline); })) {
        state.SkipWithError("the page never settled at its newest note");
        return;
    }
    h.screenshots.waitForLoads();
    std::vector<double> ms;
    // After each page has painted: the rest of it built, a few bubbles per turn of the loop.
    std::vector<double> restMs;
    int pages = 0;
    int requested = 0;
    int thumbnails = 0;
    const int decodesBefore = h.decodes.all;
    const int guiDecodesBefore = h.decodes.onGuiThread;
    for (auto _ : state) {
        if (!timeline.olderButton()) {
            state.SkipWithError("no older page left");
            return;
        }
        // A page looked at: built whole, so paging on also removes a full page.
        QElapsedTimer rest;
        rest.start();
        if (!spinUntil([&] { return timeline.allBuilt(); }, 5000)) {
            state.SkipWithError("the page was never built whole");
            return;
        }
        if (pages > 0)
            restMs.push_back(double(rest.nsecsElapsed()) / 1e6);
        QElapsedTimer timer;
        timer.start();
        timeline.showOlder();
        const QWidget* top = timeline.scrollArea()->widget()->findChild<QWidget*>(QStringLiteral("timeline-page-top"));
        // Settled once the new page is laid out and scrolled to its first note.
        if (!top || !settleAndPaint(&page, [&] {
                const QScrollBar* bar = timeline.scrollArea()->verticalScrollBar();
                return top->y() > 0 && bar->maximum() > 0 && bar->value() == std::min(top->y(), bar->maximum());
            })) {
            state.SkipWithError("the older page never settled");
            return;
        }
        const double took = double(timer.nsecsElapsed()) / 1e6;
        state.SetIterationTime(took / 1000);
        ms.push_back(took);
        ++pages;
        for (CaptureTimelineBubble* bubble : timeline.bubbles()) {
            if (CachedScreenshotView* thumbnail = bubble->thumbnail()) {
                ++thumbnails;
                requested += thumbnail->loadRequested() ? 1 : 0;
            }
        }
    }
    h.screenshots.waitForLoads();
    report(state, ms);
    state.counters["restOfPageP50ms"] = percentile(restMs, 0.5);
    state.counters["pages"] = pages;
    state.counters["oldestShown"] = timeline.window().start == 0 ? 1 : 0;
    state.counters["thumbnailsOnPages"] = thumbnails;
    state.counters["thumbnailsRequested"] = requested;
    state.counters["decodes"] = h.decodes.all - decodesBefore;
    state.counters["guiThreadDecodes"] = h.decodes.onGuiThread - guiDecodesBefore;
}
// 10,000 notes: the newest hundred, then 99 pages back to the first.
BENCHMARK(BM_CapturePagePageBackToTheOldest)->Iterations(noteCount / TimelineWindow::pageSize - 1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_TimelineRevision(benchmark::State& state)
{
    const QList<AssistantNote> notes = history().store->timelineNotes(AppSection::capture);
    for (auto _ : state)
        benchmark::DoNotOptimize(timelineRevision(notes));
    state.counters["notes"] = double(notes.size());
}
BENCHMARK(BM_TimelineRevision)->Unit(benchmark::kMillisecond);

// What the page does on every store change: the section's notes, then their revision.
void BM_TimelineRevisionOfTheStore(benchmark::State& state)
{
    const AssistantStore& store = *history().store;
    for (auto _ : state)
        benchmark::DoNotOptimize(timelineRevision(store.timelineNotes(AppSection::capture)));
}
BENCHMARK(BM_TimelineRevisionOfTheStore)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    DiagnosticLogging::setEnabled(false);
    InterfaceLanguagePreferences::useDefaultsForShared(std::make_shared<SimulatedUserDefaults>());
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
