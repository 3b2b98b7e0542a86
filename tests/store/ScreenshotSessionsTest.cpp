/*
 * Runs the store's screenshot sessions against a simulated screen and burst, and compares three
 * views of the result: the store's URL lists, the files on disk and the debug trace. A session
 * starts with one seed grab and then collects burst frames; it is pending until it is adopted, or
 * belongs to the current input from the start. Grabs and bursts finish in the background, so a
 * test sets gates and the frame script before it starts a session, and waits for a condition
 * before it checks. Most checks come down to one rule: a file that no live session lists must not
 * stay in the folder.
 */
#include "StoreFixture.h"

#include "platform/simulated/screen/SimulatedScreen.h"
#include "platform/simulated/screen/SimulatedScreenCapturePermission.h"
#include "platform/simulated/screen/SimulatedScreenshotBurst.h"
#include "screen/ScreenCaptureError.h"
#include "support/AwaitTask.h"
#include "support/WaitUntil.h"

#include <QDir>
#include <QPainter>
#include <QSemaphore>
#include <QThreadPool>
#include <QTimer>

#include <map>

namespace {

// A small picture that differs for every `number`.
QImage picture(int number, QSize size = QSize(64, 48))
{
    // The hue step of 37 shares no factor with 360, so a hue comes back only after 360 numbers,
    // and the two bars move as well. At the default size picture(1000) has hue 280, its black bar
    // at x 40 and its white one at y 40. The same number and size give the same image, which the
    // tests for repeated frames rely on.
    QImage image(size, QImage::Format_RGB32);
    image.fill(QColor::fromHsv((number * 37) % 360, 200, 220));
    QPainter painter(&image);
    painter.fillRect(QRect(number % size.width(), 0, 8, size.height()), Qt::black);
    painter.fillRect(QRect(0, (number * 7) % size.height(), size.width(), 4), Qt::white);
    return image;
}

QStringList pathsOf(const QList<QUrl>& urls)
{
    QStringList paths;
    for (const QUrl& url : urls)
        paths.append(url.toLocalFile());
    return paths;
}

QStringList sorted(QStringList list)
{
    // For comparing sets of files: a folder listing follows names, the store's lists follow
    // capture order.
    list.sort();
    return list;
}

} // namespace

// The simulated screen answers every grab with a distinct picture; grabs named in
// `gates` wait until the test opens them (with a deadline).
class ScreenshotSessionTest : public StoreTest {
protected:
    ScreenshotSessionTest()
    {
        // The mutex is held only for the lookup. Waiting with it held would block open(), which
        // needs the same mutex to release the gate. The copied shared pointer keeps the semaphore
        // alive during the wait.
        screen().setGrabSource([this](int grab, QSize size) {
            std::shared_ptr<QSemaphore> gate;
            {
                QMutexLocker lock(&m_gateMutex);
                const auto found = m_gates.find(grab);
                if (found != m_gates.end())
                    gate = found->second;
            }
            // The result is ignored: after ten seconds the grab answers anyway, so a gate left
            // shut delays a test but cannot hang it.
            if (gate)
                gate->tryAcquire(1, 10000);
            return picture(grab, size);
        });
    }
    ~ScreenshotSessionTest() override
    {
        {
            // Every gate is opened first, or a waiting grab would use up its own deadline. The
            // inner scope drops the lock before the wait below, because a grab that starts late
            // still needs the mutex for its lookup.
            QMutexLocker lock(&m_gateMutex);
            for (auto& [grab, gate] : m_gates)
                gate->release(4);
        }
        // A capture still running writes its file; it must land before the data root goes.
        QThreadPool::globalInstance()->waitForDone(10000);
    }

