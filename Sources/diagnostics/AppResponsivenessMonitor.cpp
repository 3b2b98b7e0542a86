/*
 * Detects a blocked main thread by the age of its last answer to a ping, and escalates from a log
 * line to a stack sample to a relaunch. Each tick on the monitor's thread compares the clock with
 * that last answer, acts on the delay and queues another ping; the main thread reads the clock and
 * queues the time back, which ends a stall. After construction the stall state is touched on the
 * monitor's thread alone, so it needs no lock: public calls, ping answers and sampler results are
 * all queued there. A relaunch needs a finished sample from the same stall.
 */
#include "diagnostics/AppResponsivenessMonitor.h"

#include "diagnostics/DiagnosticLogging.h"
#include "diagnostics/MainThreadSampleClassifier.h"
#include "platform/PrivateFiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStringDecoder>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <mutex>

namespace {

std::mutex sharedMutex;
std::optional<PlatformServices> sharedServices;
bool sharedCreated = false;

// Stored numbers come back as text from the settings file, so text that is a whole
// number reading counts as a number.
std::optional<double> historyEntry(const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
        return value.toDouble();
    case QMetaType::QString: {
        bool ok = false;
        // The whole text must parse: "12.5" gives 12.5, while "12x" gives no entry.
        const double number = value.toString().toDouble(&ok);
        return ok ? std::optional<double>(number) : std::nullopt;
    }
    default:
        return std::nullopt;
    }
}

// The stored history, or empty when it is absent or not a list of numbers.
QList<double> readHistory(const QVariant& stored)
{
    QVariantList items;
    if (stored.typeId() == QMetaType::QVariantList)
        items = stored.toList();
    else if (stored.typeId() == QMetaType::QStringList)
        for (const QString& s : stored.toStringList())
            items.append(s);
    else if (stored.typeId() == QMetaType::QString) // a one-entry list read back from the settings file
        items.append(stored);
    else
        return {};
    QList<double> history;
    for (const QVariant& item : items) {
        const auto entry = historyEntry(item);
        // One unreadable entry empties the whole history, so the rate limit then counts from zero.
        if (!entry)
            return {};
        history.append(*entry);
    }
    return history;
}

} // namespace

// A QObject moved to the monitor's thread, so calls queued to it run there one after another. It
// must be owned by a shared_ptr, because ping and sampler callbacks take weak references from it
// and do nothing once it is gone.
class AppResponsivenessMonitor::Core : public QObject, public std::enable_shared_from_this<Core> {
public:
    explicit Core(Environment environment)
        : m_env(std::move(environment))
        , m_lastMainAckAt(m_env.clock->uptime())
    {
    }

    void startOnQueue(const std::optional<QUuid>& session)
    {
        // The session is the one `start()` saw. If logging was switched off, or off and on again,
        // before this ran, the ids differ and the start is dropped. An existing timer makes a
        // second start do nothing.
        if (DiagnosticLogging::sessionID() != session || m_timer)
            return;
        // The time between construction and this start must not count as a stall.
        m_lastMainAckAt = m_env.clock->uptime();
        // Created here and not in the constructor, since a QTimer has to be started and deleted on
        // the thread it lives in.
        m_timer = new QTimer(this);
        m_timer->setInterval(int(tickInterval.count()));
        m_timer->setTimerType(Qt::CoarseTimer);
        connect(m_timer, &QTimer::timeout, this, [this] { timerFired(); });
        // Without this the timer still exists, which is what lets `fireTimer()` pass the check in
        // `timerFired`.
        if (m_env.runsTimer)
            m_timer->start();
        pruneStackSamples(retainedSamples);
        log([] {
            return QStringLiteral("responsiveness watchdog started stallThresholdMs=%1 sampleThresholdMs=%2 "
                                  "recoveryThresholdMs=%3")
                .arg(stallThresholdMs)
                .arg(sampleThresholdMs)
                .arg(recoveryThresholdMs);
        });
    }

