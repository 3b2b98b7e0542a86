/*
 * Takes a first screenshot, the seed, and then a burst of frames on a worker thread, for a pending
 * session prepared ahead and for the current input. Results arrive later on the main thread
 * carrying a session id, which is compared with the pending and the current id; frames that match
 * neither are deleted. adoptPendingScreenshotSession() turns a pending session into the current
 * one while its burst goes on. finalizeCurrentInputScreenshotURLs() stops the session, picks the
 * frames to hand on and deletes the others. A file is looked after only while a list names it, so
 * each path that drops one also removes it.
 */
#include "store/AssistantStore.h"

#include "configuration/L10n.h"
#include "configuration/L10nFill.h"
#include "diagnostics/AppLogger.h"
#include "screen/ScreenCaptureError.h"
#include "screen/ScreenCaptureService.h"
#include "screen/ScreenshotFrameSampler.h"

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTimer>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QPromise>
#include <QThread>

namespace {

// Eight hex digits are enough to match the log lines of one session.
QString shortID(const QUuid& id)
{
    return id.toString(QUuid::WithoutBraces).toUpper().left(8);
}

QString pidText(std::optional<qint32> pid)
{
    return pid ? QString::number(*pid) : QStringLiteral("nil");
}

// The logs show the file's name without its folder.
QString fileName(const QUrl& url)
{
    return QFileInfo(url.toLocalFile()).fileName();
}

QString trimmedInstruction(const std::optional<QString>& instruction)
{
    return instruction ? instruction->trimmed() : QString();
}

// Deletes the files of `candidates` that `kept` does not list.
void removeUnlisted(AssistantStore& store, const QList<QUrl>& candidates, const QList<QUrl>& kept)
{
    // Compares local paths as plain strings, so both lists must spell a path the same way.
    QSet<QString> listed;
    for (const QUrl& url : kept)
        listed.insert(url.toLocalFile());
    QList<QUrl> dropped;
    for (const QUrl& url : candidates) {
        if (!listed.contains(url.toLocalFile()))
            dropped.append(url);
    }
    store.removeTemporaryScreenshots(dropped);
}

// Merges a session's frames; a frame whose bytes are already listed is deleted, since no
// one would hand it on or remove it once it is left out of the list. A frame deleted so
// earlier and named again by the burst's end stays out.
QList<QUrl> mergedFrames(AssistantStore& store, const QList<QUrl>& existing, const QList<QUrl>& added)
{
    QList<QUrl> present;
    // If the burst names a, b and c at its end and b was deleted earlier as a duplicate, only a
    // and c go on.
    for (const QUrl& url : added) {
        if (QFileInfo::exists(url.toLocalFile()))
            present.append(url);
    }
    const QList<QUrl> merged = store.mergedScreenshotURLs(existing, present);
    // Only the added files can be deleted here; those in `existing` are not touched.
    removeUnlisted(store, present, merged);
    return merged;
}

// Never waits past this for a session that was asked to stop: a stopped burst returns
// within one frame interval and the seed capture has its own tool deadline.
constexpr int sessionEndDeadlineMs = 20000;

} // namespace

// MARK: the session request and folder

ScreenCaptureRequest AssistantStore::screenshotSessionRequest(std::optional<qint32> preferredProcessID)
{
    // Shared by the pending and the current session, so a change here affects both. The longest
    // duration comes to three minutes.
    ScreenCaptureRequest request;
    request.mode = ScreenCaptureMode::automatic;
    request.preferredProcessID = preferredProcessID;
    request.maxFrames = 60;
    request.interCaptureDelayMs = 120;
    request.stableFrameThreshold = 3;
    request.initialActivityWindowMs = 4000;
    request.inactivityTimeoutMs = 1500;
    request.maxDurationMs = 180000;
    request.stopOnInactivity = false;
    return request;
}

QString AssistantStore::screenshotStorageFolder() const
{
    return m_screenshotFiles.folder();
}

// MARK: the pending session

