/*
 * Times the chat panel's heavy paths: parsing an answer, publishing a streamed one, laying out and
 * scrolling a history, and pasting a screenshot. The panel benches each build their own fixture,
 * which ties a store in a temporary folder to a controller with a simulated screen, pasteboard and
 * clock, and fill it before the timed loop. Real Qt events and the hand-driven clock must both be
 * served for the panel to come to rest, so layout requests are delivered explicitly. Two benches
 * report times they measure themselves, and those that use a panel flag the run as an error if the
 * expected result is absent.
 */
#include "chat/messages/ChatAttachmentThumbnail.h"
#include "chat/messages/ChatImageCache.h"
#include "chat/messages/ChatMessageSegmentParser.h"
#include "chat/panel/ChatPanelContainer.h"
#include "chat/panel/ChatPanelController.h"
#include "chat/panel/ChatPanelView.h"
#include "chat/panel/ChatPanelWindow.h"
#include "platform/simulated/SimulatedPasteboard.h"
#include "platform/simulated/input/SimulatedPointerScreens.h"
#include "store/AssistantStore.h"
#include "store/RecordingStorePresenters.h"
#include "support/ManualMainTimers.h"
#include "support/TempDataRoot.h"

#include "BenchMain.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QPixmap>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>

namespace {

// Handed to the library as a statistic, so `values` holds one mean per repetition, not single
// iterations. It needs at least one value: on an empty vector the index would point at nothing.
double p95(const std::vector<double>& values)
{
    std::vector<double> sorted = values;
    std::sort(sorted.begin(), sorted.end());
    // The product is cut to a zero-based index: 10 values give 9.5, so index 9, and 20 values give
    // index 19.
    return sorted[std::min(sorted.size() - 1, size_t(0.95 * double(sorted.size())))];
}

// About `size` characters of prose with `fences` fenced blocks spread through it, then a
// command and two key-value lines.
QString answerOf(int size, int fences)
{
    QString text;
    int block = 0;
    // The length is checked only between rounds, so the text can pass `size` by part of a
    // paragraph and a block, and the closing lines come on top.
    while (text.size() < size) {
        text += QStringLiteral("Here is a paragraph explaining the next step in plain words, with enough "
                               "detail to wrap over a few lines in the panel.\n\n");
        // Block k is due once the text passes k shares of size / (fences + 1), at most one per
        // paragraph. With 8000 and 4 the marks are 1600, 3200, 4800 and 6400, so no block is left
        // for the very end.
        if (block < fences && text.size() > (block + 1) * size / (fences + 1)) {
            text += QStringLiteral("```bash\nls -la /var/log\ngrep -R \"error\" /var/log | head -n 20\n```\n\n");
            ++block;
        }
    }
    return text + QStringLiteral("git status\n\nHost: example.internal\nPort: 8443");
}

// Members are destroyed in reverse order of declaration: the controller goes before the store, and
// before the timers and pasteboard whose addresses it holds, and the temporary folder goes last.
// The installer captures `this`, so a Panel must stay where it was built.
struct Panel {
    Panel()
    {
        screens->setScreens({{QRectF(0, 0, 1440, 900), QRectF(0, 0, 1440, 900)}});
        AssistantStore::Collaborators collaborators;
        collaborators.platform = root.services();
        collaborators.toast = std::make_shared<RecordingReplyToastPresenter>();
        collaborators.makeGuidance = recordingGuidanceFactory();
        store = std::make_unique<AssistantStore>(std::move(collaborators), root.orvaneFolder() + QStringLiteral("/s.json"));
        // A pasted image is stored in the attachment folder; without one a paste adds nothing.
        controller = std::make_unique<ChatPanelController>(ChatPanelController::Services {
            .screens = screens, .pasteboard = &pasteboard, .timers = &timers, .attachmentFolder = root.filePath(QStringLiteral("attachments"))});
        // `container` is set only when the controller calls this installer, so it stays null until
        // then. The lambda reads `controller` and `store` when it runs, not when it is installed.
        controller->setContentInstaller([this](ChatPanelWindow& window) {
            container = new ChatPanelContainer(window, *controller, *store,
                                               ChatViewServices {.pasteboard = &pasteboard, .timers = &timers});
        });
    }