    void stopOnQueue()
    {
        // Besides ending the ticks, the null pointer lets a later start build a new timer. Ping
        // answers still under way find no stall and log nothing.
        delete m_timer;
        m_timer = nullptr;
        clearStall();
    }

    void pauseOnQueue(bool paused, const QString& reason)
    {
        m_isPaused = paused;
        // Reset on pausing and on resuming alike, so time spent asleep is not taken for a stall. A
        // stall in progress is dropped without a "recovered" line.
        m_lastMainAckAt = m_env.clock->uptime();
        clearStall();
        log([&] {
            return QStringLiteral("responsiveness watchdog paused=%1 reason=%2")
                .arg(paused ? QStringLiteral("true") : QStringLiteral("false"), reason);
        });
    }

    void timerFired()
    {
        if (m_timer && DiagnosticLogging::isEnabled() && !m_isPaused)
            tickWhileLogging();
    }

    QTimer* timer() const { return m_timer; }

private:
    template <typename Message>
    void log(Message&& message)
    {
        if (m_env.debugLog)
            m_env.debugLog->append(std::forward<Message>(message));
    }

    // Rounds to the nearest millisecond, so 1.9996 s becomes 2000 and reaches the stall threshold.
    static qint64 milliseconds(double seconds) { return std::llround(seconds * 1000.0); }

    // Rearms the once-per-stall steps for the next stall. Forgetting the sample path also makes a
    // late sampler result match nothing.
    void clearStall()
    {
        m_stallStartedAt.reset();
        m_capturedSampleForCurrentStall = false;
        m_scheduledRecoveryForCurrentStall = false;
        m_currentStackSamplePath.reset();
        m_currentStackSampleCompleted = false;
    }

    // With the last answer at uptime 100.0, the tick at 102.0 sees 2000 ms and logs the stall, the
    // one at 104.0 takes the sample, and the one at 115.0 may relaunch. An answer at 116.0 logs a
    // total of 16000 ms.
    void tickWhileLogging()
    {
        const qint64 elapsed = milliseconds(m_env.clock->uptime() - m_lastMainAckAt);
        if (elapsed >= stallThresholdMs) {
            if (!m_stallStartedAt) {
                // The stall is dated from the last answer, not from its detection, so the total
                // logged on recovery includes the first two seconds.
                m_stallStartedAt = m_lastMainAckAt;
                log([&] { return QStringLiteral("responsiveness mainThreadStall started delayMs=%1").arg(elapsed); });
            }
            if (elapsed >= sampleThresholdMs && !m_capturedSampleForCurrentStall) {
                // Set before the attempt, so a capture that fails is not repeated on every later
                // tick of this stall.
                m_capturedSampleForCurrentStall = true;
                captureStackSample(elapsed);
            }
            // If the sample is still running at 15 s, later ticks keep checking until it
            // completes. A failed sample leaves its flag false, and this stall then never leads to
            // a relaunch.
            if (elapsed >= recoveryThresholdMs && m_currentStackSampleCompleted && !m_scheduledRecoveryForCurrentStall) {
                m_scheduledRecoveryForCurrentStall = true;
                scheduleAutomaticRecovery(elapsed);
            }
        }
        // Pings go out during a stall too and pile up in the main thread's queue. Once it runs
        // again, the first answer ends the stall and the others just move the last-answer time
        // forward.
        postPing();
    }

