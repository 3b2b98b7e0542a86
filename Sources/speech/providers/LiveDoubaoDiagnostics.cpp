/*
 * Writes trace lines about a live session: its phases, its connection and the time since it was
 * stopped. Callers report phases and connection changes, or let attach() forward the socket's
 * signals; the lines pass through log(), which adds the stop time, and write(), which formats
 * them. The active phase, connection state and stop time are shared under m_lock. The lock is held
 * just long enough to copy or set them and is released before logging, since log() takes it again.
 */
#include "speech/providers/LiveDoubaoDiagnostics.h"

#include "diagnostics/AppLogger.h"
#include "speech/live/StreamingSocket.h"

#include <QUuid>

#include <cmath>

namespace {

// The first 8 characters are the UUID's first group, so the ID has no dash: "3f2a91bc-..." becomes
// "3F2A91BC".
QString newTraceID()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().left(8);
}

} // namespace

// A null logger selects the shared one. Members initialise in declaration order, so m_clock must
// be declared ahead of m_startedAt, whose initialiser reads it.
LiveDoubaoDiagnostics::LiveDoubaoDiagnostics(QString provider, Clock& clock, AppLogger* logger)
    : m_traceID(newTraceID())
    , m_provider(std::move(provider))
    , m_clock(clock)
    , m_logger(logger ? logger : &AppLogger::shared())
    , m_startedAt(uptimeNs())
{
}

// Turns the clock's seconds into whole nanoseconds: 1.5 becomes 1500000000.
quint64 LiveDoubaoDiagnostics::uptimeNs() const
{
    return quint64(std::llround(m_clock.uptime() * 1e9));
}

// The comparison guards the unsigned subtraction, which would wrap to a huge value if the times
// were reversed. Fractions are dropped: 1,999,999 ns count as 1 ms.
qint64 LiveDoubaoDiagnostics::millisecondsBetween(quint64 earlier, quint64 later)
{
    return later < earlier ? 0 : qint64((later - earlier) / 1'000'000);
}

void LiveDoubaoDiagnostics::markStopped()
{
    // Read before taking the lock, so that waiting for the lock does not shift the recorded time.
    // A second call replaces the first.
    const quint64 now = uptimeNs();
    QMutexLocker lock(&m_lock);
    m_stoppedAt = now;
}

// Returns the start time, which the caller hands back to endPhase. There is one active phase at a
// time, so a new one replaces the old; with emitLog false it is recorded without a line.
quint64 LiveDoubaoDiagnostics::beginPhase(const QString& name, const QString& detail, bool emitLog)
{
    const quint64 now = uptimeNs();
    {
        QMutexLocker lock(&m_lock);
        m_activePhase = name;
        m_activePhaseStartedAt = now;
        m_activePhaseDetail = detail;
    }
    if (emitLog)
        log(QStringLiteral("begin"), QStringLiteral("phase=") + name + QLatin1Char(' ') + detail);
    return now;
}

// The duration comes from the caller's startedAt and not from the stored phase, so it stays right
// even if another phase has begun meanwhile. From 250 ms on, the line is flagged slow.
void LiveDoubaoDiagnostics::endPhase(const QString& name, quint64 startedAt, const QString& detail)
{
    const quint64 now = uptimeNs();
    clearActivePhaseQuietly(name);
    const qint64 duration = millisecondsBetween(startedAt, now);
    log(QStringLiteral("end"), QStringLiteral("phase=") + name + QStringLiteral(" durationMs=") + QString::number(duration)
                                   + QStringLiteral(" slow=") + LiveSessionLog::flag(duration >= 250) + QLatin1Char(' ') + detail);
}

// Records a phase without a log line; the caller supplies the start time, and any earlier detail
// is dropped.
void LiveDoubaoDiagnostics::setActivePhaseQuietly(const QString& name, quint64 startedAt)
{
    QMutexLocker lock(&m_lock);
    m_activePhase = name;
    m_activePhaseStartedAt = startedAt;
    m_activePhaseDetail.clear();
}