    // An unchecked cast, valid only while the fixture's services are the simulated ones; the same
    // holds for burst().
    SimulatedScreen& screen() { return static_cast<SimulatedScreen&>(*root.services().screenGrabber); }
    SimulatedScreenshotBurst& burst() { return static_cast<SimulatedScreenshotBurst&>(*root.services().screenshotBurst); }
    // Call it before the grab starts, since a grab looks for its gate once, on arrival. Grabs
    // count from 1 for each screen.
    void gate(int grab)
    {
        QMutexLocker lock(&m_gateMutex);
        m_gates[grab] = std::make_shared<QSemaphore>(0);
    }
    void open(int grab)
    {
        QMutexLocker lock(&m_gateMutex);
        // at() throws for a grab that was never gated. Permits stay in the semaphore, so opening a
        // gate before its grab arrives lets that grab straight through.
        m_gates.at(grab)->release(4);
    }
    QString folder() const { return root.orvaneFolder() + QStringLiteral("/Screenshots"); }
    // A folder that does not exist yet gives an empty list, the same as an empty folder.
    QStringList filesOnDisk() const
    {
        QStringList files;
        for (const QString& name : QDir(folder()).entryList(QDir::Files))
            files.append(folder() + QLatin1Char('/') + name);
        return files;
    }
    // Frame numbers start at 1000 to keep them apart from the seeds, which are drawn from low grab
    // numbers. With `hold` the burst keeps running after its last frame until it is cancelled;
    // without it the burst ends by itself.
    void setFrames(int count, bool hold, std::chrono::milliseconds interval = std::chrono::milliseconds(2))
    {
        SimulatedScreenshotBurst::Script script;
        for (int i = 0; i < count; ++i)
            script.frames.append(picture(1000 + i));
        script.holdUntilCancelled = hold;
        script.interval = interval;
        burst().setScript(script);
    }
    // The trace's messages without their time stamps.
    QStringList trace() const
    {
        QStringList messages;
        for (const QString& line : store->debugTrace())
            messages.append(line.mid(line.indexOf(QStringLiteral("] ")) + 2));
        return messages;
    }
    bool traceHas(const QString& line) const { return trace().contains(line); }
    bool traceHasPrefix(const QString& prefix) const
    {
        // For messages that end in a value the test does not fix, such as a session id or a stop
        // reason.
        for (const QString& line : trace()) {
            if (line.startsWith(prefix))
                return true;
        }
        return false;
    }
    bool burstsIdle() { return burst().running() == 0; }

    // Guards m_gates, which the test changes while grabs look gates up from other threads.
    QMutex m_gateMutex;
    std::map<int, std::shared_ptr<QSemaphore>> m_gates;
};

TEST_F(ScreenshotSessionTest, ScreenshotSessionsTwoQuickPressesDeleteTheFirstSessionsFilesAndItsLateSeed)
{
    // Tests that read the trace switch logging on before they make the store; those that look only
    // at state and files leave it alone.
    DiagnosticLogging::setEnabled(true);
    AssistantStore& store = makeStore();
    setFrames(2, true);

    // The first press collects its seed and two frames, then the second press replaces it.
    store.preparePendingScreenshotSession(41);
    ASSERT_TRUE(waitUntil([&] { return store.pendingInputScreenshotURLs().size() == 3; }));
    const QStringList firstFiles = pathsOf(store.pendingInputScreenshotURLs());
    // The second press takes grab 2, so the gate has to exist before that press.
    gate(2);
    store.preparePendingScreenshotSession(42);
    // No wait here: the replaced session's files must be gone by the time the second call returns.
    for (const QString& path : firstFiles)
        EXPECT_FALSE(QFileInfo::exists(path)) << path.toStdString();
    EXPECT_TRUE(traceHas(QStringLiteral("screenshotSession pending discarded reason=replacePending files=3")));
    EXPECT_FALSE(store.pendingInputScreenshot().has_value());

    // A third press while the second seed is still being taken: that seed arrives late and goes.
    ASSERT_TRUE(waitUntil([&] { return screen().grabs() == 2; }));
    // With no frames the third session owns its seed alone, so exactly one file may be left at the
    // end.
    setFrames(0, false);
    store.preparePendingScreenshotSession(43);
    ASSERT_TRUE(waitUntil([&] { return store.pendingInputScreenshot().has_value(); }));
    const QString thirdSeed = store.pendingInputScreenshot()->filePath;
    open(2);
    // All three are needed: the late seed is written only after its gate opens, so a file count of
    // one could also be seen before that file has appeared.
    ASSERT_TRUE(waitUntil(
        [&] { return !store.hasPendingScreenshotSessionTask() && burstsIdle() && filesOnDisk().size() == 1; }))
        << filesOnDisk().join(QLatin1Char(' ')).toStdString() << " task=" << store.hasPendingScreenshotSessionTask()
        << " running=" << burst().running() << "\n" << trace().join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(filesOnDisk(), QStringList{thirdSeed});
    EXPECT_EQ(store.pendingInputScreenshot()->filePath, thirdSeed);
    // The last request must be the third press's, recognisable by process 43.
    EXPECT_EQ(burst().lastRequest()->maxFrames, 60);
    EXPECT_EQ(burst().lastRequest()->preferredProcessID, 43);
    EXPECT_EQ(burst().lastRequest()->mode, ScreenCaptureMode::automatic);
}