    // The main thread's only share: read the clock and answer.
    void postPing()
    {
        const std::weak_ptr<Core> weak = weak_from_this();
        // The application object lives on the main thread, so this lambda runs only when that
        // thread's event loop turns, which is exactly what is being measured.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [weak] {
                const auto core = weak.lock();
                if (!core)
                    return;
                // Read on the main thread, so a wait in the monitor's own queue does not lengthen
                // the measured stall.
                const double answeredAt = core->m_env.clock->uptime();
                QMetaObject::invokeMethod(
                    core.get(),
                    [weak, answeredAt] {
                        if (const auto alive = weak.lock())
                            alive->acknowledge(answeredAt);
                    },
                    Qt::QueuedConnection);
            },
            Qt::QueuedConnection);
    }

    void acknowledge(double answeredAt)
    {
        // Copied first, because `clearStall` resets it and the total is computed afterwards.
        const std::optional<double> stallStartedAt = m_stallStartedAt;
        m_lastMainAckAt = answeredAt;
        clearStall();
        if (stallStartedAt) {
            const qint64 total = milliseconds(answeredAt - *stallStartedAt);
            log([&] { return QStringLiteral("responsiveness mainThreadStall recovered totalMs=%1").arg(total); });
        }
    }

    void captureStackSample(qint64 delayMs)
    {
        if (!DiagnosticLogging::isEnabled())
            return;
        const auto failed = [&](const QString& error) {
            log([&] { return QStringLiteral("responsiveness stackSample failed delayMs=%1 error=%2").arg(delayMs).arg(error); });
        };
        QString error;
        if (!PrivateFiles::ensureFolder(m_env.sampleFolder, &error))
            return failed(error);
        // Gives names such as "main-thread-stall-20250307-140509-1A2B3C4D.txt". The random part
        // keeps two samples of the same second apart; `pruneStackSamples` finds the files by this
        // prefix and the "txt" suffix.
        const QString fileName = sampleFilePrefix
            + m_env.clock->now().toLocalTime().toString(QStringLiteral("yyyyMMdd-HHmmss")) + QLatin1Char('-')
            + QUuid::createUuid().toString(QUuid::WithoutBraces).left(8).toUpper() + QStringLiteral(".txt");
        const QString path = m_env.sampleFolder + QLatin1Char('/') + fileName;
        // The path identifies the sample: `sampleCompleted` compares it with the one it is given
        // to tell whether the result belongs to the current stall.
        m_currentStackSamplePath = path;
        m_currentStackSampleCompleted = false;
        const std::weak_ptr<Core> weak = weak_from_this();
        const bool launched = m_env.sampler->start(
            m_env.pid, samplerDuration, samplerInterval, path,
            [weak, path](int status) {
                const auto core = weak.lock();
                if (!core)
                    return;
                // Hops to the monitor's thread, whichever thread the sampler calls back on, so
                // that the stall fields stay confined to it.
                QMetaObject::invokeMethod(
                    core.get(),
                    [weak, path, status] {
                        if (const auto alive = weak.lock())
                            alive->sampleCompleted(path, status);
                    },
                    Qt::QueuedConnection);
            },
            &error);
        if (!launched)
            return failed(error);
        log([&] { return QStringLiteral("responsiveness stackSample started delayMs=%1 file=%2").arg(delayMs).arg(path); });
    }

    void sampleCompleted(const QString& path, int status)
    {
        // A sample that ends after its stall is over marks nothing.
        if (m_currentStackSamplePath == path)
            m_currentStackSampleCompleted = status == 0;
        log([&] { return QStringLiteral("responsiveness stackSample completed status=%1 file=%2").arg(status).arg(path); });
    }

    // Keeps the newest files and deletes the rest: with 23 samples and a limit of 20, indexes 20
    // to 22 go. It runs at start only, so the folder can exceed the limit during a run.
    void pruneStackSamples(int retaining)
    {
        QDir folder(m_env.sampleFolder);
        if (!folder.exists())
            return;
        QFileInfoList samples;
        for (const QFileInfo& entry : folder.entryInfoList(QDir::Files | QDir::NoDotAndDotDot, QDir::NoSort)) {
            if (entry.fileName().startsWith(sampleFilePrefix) && entry.suffix() == QLatin1String("txt"))
                samples.append(entry);
        }
        const auto modifiedAt = [](const QFileInfo& info) {
            const QDateTime at = info.lastModified();
            // A file without a valid date sorts as the oldest and is deleted first.
            return at.isValid() ? at.toMSecsSinceEpoch() : std::numeric_limits<qint64>::min();
        };
        std::stable_sort(samples.begin(), samples.end(),
                         [&](const QFileInfo& a, const QFileInfo& b) { return modifiedAt(a) > modifiedAt(b); });
        for (qsizetype i = retaining; i < samples.size(); ++i)
            QFile::remove(samples.at(i).absoluteFilePath());
    }

    // The caller has already set the once-per-stall flag, so a skip here is final for this stall.
    // The rate limit comes last because passing it records a recovery; an attempt skipped earlier
    // uses up none of the allowance.
    void scheduleAutomaticRecovery(qint64 delayMs)
    {
        if (!DiagnosticLogging::isEnabled())
            return;
        const auto skipped = [&](const char* reason) {
            log([&] {
                return QStringLiteral("responsiveness automaticRecovery skipped reason=%1 delayMs=%2")
                    .arg(QLatin1String(reason))
                    .arg(delayMs);
            });
        };
        // Only the exact value "1" disables recovery.
        if (qEnvironmentVariable(disableRecoveryVariable) == QLatin1String("1"))
            return skipped("disabled");
        // The match ignores case and covers the executable's path as well, which is the first
        // argument.
        for (const QString& argument : m_env.arguments) {
            if (argument.contains(QLatin1String("regression"), Qt::CaseInsensitive)
                || argument.contains(QLatin1String("harness"), Qt::CaseInsensitive))
                return skipped("disabled");
        }
        const std::optional<QString> sample = usableSample();
        if (!sample)
            return skipped("sampleUnavailable");
        if (MainThreadSampleClassifier::isIdleRunLoop(*sample))
            return skipped("idleMainRunLoop");
        if (!recordAutomaticRecoveryIfAllowed()) {
            log([&] {
                return QStringLiteral("responsiveness automaticRecovery suppressed reason=rateLimit windowSeconds=600 "
                                      "maximum=2 delayMs=%1")
                    .arg(delayMs);
            });
            return;
        }
        log([&] {
            return QStringLiteral("responsiveness automaticRecovery scheduled pid=%1 delayMs=%2 app=%3")
                .arg(m_env.pid)
                .arg(delayMs)
                .arg(m_env.programPath);
        });
        QString error;
        // The recovery is already in the history at this point, so a relaunch that fails still
        // counts towards the limit.
        if (!m_env.relauncher->relaunch(m_env.pid, m_env.programPath, &error))
            log([&] { return QStringLiteral("responsiveness automaticRecovery failed delayMs=%1 error=%2").arg(delayMs).arg(error); });
    }

    std::optional<QString> usableSample() const
    {
        if (!m_currentStackSampleCompleted || !m_currentStackSamplePath)
            return std::nullopt;
        QFile file(*m_currentStackSamplePath);
        if (!file.open(QIODevice::ReadOnly))
            return std::nullopt;
        // Stateless decoding reports a multi-byte character cut off at the end of the file as an
        // error, so a truncated sample is rejected instead of losing its last bytes silently.
        QStringDecoder decode(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        const QString text = decode(file.readAll());
        if (decode.hasError() || !MainThreadSampleClassifier::mentionsMainThread(text))
            return std::nullopt;
        return text;
    }

    bool recordAutomaticRecoveryIfAllowed()
    {
        // Wall-clock seconds, not uptime, because the history is stored in the defaults and
        // compared again by the relaunched process.
        const double now = double(m_env.clock->now().toMSecsSinceEpoch()) / 1000.0;
        QVariantList recent;
        for (const double at : readHistory(m_env.defaults->value(recoveryHistoryKey))) {
            if (at >= now - recoveryWindowSeconds)
                recent.append(at);
        }
        // At 10000 with entries 9300, 9500 and 9900, the cutoff is 9400, two entries remain and
        // the recovery is refused. A refusal leaves the stored history untouched; an allowed
        // recovery rewrites it without the expired entries.
        if (recent.size() >= maximumRecoveriesInWindow)
            return false;
        recent.append(now);
        m_env.defaults->setValue(recoveryHistoryKey, recent);
        return true;
    }

    Environment m_env;
    // Null while stopped; created and deleted on the monitor's thread.
    QTimer* m_timer = nullptr;
    // Uptime in seconds of the main thread's last answer, or of a later start, pause or resume.
    double m_lastMainAckAt;
    // Set only during a stall, to the last answer before it.
    std::optional<double> m_stallStartedAt;
    bool m_capturedSampleForCurrentStall = false;
    bool m_scheduledRecoveryForCurrentStall = false;
    std::optional<QString> m_currentStackSamplePath;
    bool m_currentStackSampleCompleted = false;
    bool m_isPaused = false;
};