void LiveDoubaoDiagnostics::clearActivePhaseQuietly(const QString& name)
{
    QMutexLocker lock(&m_lock);
    // Leaves a newer phase alone: if A begins, then B, the end of A must not erase B.
    if (m_activePhase != name)
        return;
    m_activePhase.reset();
    m_activePhaseStartedAt.reset();
    m_activePhaseDetail.clear();
}

void LiveDoubaoDiagnostics::log(const QString& event, const QString& detail)
{
    const quint64 now = uptimeNs();
    std::optional<quint64> stoppedAt;
    {
        QMutexLocker lock(&m_lock);
        stoppedAt = m_stoppedAt;
    }
    write(event, detail, now, stoppedAt);
}

void LiveDoubaoDiagnostics::write(const QString& event, const QString& detail, quint64 now, std::optional<quint64> stoppedAt)
{
    const qint64 elapsed = millisecondsBetween(m_startedAt, now);
    // -1 means that no stop has been recorded; 0 also covers a line timed just before the stop.
    const qint64 afterStop = stoppedAt ? millisecondsBetween(*stoppedAt, now) : -1;
    // The callable captures locals by reference, so the logger has to run it before this method
    // returns.
    m_logger->log([&] {
        return QStringLiteral("speechInput liveDiagnostics trace=") + m_traceID + QStringLiteral(" provider=") + m_provider
               + QStringLiteral(" event=") + event + QStringLiteral(" at=") + LiveSessionLog::epochSeconds(m_clock.now())
               + QStringLiteral(" elapsedMs=") + QString::number(elapsed) + QStringLiteral(" afterStopMs=")
               + QString::number(afterStop) + QLatin1Char(' ') + detail;
    });
}

// Copies phase and connection state under a single lock so that they belong to the same moment.
// Without an active phase the line says "idle" with 0 ms.
void LiveDoubaoDiagnostics::logState(const QString& event, const QString& detail)
{
    const quint64 now = uptimeNs();
    QString phase;
    std::optional<quint64> phaseStartedAt;
    QString phaseDetail;
    QString state;
    {
        QMutexLocker lock(&m_lock);
        phase = m_activePhase.value_or(QStringLiteral("idle"));
        phaseStartedAt = m_activePhaseStartedAt;
        phaseDetail = m_activePhaseDetail;
        state = m_connectionState;
    }
    const qint64 phaseMs = phaseStartedAt ? millisecondsBetween(*phaseStartedAt, now) : 0;
    log(event, QStringLiteral("activePhase=") + phase + QStringLiteral(" activePhaseMs=") + QString::number(phaseMs)
                   + QStringLiteral(" connectionState=") + state + QLatin1Char(' ') + phaseDetail + QLatin1Char(' ') + detail);
}

// Sets the start that connectionOpened measures from. attach() does not call this, so the owner
// has to do so before the socket opens.
void LiveDoubaoDiagnostics::beginConnection()
{
    const quint64 now = uptimeNs();
    {
        QMutexLocker lock(&m_lock);
        m_connectionStartedAt = now;
        m_connectionState = QStringLiteral("connecting");
    }
    log(QStringLiteral("connection_start"));
}

void LiveDoubaoDiagnostics::connectionOpened()
{
    const quint64 now = uptimeNs();
    std::optional<quint64> startedAt;
    {
        QMutexLocker lock(&m_lock);
        startedAt = m_connectionStartedAt;
        m_connectionState = QStringLiteral("open");
    }
    // -1 if no connection start was recorded.
    const qint64 ms = startedAt ? millisecondsBetween(*startedAt, now) : -1;
    log(QStringLiteral("connection_open"), QStringLiteral("connectionMs=") + QString::number(ms));
}