TEST_F(ScreenshotSessionTest, ScreenshotSessionsAdoptionWaitsForTheSeedAndTakesOverTheRunningBurst)
{
    DiagnosticLogging::setEnabled(true);
    AssistantStore& store = makeStore();
    // The 40 ms between frames leave the burst time to go on delivering after the adoption.
    setFrames(2, true, std::chrono::milliseconds(40));
    store.setDraftText(QStringLiteral("old"));
    gate(1);
    store.preparePendingScreenshotSession(7);
    const QUuid sessionID = *store.pendingInputScreenshotSessionID();
    // Fires from the event loop that runs while the adoption is awaited, so the adoption begins
    // with no seed and has to wait for it.
    QTimer::singleShot(60, [this] { open(1); });
    // The surrounding blanks and the line break are trimmed, and the result replaces the draft
    // "old" rather than being added to it.
    const bool adopted = awaitValue(store.adoptPendingScreenshotSession(QStringLiteral("  look here \n")));
    ASSERT_TRUE(adopted);

    EXPECT_FALSE(store.pendingInputScreenshotSessionID().has_value());
    EXPECT_FALSE(store.pendingInputScreenshot().has_value());
    EXPECT_TRUE(store.pendingInputScreenshotURLs().isEmpty());
    // The session keeps its id when it changes from pending to current, so what its burst reports
    // later still finds it.
    EXPECT_EQ(store.currentInputScreenshotSessionID(), sessionID);
    EXPECT_EQ(store.currentInputMode(), InputMode::screenshotVoice);
    EXPECT_EQ(store.currentInputStatus(), QStringLiteral("已截屏，正在等待语音补充。"));
    EXPECT_EQ(store.draftText(), QStringLiteral("look here"));
    ASSERT_TRUE(store.currentInputScreenshotURL().has_value());
    const QUrl seed = *store.currentInputScreenshotURL();
    ASSERT_FALSE(store.currentInputScreenshotURLs().isEmpty());
    EXPECT_EQ(store.currentInputScreenshotURLs().first(), seed);
    EXPECT_TRUE(store.currentInputScreenshot().has_value());
    EXPECT_TRUE(traceHasPrefix(QStringLiteral("screenshotSession pending adopted session=")));

    // The same burst goes on and now feeds the current input.
    ASSERT_TRUE(waitUntil([&] { return store.currentInputScreenshotURLs().size() == 3; }));
    // One start in all shows that the adoption took the burst over and did not launch another.
    EXPECT_EQ(burst().started(), 1);
    EXPECT_EQ(burst().running(), 1);
    EXPECT_TRUE(store.hasCurrentScreenshotSessionTask());
    // The burst is held, so it would not end without this; discarding has to stop it as well as
    // delete the files.
    store.discardCurrentInputScreenshots(QStringLiteral("assistantCancelled"));
    ASSERT_TRUE(waitUntil([&] { return burstsIdle() && filesOnDisk().isEmpty(); }));
}