    // Adds to whatever the store already holds. Even notes are questions and odd ones answers:
    // note 1 asks for 600 characters and one block, note 3 for 1000 and none, note 5 for 600 and
    // two.
    void storeNotes(int count)
    {
        AssistantSnapshot snapshot = store->snapshot();
        // Starting a day back and moving 5 s per note gives distinct, rising times that stay in
        // the past: 40 notes span 200 s.
        QDateTime at = QDateTime::currentDateTimeUtc().addDays(-1);
        for (int i = 0; i < count; ++i) {
            AssistantNote note;
            note.activity = NoteActivity::assistant;
            note.role = i % 2 ? NoteRole::assistant : NoteRole::user;
            note.text = i % 2 ? answerOf(400 + 200 * (i % 4), i % 3) : QStringLiteral("question %1 about the logs").arg(i);
            note.createdAt = at = at.addSecs(5);
            snapshot.notes.append(note);
        }
        // Set once after the loop, so the store takes the notes as a single change.
        store->setSnapshot(snapshot);
    }

    // `turns` requests, each with `images` screenshots of 3840 × 2160, and their answers.
    void storeScreenshotTurns(int turns, int images)
    {
        QImage screen(3840, 2160, QImage::Format_RGB32);
        // Format_RGB32 keeps each pixel in 32 bits, which is what lets a row be filled as QRgb
        // values.
        for (int y = 0; y < screen.height(); ++y)
            std::fill_n(reinterpret_cast<QRgb*>(screen.scanLine(y)), screen.width(), qRgb(y % 256, 90, 160));
        // Number 0 is only the template. The copies count from 1, so 20 turns of 4 images use
        // screen-1 to screen-80, and the PNG is encoded just once.
        const QString first = root.filePath(QStringLiteral("screen-0.png"));
        screen.save(first);
        AssistantSnapshot snapshot = store->snapshot();
        QDateTime at = QDateTime::currentDateTimeUtc().addDays(-1);
        int file = 0;
        for (int turn = 0; turn < turns; ++turn) {
            AssistantNote request;
            request.activity = NoteActivity::assistant;
            request.role = NoteRole::user;
            request.text = QStringLiteral("what is on screen %1?").arg(turn);
            for (int i = 0; i < images; ++i) {
                // Each its own file, as the captures are.
                const QString path = root.filePath(QStringLiteral("screen-%1.png").arg(++file));
                QFile::copy(first, path);
                request.screenshotPaths.append(path);
            }
            request.createdAt = at = at.addSecs(5);
            snapshot.notes.append(request);
            AssistantNote answer;
            answer.activity = NoteActivity::assistant;
            answer.role = NoteRole::assistant;
            answer.text = answerOf(300, 0);
            answer.createdAt = at = at.addSecs(5);
            snapshot.notes.append(answer);
        }
        store->setSnapshot(snapshot);
    }

    // The null receiver delivers pending layout requests to every widget of this thread. The
    // manual clock is then stepped by zero, after the layout, so time itself does not move on.
    void settle()
    {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        timers.advance(std::chrono::milliseconds(0));
    }

    TempDataRoot root;
    std::shared_ptr<SimulatedPointerScreens> screens = std::make_shared<SimulatedPointerScreens>();
    SimulatedPasteboard pasteboard;
    ManualMainTimers timers;
    std::unique_ptr<AssistantStore> store;
    std::unique_ptr<ChatPanelController> controller;
    ChatPanelContainer* container = nullptr;
};

} // namespace

// Cutting a 20 kB answer with 10 fenced blocks into segments; the budget is 0.5 ms (p95).
static void BM_ParseLongAnswer(benchmark::State& state)
{
    // Built ahead of the loop so that only the parsing is timed.
    const QString answer = answerOf(20000, 10);
    for (auto _ : state) {
        const QList<ChatMessageSegment> segments = ChatMessageSegmentParser::parse(answer);
        benchmark::DoNotOptimize(segments.size());
    }
}
BENCHMARK(BM_ParseLongAnswer)->Unit(benchmark::kMillisecond)->Repetitions(20)->ComputeStatistics("p95", p95);