AppResponsivenessMonitor::AppResponsivenessMonitor(Environment environment)
    : m_core(new Core(std::move(environment)))
{
    m_thread.setObjectName(QStringLiteral("Orvane.ResponsivenessMonitor"));
    // Done before the thread starts, while the core has no timer yet; calls queued from here on
    // run on that thread.
    m_core->moveToThread(&m_thread);
    m_thread.start();
}

AppResponsivenessMonitor::~AppResponsivenessMonitor()
{
    // The timer has to be deleted while its thread still runs an event loop, so stopping precedes
    // `quit()`; the wait then ends the thread before the members are destroyed.
    stop();
    m_thread.quit();
    m_thread.wait();
}

AppResponsivenessMonitor::Environment AppResponsivenessMonitor::processEnvironment(const PlatformServices& services)
{
    Environment environment;
    environment.clock = services.clock;
    environment.sampler = services.stackSampler;
    environment.relauncher = services.processRelauncher;
    environment.defaults = services.userDefaults;
    environment.sampleFolder = services.dataFolders->orvaneFolder() + QStringLiteral("/Diagnostics");
    environment.debugLog = &DebugLog::shared();
    environment.pid = QCoreApplication::applicationPid();
    environment.programPath = ApplicationBundle::runningExecutablePath();
    environment.arguments = QCoreApplication::arguments();
    return environment;
}