TEST_F(ScreenshotSessionTest, ScreenshotSessionsAdoptionMisses)
{
    struct Case {
        const char* name;
        int waitMs;
        bool turnsStale;
        bool failedSession;
        bool missedLine;
    };
    // In the second row 5000 ms is far beyond the 50 ms after which the input turns stale, so the
    // miss must come from the check and not from the time limit. The last row expects no missed
    // line, because by then no pending session is left to miss.
    const Case cases[] = {
        {"seed not there within the smallest wait", 0, false, false, true},
        {"input stops being current while waiting", 5000, true, false, true},
        {"failed pending session", 2000, false, true, false},
    };
    DiagnosticLogging::setEnabled(true);
    AssistantStore& store = makeStore();
    // Follows the screen's own grab count across the rows. The failing row gates nothing and comes
    // last, so the two stay in step.
    int grab = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        store.clearDebugTrace();
        if (c.failedSession)
            static_cast<SimulatedScreenCapturePermission&>(*root.services().screenCapturePermission).setGranted(false);
        else
            gate(++grab);
        store.preparePendingScreenshotSession(std::nullopt);
        const QUuid sessionID = *store.pendingInputScreenshotSessionID();
        if (c.failedSession) {
            // A failed session clears its own pending id, and the adoption below then meets an
            // empty slot.
            ASSERT_TRUE(waitUntil([&] { return !store.pendingInputScreenshotSessionID().has_value(); }));
        }
        bool current = true;
        if (c.turnsStale)
            QTimer::singleShot(50, [&] { current = false; });
        const bool adopted =
            awaitValue(store.adoptPendingScreenshotSession(std::nullopt, c.waitMs, [&] { return current; }));
        EXPECT_FALSE(adopted);
        EXPECT_EQ(traceHas(QStringLiteral("screenshotSession pending adopt missed")), c.missedLine);
        EXPECT_NE(store.currentInputMode(), InputMode::screenshotVoice);
        if (!c.failedSession) {
            // Left as it was: the seed still lands in the pending session.
            EXPECT_EQ(store.pendingInputScreenshotSessionID(), sessionID);
            // A missed adoption must not cancel the session: its id is unchanged and the seed is
            // still accepted once the gate opens.
            open(grab);
            EXPECT_TRUE(waitUntil([&] { return store.pendingInputScreenshot().has_value(); }));
        } else {
            EXPECT_TRUE(traceHasPrefix(QStringLiteral("screenshotSession pending failed ")));
        }
        // The rows share one store, so each gives back its pending session and the permission
        // before the next begins.
        store.discardPendingScreenshotSession(QStringLiteral("assistantCancelled"));
        static_cast<SimulatedScreenCapturePermission&>(*root.services().screenCapturePermission).setGranted(true);
    }
    EXPECT_TRUE(waitUntil([&] { return burstsIdle() && filesOnDisk().isEmpty(); }));
}

TEST_F(ScreenshotSessionTest, ScreenshotSessionsFramesWithEqualBytesAreListedOnce)
{
    DiagnosticLogging::setEnabled(true);
    AssistantStore& store = makeStore();
    SimulatedScreenshotBurst::Script script;
    // Seed, 500 and 501 make three listed files; the second 500 adds none.
    script.frames = {picture(500), picture(500), picture(501)};
    burst().setScript(script);
    store.preparePendingScreenshotSession(std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return !store.hasPendingScreenshotSessionTask(); }));
    ASSERT_EQ(store.pendingInputScreenshotURLs().size(), 3);
    EXPECT_TRUE(traceHasPrefix(QStringLiteral("screenshotSession pending completed frames=3 stopReason=")));
    // The repeat was reported as a key frame, but the count never went past 3, and its file
    // is gone: nothing unlisted stays in the folder.
    for (const QString& line : trace())
        EXPECT_FALSE(line.contains(QStringLiteral("total=4"))) << line.toStdString();
    EXPECT_EQ(sorted(filesOnDisk()), sorted(pathsOf(store.pendingInputScreenshotURLs())));
}