// One publication of an 8 kB streaming answer into the shown panel: reparsed, laid out and
// scrolled to its end; the budget is 10 ms (p95).
static void BM_StreamingPublish(benchmark::State& state)
{
    Panel panel;
    panel.storeNotes(10);
    panel.controller->show(*panel.store);
    panel.controller->model().setTransientPrompt(QStringLiteral("list the logs"));
    panel.controller->model().setTransientAssistantState(ChatPanelModel::TransientAssistantState::streaming);
    // Settles the opening layout here, so the first timed publication does not pay for it.
    panel.settle();
    const QString answer = answerOf(8000, 4);
    // The number of added words runs from 1 to 49 and then drops to 0, so each text differs from
    // the one before while the answer never grows by more than 245 characters.
    int step = 0;
    for (auto _ : state) {
        // Streaming grows the answer by a few words each time.
        panel.controller->model().setTransientAssistantMessage(answer + QStringLiteral(" word").repeated(++step % 50));
        panel.settle();
    }
    // The null test comes first because `container` exists only if the installer ran.
    if (!panel.container || !panel.container->view()->transientAssistantBubble())
        state.SkipWithError("no answer in flight was shown");
}
BENCHMARK(BM_StreamingPublish)->Unit(benchmark::kMillisecond)->Repetitions(20)->ComputeStatistics("p95", p95);