void AssistantStore::preparePendingScreenshotSession(std::optional<qint32> preferredProcessID)
{
    // Must come first: it clears the pending fields, and after the lines below it would throw away
    // the new session.
    discardPendingScreenshotSession(QStringLiteral("replacePending"));
    const QUuid sessionID = QUuid::createUuid();
    // Set before the coroutine starts, since that runs at once up to its first wait and later
    // finds its session by this id.
    m_pendingInputScreenshotSessionID = sessionID;
    appendDebug([&] {
        return QStringLiteral("screenshotSession pending started session=") + shortID(sessionID) + QStringLiteral(" pid=")
               + pidText(preferredProcessID);
    });
    auto handle = std::make_shared<ScreenshotSessionHandle>();
    m_pendingInputScreenshotSessionTask = handle;
    runPendingScreenshotSession(sessionID, preferredProcessID, handle);
}

// Gives up the pending session and deletes its files; without a session it does nothing harmful.
// Cancelling does not wait for the burst: the id is gone, so frames that still arrive match no
// session and are deleted then.
void AssistantStore::discardPendingScreenshotSession(const QString& reason)
{
    // Copied because the member list is cleared before the files are removed.
    const QList<QUrl> files = m_pendingInputScreenshotURLs;
    if (m_pendingInputScreenshotSessionTask)
        m_pendingInputScreenshotSessionTask->cancel();
    m_pendingInputScreenshotSessionTask.reset();
    m_pendingInputScreenshotSessionID.reset();
    m_pendingInputScreenshot.reset();
    m_pendingInputScreenshotURLs.clear();
    removeTemporaryScreenshots(files);
    if (!files.isEmpty()) {
        appendDebug([&] {
            return QStringLiteral("screenshotSession pending discarded reason=") + reason + QStringLiteral(" files=")
                   + QString::number(files.size());
        });
    }
}

// Picks the source of the capture and returns its task. A collaborator, if set, takes the place of
// the service.
QCoro::Task<CapturedScreenshot> AssistantStore::captureSeedScreenshot(std::optional<qint32> preferredProcessID)
{
    const QString folder = screenshotStorageFolder();
    std::optional<qint64> pid;
    if (preferredProcessID)
        pid = *preferredProcessID;
    if (m_collaborators.captureVisibleContext)
        return m_collaborators.captureVisibleContext(pid, folder);
    // Made at the first capture and reused for later ones.
    if (!m_screenCapture)
        m_screenCapture = std::make_shared<ScreenCaptureService>(m_collaborators.platform);
    // The service must outlive its capture: the task keeps a reference.
    auto capture = [](std::shared_ptr<ScreenCaptureService> service, std::optional<qint64> processID,
                      QString into) -> QCoro::Task<CapturedScreenshot> {
        auto task = service->captureVisibleContext(processID, into);
        co_return co_await std::move(task);
    };
    // The lambda object ends with this function while its coroutine may still be running. The
    // values are therefore passed as parameters, which the coroutine keeps; captures would be
    // gone.
    return capture(m_screenCapture, pid, folder);
}