// A blinking part of the screen gives frames that alternate between two pictures: each
// repeat is deleted as it comes, and after finalising only the selected files remain.
TEST_F(ScreenshotSessionTest, ScreenshotSessionsRepeatedFramesOfTheCurrentSessionLeaveNoFiles)
{
    DiagnosticLogging::setEnabled(true);
    AssistantStore& store = makeStore();
    SimulatedScreenshotBurst::Script script;
    // Five frames but two pictures: with the seed, three files stay listed while three repeats
    // have to go.
    script.frames = {picture(500), picture(501), picture(500), picture(501), picture(500)};
    script.holdUntilCancelled = true;
    burst().setScript(script);
    awaitValue(store.requestScreenshotVoiceInput(std::nullopt, std::nullopt, false, {}));
    // Counts reports, repeats included. Waiting for 5 makes sure that the last repeat has been
    // handled, which the list cannot show because it stops growing at 3.
    const auto keyFrames = [&] {
        qsizetype count = 0;
        for (const QString& line : trace())
            count += line.startsWith(QStringLiteral("screenshotSession keyFrame ")) ? 1 : 0;
        return count;
    };
    ASSERT_TRUE(waitUntil([&] { return keyFrames() == 5; }));
    EXPECT_EQ(store.currentInputScreenshotURLs().size(), 3);
    EXPECT_EQ(sorted(filesOnDisk()), sorted(store.currentResolvedScreenshotPaths()));

    // Three files are fewer than the limit of twenty, so finalising has to hand all of them on.
    const QList<QUrl> selected = awaitValue(store.finalizeCurrentInputScreenshotURLs());
    EXPECT_EQ(selected.size(), 3) << "the burst's end names the deleted repeats again";
    EXPECT_EQ(sorted(filesOnDisk()), sorted(pathsOf(selected)));
}

TEST_F(ScreenshotSessionTest, ScreenshotSessionsFinalisingHandsOnAtMostTwentyAndDeletesTheRest)
{
    DiagnosticLogging::setEnabled(true);
    AssistantStore& store = makeStore();
    // The seed and 34 frames make 35, above the twenty that may be handed on and below the burst's
    // limit of 60, so finalising has to drop at least 15.
    setFrames(34, true);
    awaitValue(store.requestScreenshotVoiceInput(9, std::nullopt, false, {}));
    ASSERT_EQ(store.currentInputScreenshotURLs().size(), 1) << "the fresh seed alone right after the capture";
    ASSERT_TRUE(waitUntil([&] { return store.currentInputScreenshotURLs().size() == 35; }));

    const QList<QUrl> selected = awaitValue(store.finalizeCurrentInputScreenshotURLs());
    // The test fixes only the bounds, since how many are picked is up to the selection; the checks
    // below use the actual size.
    EXPECT_LE(selected.size(), 20);
    EXPECT_GE(selected.size(), 2);
    // The list still names all 35 captures after finalising, although only the selected files
    // exist, so a path from it must not be taken as proof of a file.
    EXPECT_EQ(store.currentInputScreenshotURLs().size(), 35);
    EXPECT_EQ(burst().running(), 0) << "the running burst was awaited to its end";
    QStringList expected = pathsOf(selected);
    expected.sort();
    QStringList onDisk = filesOnDisk();
    onDisk.sort();
    EXPECT_EQ(onDisk, expected);
    EXPECT_TRUE(traceHas(QStringLiteral("screenshotSession finalized captured=35 selected=%1").arg(selected.size())));
    EXPECT_FALSE(store.hasCurrentScreenshotSessionTask());
}