AppResponsivenessMonitor& AppResponsivenessMonitor::shared()
{
    // Never deleted, so the destructor's blocking stop does not run for this instance at program
    // exit.
    static AppResponsivenessMonitor* instance = [] {
        std::lock_guard lock(sharedMutex);
        sharedCreated = true;
        return new AppResponsivenessMonitor(
            processEnvironment(sharedServices ? *sharedServices : PlatformServices::installed()));
    }();
    return *instance;
}

void AppResponsivenessMonitor::useServicesForShared(const PlatformServices& services)
{
    std::lock_guard lock(sharedMutex);
    if (!sharedCreated)
        sharedServices = services;
}

void AppResponsivenessMonitor::start()
{
    // Read on the caller's thread, so that the queued start can tell whether logging has changed
    // since.
    const std::optional<QUuid> session = DiagnosticLogging::sessionID();
    if (!session)
        return;
    QMetaObject::invokeMethod(
        m_core.get(), [core = m_core, session] { core->startOnQueue(session); }, Qt::QueuedConnection);
}

void AppResponsivenessMonitor::stop()
{
    // The caller is blocked until the call has run, so a raw pointer is enough. From the monitor's
    // own thread this would wait for itself.
    QMetaObject::invokeMethod(m_core.get(), [core = m_core.get()] { core->stopOnQueue(); }, Qt::BlockingQueuedConnection);
}

void AppResponsivenessMonitor::setPaused(bool paused, const QString& reason)
{
    QMetaObject::invokeMethod(
        m_core.get(), [core = m_core, paused, reason] { core->pauseOnQueue(paused, reason); }, Qt::QueuedConnection);
}

void AppResponsivenessMonitor::fireTimer()
{
    QMetaObject::invokeMethod(m_core.get(), [core = m_core.get()] { core->timerFired(); }, Qt::BlockingQueuedConnection);
}

void AppResponsivenessMonitor::waitForQueue()
{
    // Queued calls run in order, so when this empty one returns, those posted before it have run.
    QMetaObject::invokeMethod(m_core.get(), [] {}, Qt::BlockingQueuedConnection);
}
