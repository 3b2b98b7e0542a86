#pragma once

#include "platform/Clock.h"
#include "speech/live/LiveSessionLog.h"

#include <QDateTime>
#include <QList>
#include <QMutex>
#include <QString>

#include <optional>

class AppLogger;
class StreamingSocket;

// The trace of one live Doubao connection: a short trace id, the connection state and the
// step (phase) running now, and one log line per event stamped with the time since the
// trace began and since the user stopped. Lines are built only while diagnostic logging
// is on; the state changes either way. Any thread; the lock is never held while logging.
class LiveDoubaoDiagnostics {
public:
    // The timings of one network exchange of the connection; a time that is not known is absent.
    struct Transaction {
        std::optional<QDateTime> domainLookupStart, domainLookupEnd;
        std::optional<QDateTime> connectStart, connectEnd;
        std::optional<QDateTime> secureConnectionStart, secureConnectionEnd;
        std::optional<QDateTime> requestStart, requestEnd;
        std::optional<QDateTime> responseStart;
        bool reusedConnection = false;
        bool proxyConnection = false;
    };

    using ErrorIdentity = LiveSessionLog::Identity;

    explicit LiveDoubaoDiagnostics(QString provider, Clock& clock, AppLogger* logger = nullptr);
    LiveDoubaoDiagnostics(const LiveDoubaoDiagnostics&) = delete;
    LiveDoubaoDiagnostics& operator=(const LiveDoubaoDiagnostics&) = delete;

    const QString& traceID() const { return m_traceID; }
    const QString& provider() const { return m_provider; }

    // Monotonic nanoseconds of the trace's clock.
    quint64 uptimeNs() const;

    // Marks the user's stop; later lines carry the milliseconds since it.
    void markStopped();

    // Makes `name` the active phase (replacing any other) and returns its start for `endPhase`.
    quint64 beginPhase(const QString& name, const QString& detail = {}, bool emitLog = true);
    // Clears the active phase when it is `name`, and always logs its "end" line.
    void endPhase(const QString& name, quint64 startedAt, const QString& detail = {});
    // The same phase bookkeeping without any line, for the per-read phases of the upload.
    void setActivePhaseQuietly(const QString& name, quint64 startedAt);
    void clearActivePhaseQuietly(const QString& name);

    void log(const QString& event, const QString& detail = {});
    // A line whose detail is prefixed with the active phase, its age and the connection state.
    void logState(const QString& event, const QString& detail = {});
    void beginConnection();

    // What the socket reports about its connection.
    void connectionOpened();
    void connectionClosed(int closeCode);
    void connectionCompleted(const std::optional<ErrorIdentity>& error);
    void metricsCollected(const QList<Transaction>& transactions);
    // Routes a socket's reports here; the socket must not outlive this object.
    void attach(StreamingSocket& socket);

    // Whole milliseconds between two wall-clock times (fraction dropped, below 1 given as
    // 0), or -1 when either is missing.
    static int intervalMs(const std::optional<QDateTime>& from, const std::optional<QDateTime>& to);

    QString connectionState() const;
    std::optional<QString> activePhase() const;

private:
    void write(const QString& event, const QString& detail, quint64 now, std::optional<quint64> stoppedAt);
    static qint64 millisecondsBetween(quint64 earlier, quint64 later);

    const QString m_traceID;
    const QString m_provider;
    Clock& m_clock;
    AppLogger* m_logger;
    const quint64 m_startedAt;

    mutable QMutex m_lock;
    std::optional<quint64> m_stoppedAt;
    std::optional<quint64> m_connectionStartedAt;
    QString m_connectionState = QStringLiteral("not_started");
    std::optional<QString> m_activePhase;
    std::optional<quint64> m_activePhaseStartedAt;
    QString m_activePhaseDetail;
};