TEST_F(ScreenshotSessionTest, ScreenshotSessionsFinalisingAwaitsTheBurstsLastFrames)
{
    AssistantStore& store = makeStore();
    // Slow frames: finalising asks the burst to stop while it runs; whatever it kept is
    // applied before the selection, and nothing selected is deleted afterwards.
    setFrames(3, true, std::chrono::milliseconds(30));
    awaitValue(store.requestScreenshotVoiceInput(std::nullopt, std::nullopt, false, {}));
    // Seed and at least one frame: enough to know that the burst is under way, without waiting for
    // its last frame.
    ASSERT_TRUE(waitUntil([&] { return store.currentInputScreenshotURLs().size() >= 2; }));
    const QList<QUrl> selected = awaitValue(store.finalizeCurrentInputScreenshotURLs(0));
    EXPECT_EQ(burst().running(), 0);
    // Compared without sorting: the store's resolved paths must match the selection in order too.
    EXPECT_EQ(pathsOf(selected), store.currentResolvedScreenshotPaths());
    // Lets queued work run first, so a deletion that arrives late would show in the loop below.
    QCoreApplication::processEvents();
    for (const QUrl& url : selected)
        EXPECT_TRUE(QFileInfo::exists(url.toLocalFile())) << url.toLocalFile().toStdString();

    // No session task: finalising returns at once with the single file.
    store.discardCurrentInputScreenshots(QStringLiteral("regressionCompleted"));
    setFrames(0, false);
    awaitValue(store.requestScreenshotVoiceInput(std::nullopt, std::nullopt, false, {}));
    // The script has no frames and no hold, so the task ends by itself and leaves just the seed.
    ASSERT_TRUE(waitUntil([&] { return !store.hasCurrentScreenshotSessionTask(); }));
    EXPECT_EQ(awaitValue(store.finalizeCurrentInputScreenshotURLs()).size(), 1);
}

TEST_F(ScreenshotSessionTest, ScreenshotSessionsLateFramesAfterDiscardingAreDeleted)
{
    DiagnosticLogging::setEnabled(true);
    AssistantStore& store = makeStore();
    setFrames(2, true);
    awaitValue(store.requestScreenshotVoiceInput(std::nullopt, std::nullopt, false, {}));
    ASSERT_TRUE(waitUntil([&] { return store.currentInputScreenshotURLs().size() == 3; }));
    // Taken before the discard, because the late frame below must carry the id of the session that
    // was given up.
    const QUuid oldSession = store.currentInputScreenshotSessionID();
    store.discardCurrentInputScreenshots(QStringLiteral("transcriptionFailed"));
    EXPECT_TRUE(traceHas(QStringLiteral("screenshotSession current discarded reason=transcriptionFailed files=3")));
    EXPECT_FALSE(store.currentInputScreenshot().has_value());
    EXPECT_FALSE(store.currentInputScreenshotURL().has_value());
    EXPECT_TRUE(store.currentInputScreenshotURLs().isEmpty());
    EXPECT_FALSE(store.currentInputScreenshotFrame().has_value());
    ASSERT_TRUE(waitUntil([&] { return burstsIdle() && filesOnDisk().isEmpty(); }));

    // A frame of the given-up session that still comes in is deleted, not listed.
    const QString late = folder() + QStringLiteral("/late.png");
    // Written directly into the folder, so the store knows nothing of the file until the next call
    // reports it.
    ASSERT_TRUE(picture(3).save(late, "PNG"));
    store.recordScreenshotSessionKeyFrame(QUrl::fromLocalFile(late), oldSession);
    EXPECT_FALSE(QFileInfo::exists(late));
    EXPECT_TRUE(store.currentInputScreenshotURLs().isEmpty());

    store.clearDebugTrace();
    // Discarding with nothing captured is allowed and still traced, with a count of 0.
    store.discardCurrentInputScreenshots(QStringLiteral("noSpeechDetected"));
    EXPECT_TRUE(traceHas(QStringLiteral("screenshotSession current discarded reason=noSpeechDetected files=0")));
}