void LiveDoubaoDiagnostics::connectionClosed(int closeCode)
{
    {
        QMutexLocker lock(&m_lock);
        m_connectionState = QStringLiteral("closed");
    }
    // The state is changed first, so this line already shows "closed".
    logState(QStringLiteral("connection_closed"), QStringLiteral("closeCode=") + QString::number(closeCode));
}

void LiveDoubaoDiagnostics::connectionCompleted(const std::optional<ErrorIdentity>& error)
{
    {
        QMutexLocker lock(&m_lock);
        m_connectionState = error ? QStringLiteral("failed") : QStringLiteral("completed");
    }
    logState(QStringLiteral("network_completed"),
             error ? QStringLiteral("errorDomain=") + error->domain + QStringLiteral(" errorCode=") + QString::number(error->code)
                   : QStringLiteral("errorDomain=none errorCode=0"));
}

// Writes one line per transaction, numbered from 0. The response wait runs from the end of the
// request to the start of the response.
void LiveDoubaoDiagnostics::metricsCollected(const QList<Transaction>& transactions)
{
    for (qsizetype index = 0; index < transactions.size(); ++index) {
        const Transaction& t = transactions[index];
        log(QStringLiteral("network_metrics"),
            QStringLiteral("transaction=%1 dnsMs=%2 connectMs=%3 tlsMs=%4 requestMs=%5 responseWaitMs=%6 reused=%7 proxy=%8")
                .arg(index)
                .arg(intervalMs(t.domainLookupStart, t.domainLookupEnd))
                .arg(intervalMs(t.connectStart, t.connectEnd))
                .arg(intervalMs(t.secureConnectionStart, t.secureConnectionEnd))
                .arg(intervalMs(t.requestStart, t.requestEnd))
                .arg(intervalMs(t.requestEnd, t.responseStart))
                .arg(LiveSessionLog::flag(t.reusedConnection), LiveSessionLog::flag(t.proxyConnection)));
    }
}

// The socket is the context object, so the connections vanish with it. The handlers hold a bare
// `this`, so this object must stay alive for as long as the socket can emit. The proxy flag is
// read once, here, and later changes go unseen.
void LiveDoubaoDiagnostics::attach(StreamingSocket& socket)
{
    QObject::connect(&socket, &StreamingSocket::opened, &socket, [this] { connectionOpened(); });
    QObject::connect(&socket, &StreamingSocket::closed, &socket, [this](int code) { connectionClosed(code); });
    QObject::connect(&socket, &StreamingSocket::finished, &socket,
                     [this, proxy = socket.usesProxy()](const QString& domain, int code) {
                         // Qt reports the handshake only as a whole (see "connection_open"):
                         // lookup, connect, TLS and request times stay unknown.
                         Transaction transaction;
                         transaction.proxyConnection = proxy;
                         metricsCollected({transaction});
                         // An empty domain stands for an end without error and leads to the state
                         // "completed"; otherwise it is "failed".
                         connectionCompleted(domain.isEmpty() ? std::nullopt
                                                              : std::optional<ErrorIdentity>(ErrorIdentity{domain, code}));
                     });
}

// Keeps unknown apart from instant: a missing end gives -1, while a span under 1 ms, or a reversed
// one, gives 0.
int LiveDoubaoDiagnostics::intervalMs(const std::optional<QDateTime>& from, const std::optional<QDateTime>& to)
{
    if (!from || !to)
        return -1;
    const qint64 ms = from->msecsTo(*to);
    return ms < 1 ? 0 : int(ms);
}

// Returns a copy taken under the lock; the state may have moved on by the time the caller looks at
// it.
QString LiveDoubaoDiagnostics::connectionState() const
{
    QMutexLocker lock(&m_lock);
    return m_connectionState;
}

// Empty when no phase is running, where logState would print "idle".
std::optional<QString> LiveDoubaoDiagnostics::activePhase() const
{
    QMutexLocker lock(&m_lock);
    return m_activePhase;
}