// The first layout of a panel with 40 notes, requests and answers with blocks; the budget
// is 50 ms (p95).
static void BM_FirstLayoutOfFortyNotes(benchmark::State& state)
{
    Panel panel;
    panel.storeNotes(40);
    for (auto _ : state) {
        // A view of its own, without the controller's window, so each iteration pays for building
        // every bubble again.
        auto view = std::make_unique<ChatPanelView>(*panel.controller, *panel.store,
                                                    ChatViewServices {.pasteboard = &panel.pasteboard, .timers = &panel.timers});
        view->resize(360, 560);
        view->show();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        if (view->renderedBubbles().size() != 40)
            state.SkipWithError("not 40 notes");
        // Destroying the view and draining the events it leaves behind are kept out of the
        // measured time.
        state.PauseTiming();
        view.reset();
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_FirstLayoutOfFortyNotes)->Unit(benchmark::kMillisecond)->Repetitions(20)->ComputeStatistics("p95", p95);

// Scrolling a history of 20 turns with four 4K screenshots each, one step a frame, once
// the thumbnails are decoded: the main thread's work per repainted frame; the budget is
// 16 ms a frame and 4 ms a thumbnail (p95).
static void BM_ScrollScreenshotHistory(benchmark::State& state)
{
    Panel panel;
    panel.storeScreenshotTurns(20, 4);
    // Declared after `panel`, so it is destroyed before the controller and store it refers to.
    ChatPanelView view(*panel.controller, *panel.store,
                       ChatViewServices {.pasteboard = &panel.pasteboard, .timers = &panel.timers});
    view.resize(360, 560);
    view.show();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    QScrollBar* bar = view.scrollArea()->verticalScrollBar();
    // One pass over the whole history asks for every thumbnail; the decodes run meanwhile.
    for (int at = bar->minimum(); at <= bar->maximum(); at += 200) {
        // The maximum is read again each round, so the pass still reaches the end if layout
        // lengthens the history. Grabbing paints at once, without waiting for a paint event.
        bar->setValue(at);
        view.grab();
    }
    // Waits for the workers first, then runs the event loop for whatever they posted to this
    // thread. The count taken next is the baseline for the check after the loop.
    ChatImageCache::shared().waitForIdle();
    QCoreApplication::processEvents();
    const int decodes = ChatImageCache::shared().decodesStarted();
    int step = 0;
    double totalMs = 0;
    qint64 thumbnailsDrawn = 0;
    for (auto _ : state) {
        // Wraps at the end of the range: with a maximum of 5000, step 41 lands on 4920 and step 42
        // on 40. The lower bound of 1 avoids a remainder by zero. The move precedes the clock, so
        // the frame time covers the grab.
        bar->setValue((++step * 120) % std::max(1, bar->maximum()));
        QElapsedTimer frame;
        frame.start();
        benchmark::DoNotOptimize(view.grab());
        const double ms = double(frame.nsecsElapsed()) / 1e6;
        state.SetIterationTime(ms / 1000);
        totalMs += ms;
        const QRect viewport(QPoint(0, 0), view.scrollArea()->viewport()->size());
        for (ChatAttachmentThumbnail* thumbnail : view.findChildren<ChatAttachmentThumbnail*>()) {
            // Mapped into the viewport's coordinates, so a thumbnail that is only partly in view
            // counts too. This runs after the frame time is taken.
            const QRect shown(thumbnail->mapTo(view.scrollArea()->viewport(), QPoint(0, 0)), thumbnail->size());
            thumbnailsDrawn += viewport.intersects(shown) ? 1 : 0;
        }
    }
    // A further decode would mean the frames were not drawn purely from thumbnails decoded
    // beforehand.
    if (ChatImageCache::shared().decodesStarted() != decodes)
        state.SkipWithError("a thumbnail was decoded again");
    state.counters["thumbnailsPerFrame"] = double(thumbnailsDrawn) / double(std::max<qint64>(1, state.iterations()));
    // The whole frame time is shared among the thumbnails, so the figure also carries the cost of
    // text and bubbles.
    state.counters["msPerThumbnail"] = thumbnailsDrawn ? totalMs / double(thumbnailsDrawn) : 0.0;
}
BENCHMARK(BM_ScrollScreenshotHistory)->UseManualTime()->Unit(benchmark::kMillisecond)->Repetitions(10)->ComputeStatistics("p95", p95);

// Pasting a 4K screenshot into the composer: the longest the main thread goes without
// answering a 1 ms ping while the image is read, checked and stored; the budget is 16 ms.
static void BM_PasteScreenshotMainThreadStall(benchmark::State& state)
{
    Panel panel;
    QImage screen(3840, 2160, QImage::Format_RGB32);
    for (int y = 0; y < screen.height(); ++y)
        std::fill_n(reinterpret_cast<QRgb*>(screen.scanLine(y)), screen.width(), qRgb(y % 256, 40, y % 97));
    QByteArray png;
    {
        // The inner scope ends the buffer, which writes into `png` through a pointer, before the
        // bytes are used.
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        screen.save(&buffer, "PNG");
    }
    panel.controller->show(*panel.store);
    double longest = 0;
    for (auto _ : state) {
        // Cleared each round, or the check for exactly one attachment would fail from the second
        // iteration on.
        panel.controller->model().setPendingAttachmentURLs({});
        PasteboardItem item;
        item.setData(QStringLiteral("image/png"), png);
        panel.pasteboard.restore({{item}});
        QElapsedTimer gap;
        gap.start();
        double worst = 0;
        QTimer ping;
        ping.setInterval(1);
        // Each ping records the time since the previous one and restarts the clock: gaps of 1, 1
        // and 9 ms leave 9. An idle thread therefore still shows about 1 ms.
        QObject::connect(&ping, &QTimer::timeout, [&] {
            worst = std::max(worst, double(gap.nsecsElapsed()) / 1e6);
            gap.restart();
        });
        ping.start();
        bool done = false;
        // The callback only marks the end of the task and ignores its result; success is judged
        // below by the attachments. `ping` serves as the context object.
        QCoro::connect(panel.controller->pasteAttachments(), &ping, [&](bool) { done = true; });
        while (!done)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        ping.stop();
        // Counts the stretch since the last ping, as the task can finish before another one fires.
        worst = std::max(worst, double(gap.nsecsElapsed()) / 1e6);
        // The reported time is the worst gap, in seconds, not how long the paste took. The library
        // averages these over the iterations, while `longest` keeps the single worst.
        state.SetIterationTime(worst / 1000);
        longest = std::max(longest, worst);
        if (panel.controller->model().pendingAttachmentURLs().size() != 1)
            state.SkipWithError("the screenshot was not added");
    }
    state.counters["longestStallMs"] = longest;
}
BENCHMARK(BM_PasteScreenshotMainThreadStall)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

int main(int argc, char** argv)
{
    // The QApplication is created in this call before any benchmark body runs, which the widgets
    // built there require.
    return runWidgetBenchmarks(argc, argv);
}