TEST_F(ScreenshotSessionTest, ScreenshotSessionsFreshInputCancelledDuringCaptureDeletesItsFile)
{
    AssistantStore& store = makeStore();
    gate(1);
    bool current = true;
    // The input turns stale before the gate opens, so the grab is sure to return to a request that
    // is no longer wanted.
    QTimer::singleShot(30, [&] {
        current = false;
        open(1);
    });
    // awaitTask keeps the error for inspection, where awaitValue is used for results that are
    // expected to arrive.
    const auto outcome = awaitTask(store.requestScreenshotVoiceInput(std::nullopt, QStringLiteral(" hi "), false,
                                                                     [&] { return current; }));
    ASSERT_TRUE(outcome.failed());
    EXPECT_THROW(std::rethrow_exception(outcome.error), InputNoLongerCurrent);
    EXPECT_TRUE(filesOnDisk().isEmpty());
    EXPECT_FALSE(store.currentInputScreenshotURL().has_value());
    EXPECT_TRUE(store.currentInputScreenshotURLs().isEmpty());
    // The text was taken over, trimmed, although the capture failed: cancelling removes the
    // picture and leaves the draft.
    EXPECT_EQ(store.draftText(), QStringLiteral("hi"));

    // Not current on entry: nothing changes at all.
    store.setDraftText(QStringLiteral("kept"));
    const auto refused =
        awaitTask(store.requestScreenshotVoiceInput(std::nullopt, std::nullopt, false, [] { return false; }));
    EXPECT_TRUE(refused.failed());
    EXPECT_EQ(store.draftText(), QStringLiteral("kept"));
    // Still the one grab from above: the refused request never reached the screen.
    EXPECT_EQ(screen().grabs(), 1);
}

TEST_F(ScreenshotSessionTest, ScreenshotSessionsCaptureAndVisionFailuresReachTheStatusLine)
{
    AssistantStore& store = makeStore();
    static_cast<SimulatedScreenCapturePermission&>(*root.services().screenCapturePermission).setGranted(false);
    const auto outcome = awaitTask(store.requestScreenshotVoiceInput(std::nullopt, std::nullopt, false, {}));
    ASSERT_TRUE(outcome.failed());
    // The test passes the task's error on itself; this call is what turns it into the idle mode
    // and the two messages.
    store.failScreenshotCapture(outcome.error);
    const QString description = ScreenCaptureError::describe(outcome.error);
    EXPECT_FALSE(description.isEmpty());
    EXPECT_EQ(store.currentInputMode(), InputMode::idle);
    EXPECT_EQ(store.currentInputStatus(), description);
    EXPECT_EQ(store.lastCaptureMessage(), QStringLiteral("截图失败：") + description);

    store.beginVisionAnalysis();
    EXPECT_EQ(store.currentInputStatus(), QStringLiteral("正在把截图发给视觉模型..."));
    // A reply of blanks alone counts as empty. It changes the capture message but leaves the
    // status line as it was, so only the real answer below moves the status to finished.
    store.captureVisionResult(QStringLiteral(" \n "));
    EXPECT_EQ(store.lastCaptureMessage(), QStringLiteral("视觉模型没有返回内容。"));
    EXPECT_EQ(store.currentInputStatus(), QStringLiteral("正在把截图发给视觉模型..."));
    store.captureVisionResult(QStringLiteral("a window"));
    EXPECT_EQ(store.currentInputStatus(), QStringLiteral("屏幕分析完成。"));
    EXPECT_EQ(store.lastCaptureMessage(), QStringLiteral("已分析屏幕。"));
}