// Takes the seed, then runs the burst. The session may be discarded or adopted during either wait,
// so each result is matched against the ids again instead of being assumed to belong to the
// pending session.
QCoro::Task<> AssistantStore::runPendingScreenshotSession(QUuid sessionID, std::optional<qint32> preferredProcessID,
                                                          std::shared_ptr<ScreenshotSessionHandle> handle)
{
    QPointer<AssistantStore> self(this);
    struct Finish {
        std::shared_ptr<ScreenshotSessionHandle> handle;
        // Runs on every way out, early returns included. Without it waitForScreenshotSession()
        // would sit out its full time for a session that has already ended.
        ~Finish() { handle->markFinished(); }
    } finish{handle};

    std::optional<CapturedScreenshot> seed;
    std::exception_ptr failure;
    try {
        auto capture = captureSeedScreenshot(preferredProcessID);
        seed = co_await std::move(capture);
    } catch (...) {
        failure = std::current_exception();
    }
    // With the store gone no list will ever name this file, so it is deleted directly.
    if (!self) {
        if (seed)
            QFile::remove(seed->filePath);
        co_return;
    }
    if (failure) {
        // A capture that fails after a cancel is not reported as a failure, and the pending
        // fields, which may belong to a newer session by now, are left alone.
        if (handle->isCancelled()) {
            appendDebug([&] { return QStringLiteral("screenshotSession pending cancelled session=") + shortID(sessionID); });
            co_return;
        }
        failPendingScreenshotSession(sessionID, failure);
        co_return;
    }

    const QUrl seedURL = QUrl::fromLocalFile(seed->filePath);
    bool placed = false;
    // Filling m_pendingInputScreenshot is what ends the wait in adoptPendingScreenshotSession().
    if (m_pendingInputScreenshotSessionID == sessionID) {
        m_pendingInputScreenshot = seed;
        m_pendingInputScreenshotURLs = {seedURL};
        appendDebug([&] {
            return QStringLiteral("screenshotSession pending ready session=") + shortID(sessionID)
                   + QStringLiteral(" file=") + fileName(seedURL);
        });
        placed = true;
    } else if (m_currentInputScreenshotSessionID == sessionID) {
        installCurrentScreenshot(*seed);
        placed = true;
    }
    // A seed that belongs to no session or to a cancelled one is deleted, and no burst is started
    // for it.
    if (!placed || handle->isCancelled()) {
        QFile::remove(seed->filePath);
        if (handle->isCancelled())
            appendDebug([&] { return QStringLiteral("screenshotSession pending cancelled session=") + shortID(sessionID); });
        co_return;
    }

    std::optional<ScreenshotBurst::Response> response;
    try {
        // The burst gets the handle's own flag, which is how a cancel reaches the worker thread.
        auto burst = runScreenshotBurst(sessionID, seed->filePath, preferredProcessID, handle->cancelled);
        response = co_await std::move(burst);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (response) {
        completeScreenshotSession(*response, *seed, sessionID);
        co_return;
    }
    failPendingScreenshotSession(sessionID, failure);
}

// For a pending session the id goes too, so it can no longer be adopted. For a current one only
// the task is dropped, and the screenshots taken so far stay in use. A session that is neither is
// just logged.
void AssistantStore::failPendingScreenshotSession(const QUuid& sessionID, const std::exception_ptr& failure)
{
    if (m_pendingInputScreenshotSessionID == sessionID) {
        m_pendingInputScreenshotSessionID.reset();
        m_pendingInputScreenshotSessionTask.reset();
    } else if (m_currentInputScreenshotSessionID == sessionID) {
        m_currentInputScreenshotSessionTask.reset();
    }
    const QString description = ScreenCaptureError::describe(failure);
    appendDebug([&] { return QStringLiteral("screenshotSession pending failed ") + description; });
    ORVANE_LOG(QStringLiteral("store screenshotSession pending failed message=") + description);
}

// Runs the burst on a thread of its own and returns its response, or throws what it threw. Frames
// do not wait for the end; each one is recorded as it arrives.
QCoro::Task<ScreenshotBurst::Response> AssistantStore::runScreenshotBurst(QUuid sessionID, QString seedPath,
                                                                          std::optional<qint32> preferredProcessID,
                                                                          std::shared_ptr<std::atomic<bool>> cancelled)
{
    QPointer<AssistantStore> self(this);
    // Frames and the end travel as queued calls to the main thread, so every frame is
    // applied before the end.
    QObject* mainContext = QCoreApplication::instance();
    // QPromise cannot be copied, so the lambdas share it through a pointer.
    auto promise = std::make_shared<QPromise<ScreenshotBurst::Response>>();
    QFuture<ScreenshotBurst::Response> future = promise->future();
    promise->start();
    // Copied into the worker along with the other values, so the burst and the cancel flag stay
    // alive as long as the thread needs them, even without the store.
    std::shared_ptr<ScreenshotBurst> burst = m_collaborators.platform.screenshotBurst;
    const ScreenCaptureRequest request = screenshotSessionRequest(preferredProcessID);
    QThread* worker = QThread::create([=] {
        const auto onFrame = [&](const QString& path) {
            QMetaObject::invokeMethod(
                mainContext,
                [self, sessionID, path] {
                    if (self)
                        self->recordScreenshotSessionKeyFrame(QUrl::fromLocalFile(path), sessionID);
                },
                Qt::QueuedConnection);
        };
        ScreenshotBurst::Response response;
        std::exception_ptr failure;
        try {
            // A platform without a burst is reported through the same path as a capture that
            // failed.
            if (!burst)
                throw ScreenCaptureError(ScreenCaptureError::Kind::captureFailed);
            response = burst->continueFrom(seedPath, request, onFrame, *cancelled);
        } catch (...) {
            // An exception must not leave the thread's function, so it is carried to the main
            // thread and stored in the promise.
            failure = std::current_exception();
        }
        QMetaObject::invokeMethod(
            mainContext,
            [promise, response, failure] {
                if (failure)
                    promise->setException(failure);
                else
                    promise->addResult(response);
                // Needed after an error as well as a result: the coroutine waiting on the future
                // goes on only when it is finished.
                promise->finish();
            },
            Qt::QueuedConnection);
    });
    worker->setObjectName(QStringLiteral("Orvane.ScreenshotBurst"));
    // Nobody waits for the thread, so the object arranges its own deletion once the thread has
    // ended.
    QObject::connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    worker->start();
    // An exception stored in the promise is thrown here and lands in the catch of the calling
    // session.
    co_return co_await future;
}

// MARK: adopting and starting the current session

QCoro::Task<bool> AssistantStore::adoptPendingScreenshotSession(std::optional<QString> initialInstruction,
                                                                int waitMilliseconds, std::function<bool()> isCurrent)
{
    // Makes the pending session the current one as soon as its seed is there, and returns true
    // only then. On false the pending session is left as it is, so the caller still has to discard
    // or replace it.
    QPointer<AssistantStore> self(this);
    // Without a check from the caller the input counts as current throughout.
    if (!isCurrent)
        isCurrent = [] { return true; };
    if (!m_pendingInputScreenshotSessionID)
        co_return false;
    const QUuid sessionID = *m_pendingInputScreenshotSessionID;
    if (!isCurrent())
        co_return false;
    // Waits at least 100 ms even if the caller passes 0. With a look every 20 ms that leaves about
    // five chances for the seed to arrive.
    const QDeadlineTimer deadline(std::max(waitMilliseconds, 100));
    while (m_pendingInputScreenshotSessionID == sessionID && isCurrent() && !m_pendingInputScreenshot
           && !deadline.hasExpired()) {
        co_await QCoro::sleepFor(std::chrono::milliseconds(20));
        if (!self)
            co_return false;
    }
    // The loop can end because the seed came, the session was replaced, the input went stale or
    // time ran out; only the first allows the adoption.
    if (!isCurrent() || m_pendingInputScreenshotSessionID != sessionID || !m_pendingInputScreenshot) {
        appendDebug([] { return QStringLiteral("screenshotSession pending adopt missed"); });
        co_return false;
    }

    // There is no wait from here to the end, so no queued frame can arrive while the session is
    // half moved.
    const CapturedScreenshot seed = *m_pendingInputScreenshot;
    m_usesSeparateVoiceResult = false;
    m_voiceResultText.clear();
    setCurrentInputMode(InputMode::screenshotVoice);
    m_lastTranscriptionContext.reset();
    emit lastTranscriptionContextChanged();
    m_pendingTranscriptionContext.reset();
    m_pendingIntentClassifierContext.reset();
    setLastCaptureMessage(std::nullopt);
    const QString instruction = trimmedInstruction(initialInstruction);
    setDraftText(instruction);
    m_voiceSessionPrefix = instruction;
    setCurrentInputStatus(QStringLiteral(L10N_MARK("已截屏，正在等待语音补充。")));
    // Ends the previous current session and gives it a fresh id. After the two lines below it
    // would cancel the session being adopted and overwrite its id.
    cancelCurrentInputScreenshotSession();
    m_currentInputScreenshotSessionID = sessionID;
    // The same handle goes on, so the burst is not interrupted; its next frames find their id
    // among the current fields.
    m_currentInputScreenshotSessionTask = m_pendingInputScreenshotSessionTask;
    installCurrentScreenshot(seed);
    // Replaces the list that installCurrentScreenshot() has just added to, leaving the seed first
    // and then the frames of this session, without those of an earlier input.
    m_currentInputScreenshotURLs =
        mergedScreenshotURLs({QUrl::fromLocalFile(seed.filePath)}, m_pendingInputScreenshotURLs);
    // Sent again because the list has changed since installCurrentScreenshot() sent it.
    emit currentInputScreenshotChanged();
    // The fields are cleared by hand because discardPendingScreenshotSession() would also cancel
    // the burst and delete files that now belong to the current session.
    m_pendingInputScreenshotSessionID.reset();
    m_pendingInputScreenshotSessionTask.reset();
    m_pendingInputScreenshot.reset();
    m_pendingInputScreenshotURLs.clear();
    const QString fields = QStringLiteral("session=") + shortID(sessionID) + QStringLiteral(" frames=")
                           + QString::number(m_currentInputScreenshotURLs.size());
    appendDebug([&] { return QStringLiteral("screenshotSession pending adopted ") + fields; });
    ORVANE_LOG(QStringLiteral("store screenshotSession pending adopted ") + fields);
    co_return true;
}

// Starts a burst for a seed that is already installed. An earlier session must be cancelled before
// this call, since its handle is simply overwritten here.
void AssistantStore::startCurrentInputScreenshotSession(const CapturedScreenshot& seedScreenshot,
                                                        std::optional<qint32> preferredProcessID)
{
    const QUuid sessionID = QUuid::createUuid();
    m_currentInputScreenshotSessionID = sessionID;
    auto handle = std::make_shared<ScreenshotSessionHandle>();
    m_currentInputScreenshotSessionTask = handle;
    runCurrentScreenshotSession(sessionID, seedScreenshot, preferredProcessID, handle);
}

// The burst half of a session whose seed is already taken. It holds the seed by value because the
// caller's copy is gone by the time the burst ends.
QCoro::Task<> AssistantStore::runCurrentScreenshotSession(QUuid sessionID, CapturedScreenshot seed,
                                                          std::optional<qint32> preferredProcessID,
                                                          std::shared_ptr<ScreenshotSessionHandle> handle)
{
    QPointer<AssistantStore> self(this);
    struct Finish {
        std::shared_ptr<ScreenshotSessionHandle> handle;
        ~Finish() { handle->markFinished(); }
    } finish{handle};
    std::optional<ScreenshotBurst::Response> response;
    std::exception_ptr failure;
    try {
        auto burst = runScreenshotBurst(sessionID, seed.filePath, preferredProcessID, handle->cancelled);
        response = co_await std::move(burst);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (response) {
        completeScreenshotSession(*response, seed, sessionID);
        co_return;
    }
    // A newer session may have taken over during the burst. Going on would then reset the task of
    // that session.
    if (m_currentInputScreenshotSessionID != sessionID)
        co_return;
    const QString description = ScreenCaptureError::describe(failure);
    appendDebug([&] { return QStringLiteral("screenshotSession failed ") + description; });
    ORVANE_LOG(QStringLiteral("store screenshotSession failed message=") + description);
    // The id and the images stay, so the input can go on with the seed and the frames that came
    // before the failure.
    m_currentInputScreenshotSessionTask.reset();
}

// Stops the burst but keeps the screenshots gathered so far; discardCurrentInputScreenshots() is
// the one that deletes them.
void AssistantStore::cancelCurrentInputScreenshotSession()
{
    if (m_currentInputScreenshotSessionTask)
        m_currentInputScreenshotSessionTask->cancel();
    m_currentInputScreenshotSessionTask.reset();
    // A fresh id that no burst knows: frames still on their way match nothing and are deleted on
    // arrival.
    m_currentInputScreenshotSessionID = QUuid::createUuid();
}

void AssistantStore::installCurrentScreenshot(const CapturedScreenshot& shot)
{
    const QUrl url = QUrl::fromLocalFile(shot.filePath);
    m_currentInputScreenshot = shot.image;
    m_currentInputScreenshotURL = url;
    // Cleared first because a shot may come without a frame, and the rectangle of the previous one
    // would then remain.
    m_currentInputScreenshotFrame.reset();
    if (shot.capturedFrame)
        m_currentInputScreenshotFrame = shot.capturedFrame->toRect();
    m_currentInputScreenshotURLs = mergedScreenshotURLs(m_currentInputScreenshotURLs, {url});
    emit currentInputScreenshotChanged();
}

// MARK: late events

void AssistantStore::recordScreenshotSessionKeyFrame(const QUrl& url, const QUuid& sessionID)
{
    // The id decides, not where the session started: frames of an adopted session go to the
    // current list from the moment of adoption.
    if (m_pendingInputScreenshotSessionID == sessionID) {
        m_pendingInputScreenshotURLs = mergedFrames(*this, m_pendingInputScreenshotURLs, {url});
        appendDebug([&] {
            return QStringLiteral("screenshotSession pending keyFrame file=") + fileName(url) + QStringLiteral(" total=")
                   + QString::number(m_pendingInputScreenshotURLs.size());
        });
    } else if (m_currentInputScreenshotSessionID == sessionID) {
        m_currentInputScreenshotURLs = mergedFrames(*this, m_currentInputScreenshotURLs, {url});
        emit currentInputScreenshotChanged();
        appendDebug([&] {
            return QStringLiteral("screenshotSession keyFrame file=") + fileName(url) + QStringLiteral(" total=")
                   + QString::number(m_currentInputScreenshotURLs.size());
        });
    } else {
        // The session was discarded or replaced, so no list will ever name this file.
        removeTemporaryScreenshots({url});
    }
}

// Builds the list anew from the seed and the frames in the response instead of adding to what was
// recorded live. With seed s, live frames a and b, and b deleted as a duplicate, a response naming
// a and b gives s and a.
void AssistantStore::completeScreenshotSession(const ScreenshotBurst::Response& response,
                                               const CapturedScreenshot& seedScreenshot, const QUuid& sessionID)
{
    QList<QUrl> frames;
    for (const QString& path : response.screenshots)
        frames.append(QUrl::fromLocalFile(path));
    const QList<QUrl> seed{QUrl::fromLocalFile(seedScreenshot.filePath)};
    if (m_pendingInputScreenshotSessionID == sessionID) {
        m_pendingInputScreenshotURLs = mergedFrames(*this, seed, frames);
        // The id stays, so a finished session can still be adopted; its task is then null, and
        // finalizing has nothing to wait for.
        m_pendingInputScreenshotSessionTask.reset();
        appendDebug([&] {
            return QStringLiteral("screenshotSession pending completed frames=")
                   + QString::number(m_pendingInputScreenshotURLs.size()) + QStringLiteral(" stopReason=")
                   + response.stopReason;
        });
    } else if (m_currentInputScreenshotSessionID == sessionID) {
        m_currentInputScreenshotURLs = mergedFrames(*this, seed, frames);
        m_currentInputScreenshotSessionTask.reset();
        emit currentInputScreenshotChanged();
        const QString fields = QStringLiteral("frames=") + QString::number(m_currentInputScreenshotURLs.size())
                               + QStringLiteral(" stopReason=") + response.stopReason;
        appendDebug([&] { return QStringLiteral("screenshotSession completed ") + fields; });
        ORVANE_LOG(QStringLiteral("store screenshotSession completed ") + fields);
    } else {
        removeTemporaryScreenshots(frames);
    }
}

// MARK: screenshot files

QList<QUrl> AssistantStore::mergedScreenshotURLs(const QList<QUrl>& existing, const QList<QUrl>& added)
{
    return m_screenshotFiles.merged(existing, added);
}

void AssistantStore::removeTemporaryScreenshots(const QList<QUrl>& urls)
{
    m_screenshotFiles.remove(urls);
}

// MARK: the fresh screenshot input and vision results

QCoro::Task<> AssistantStore::requestScreenshotVoiceInput(std::optional<qint32> preferredProcessID,
                                                          std::optional<QString> initialInstruction,
                                                          bool preserveTranscriptionMetadata,
                                                          std::function<bool()> isCurrent)
{
    // Drops any pending session, takes a fresh seed and starts the current session with it. Throws
    // InputNoLongerCurrent if the input goes stale, and lets an error of the capture through to
    // the caller, with the mode and draft already changed.
    QPointer<AssistantStore> self(this);
    if (!isCurrent)
        isCurrent = [] { return true; };
    if (!isCurrent())
        throw InputNoLongerCurrent();
    m_usesSeparateVoiceResult = false;
    m_voiceResultText.clear();
    discardPendingScreenshotSession(QStringLiteral("fallbackCapture"));
    appendDebug([&] { return QStringLiteral("requestScreenshotVoiceInput pid=") + pidText(preferredProcessID); });
    setCurrentInputMode(InputMode::screenshotVoice);
    // The caller can keep the transcription context for an input that continues; the intent
    // classifier context is cleared either way.
    if (!preserveTranscriptionMetadata) {
        m_lastTranscriptionContext.reset();
        emit lastTranscriptionContextChanged();
        m_pendingTranscriptionContext.reset();
    }
    m_pendingIntentClassifierContext.reset();
    setLastCaptureMessage(std::nullopt);
    setDraftText(trimmedInstruction(initialInstruction));
    // Done before the wait, so that frames of the old session cannot enter the list while the new
    // capture is running.
    cancelCurrentInputScreenshotSession();

    auto capture = captureSeedScreenshot(preferredProcessID);
    const CapturedScreenshot shot = co_await std::move(capture);
    // The store is checked before isCurrent() is asked. Each of these exits deletes the file,
    // which nothing else knows about yet.
    if (!self) {
        QFile::remove(shot.filePath);
        throw InputNoLongerCurrent();
    }
    if (!isCurrent()) {
        QFile::remove(shot.filePath);
        throw InputNoLongerCurrent();
    }
    const QUrl url = QUrl::fromLocalFile(shot.filePath);
    appendDebug([&] { return QStringLiteral("screenshot captured url=") + fileName(url); });
    m_currentInputScreenshot = shot.image;
    m_currentInputScreenshotURL = url;
    // Replaces the list instead of merging as installCurrentScreenshot() does, so the new input
    // starts with its own seed alone.
    m_currentInputScreenshotURLs = {url};
    m_currentInputScreenshotFrame.reset();
    if (shot.capturedFrame)
        m_currentInputScreenshotFrame = shot.capturedFrame->toRect();
    emit currentInputScreenshotChanged();
    // Read after the capture, so it includes what became of the draft in the meantime.
    m_voiceSessionPrefix = m_draftText;
    setCurrentInputStatus(QStringLiteral(L10N_MARK("已截屏，正在等待语音补充。")));
    // Comes last because the burst starts at once and its frames are added to the list set above.
    startCurrentInputScreenshotSession(shot, preferredProcessID);
}

void AssistantStore::failScreenshotCapture(const std::exception_ptr& error)
{
    appendDebug([&] { return QStringLiteral("failScreenshotCapture ") + ScreenCaptureError::describe(error); });
    // The user gets the sentence form, while the log line above holds the other description.
    const QString description = ScreenCaptureError::sentence(error);
    setCurrentInputMode(InputMode::idle);
    refreshPermissionStates();
    setCurrentInputStatus(description);
    setLastCaptureMessage(L10n::fill(QStringLiteral(L10N_MARK("截图失败：{0}")), description));
}

void AssistantStore::beginVisionAnalysis()
{
    appendDebug([] { return QStringLiteral("beginVisionAnalysis"); });
    setCurrentInputMode(InputMode::idle);
    setCurrentInputStatus(QStringLiteral(L10N_MARK("正在把截图发给视觉模型...")));
    setLastCaptureMessage(std::nullopt);
}

void AssistantStore::captureVisionResult(const QString& text)
{
    // Only the length of the answer is logged; the text itself is not stored here.
    appendDebug([&] { return QStringLiteral("captureVisionResult length=") + QString::number(text.size()); });
    // An answer of nothing but white space counts as empty. The status line then stays as it was,
    // and only the message changes.
    if (text.trimmed().isEmpty()) {
        setLastCaptureMessage(QStringLiteral(L10N_MARK("视觉模型没有返回内容。")));
        return;
    }
    setCurrentInputStatus(QStringLiteral(L10N_MARK("屏幕分析完成。")));
    setLastCaptureMessage(QStringLiteral(L10N_MARK("已分析屏幕。")));
}

void AssistantStore::failVisionAnalysis(const std::exception_ptr& error)
{
    const QString description = ScreenCaptureError::describe(error);
    appendDebug([&] { return QStringLiteral("failVisionAnalysis ") + description; });
    setCurrentInputMode(InputMode::idle);
    setCurrentInputStatus(description);
    setLastCaptureMessage(L10n::fill(QStringLiteral(L10N_MARK("屏幕分析失败：{0}")), description));
}

// MARK: finalising and discarding

QStringList AssistantStore::currentResolvedScreenshotPaths() const
{
    // The list of the session comes first; the single URL counts only when the list is empty, and
    // without either the result is empty.
    QStringList paths;
    if (!m_currentInputScreenshotURLs.isEmpty()) {
        for (const QUrl& url : m_currentInputScreenshotURLs)
            paths.append(url.toLocalFile());
    } else if (m_currentInputScreenshotURL) {
        paths.append(m_currentInputScreenshotURL->toLocalFile());
    }
    return paths;
}

// Returns when the session has finished or the time is up, without telling which. A null or
// finished task returns at once; the second check matters because a signal sent earlier would be
// waited for in vain.
QCoro::Task<> AssistantStore::waitForScreenshotSession(std::shared_ptr<ScreenshotSessionHandle> task,
                                                       int timeoutMilliseconds)
{
    if (!task || task->isFinished())
        co_return;
    // The timer ends the race, not the wait: the session's last result must be applied
    // before the caller goes on, so the wait continues to the task's end (bounded).
    const int raceMs = std::max(timeoutMilliseconds, 100);
    auto first = qCoro(task.get(), &ScreenshotSessionHandle::finished, std::chrono::milliseconds(raceMs));
    co_await first;
    if (task->isFinished())
        co_return;
    // Fills up to the overall deadline: a timeout of 500 ms leaves 19500 for this wait. One of
    // 30000 is already past it and still gets the minimum of 100.
    auto rest = qCoro(task.get(), &ScreenshotSessionHandle::finished,
                            std::chrono::milliseconds(std::max(sessionEndDeadlineMs - raceMs, 100)));
    co_await rest;
}

// Ends the current session and returns the frames chosen for handing on. Their files stay on disk
// for the caller, while the captured ones left out are deleted.
QCoro::Task<QList<QUrl>> AssistantStore::finalizeCurrentInputScreenshotURLs(int waitMilliseconds)
{
    QPointer<AssistantStore> self(this);
    // Held in a local because the end of the session resets the member while this waits.
    if (const auto task = m_currentInputScreenshotSessionTask) {
        task->cancel();
        auto wait = waitForScreenshotSession(task, waitMilliseconds);
        co_await std::move(wait);
        if (!self)
            co_return {};
    }
    // Read only after the wait, so the last frames of the burst are among those to choose from.
    QList<QUrl> captured;
    for (const QString& path : currentResolvedScreenshotPaths())
        captured.append(QUrl::fromLocalFile(path));
    const QList<QUrl> selected = ScreenshotFrameSampler::sample(captured, screenshotHandOnLimit);
    // Also gives the session a fresh id, so a frame that comes after the wait ran out is deleted
    // and not added.
    cancelCurrentInputScreenshotSession();
    removeUnlisted(*this, captured, selected);
    appendDebug([&] {
        return QStringLiteral("screenshotSession finalized captured=%1 selected=%2").arg(captured.size()).arg(selected.size());
    });
    co_return selected;
}

// Throws the current screenshots away without waiting for the burst; frames that come later are
// deleted on arrival.
void AssistantStore::discardCurrentInputScreenshots(const QString& reason)
{
    QList<QUrl> files;
    // The paths are collected before the fields are cleared, since the files could not be found
    // afterwards.
    for (const QString& path : currentResolvedScreenshotPaths())
        files.append(QUrl::fromLocalFile(path));
    cancelCurrentInputScreenshotSession();
    clearScreenshotFields();
    removeTemporaryScreenshots(files);
    appendDebug([&] {
        return QStringLiteral("screenshotSession current discarded reason=") + reason + QStringLiteral(" files=")
               + QString::number(files.size());
    });
}
