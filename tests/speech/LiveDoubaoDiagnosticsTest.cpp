/*
 * Checks the exact text that LiveDoubaoDiagnostics writes for events, phases, connection changes
 * and network timings, using a log that keeps its lines in memory. The tests of the trace itself
 * run on a SimulatedClock that moves when a test advances it, so durations can be compared to the
 * millisecond. One test attaches the trace to a real socket and a loopback server instead, and the
 * last one checks how LiveSessionLog turns exceptions into a domain, a code and a message.
 * detailOf() and fieldOf() cut a line into the parts that the expectations compare.
 */
#include "speech/providers/LiveDoubaoDiagnostics.h"

#include "support/AwaitTask.h"
#include "support/CapturedLog.h"
#include "support/FastClock.h"
#include "platform/simulated/SimulatedClock.h"
#include "speech/SpeechTranscriptionError.h"
#include "speech/live/StreamingSocket.h"
#include "support/LoopbackWebSocketServer.h"
#include "support/WaitUntil.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

using namespace std::chrono_literals;

namespace {

// The detail of a trace line: what follows "afterStopMs=<n> ".
QString detailOf(const QString& line)
{
    // The greedy .* runs to the last afterStopMs on the line, and the one space after its number
    // is removed too. Further spaces stay, so expectations on the detail have to count them.
    static const QRegularExpression prefix(QStringLiteral(R"(^.* afterStopMs=-?\d+ )"));
    return QString(line).remove(prefix);
}

QString fieldOf(const QString& line, const QString& key)
{
    // The leading space keeps a key from matching the tail of a longer one. A key that is not on
    // the line gives an empty string.
    const QRegularExpression field(QStringLiteral(" %1=(\\S+)").arg(key));
    return field.match(line).captured(1);
}

} // namespace

TEST(LiveDoubaoDiagnostics, LinesCarryTheTraceTheClocksAndTheDetail)
{
    CapturedLog captured;
    SimulatedClock clock;
    LiveDoubaoDiagnostics trace(QStringLiteral("doubao-stream"), clock, &captured.logger());
    // The second trace has the same provider name and clock, so the difference between the two IDs
    // cannot come from either.
    LiveDoubaoDiagnostics other(QStringLiteral("doubao-stream"), clock, &captured.logger());
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9A-F]{8}$")).match(trace.traceID()).hasMatch());
    EXPECT_NE(trace.traceID(), other.traceID());

    clock.advance(1200ms);
    trace.log(QStringLiteral("upload_started"));
    trace.markStopped();
    clock.advance(300ms);
    trace.log(QStringLiteral("server_frame"), QStringLiteral("terminal=true"));

    const QStringList lines = captured.lines();
    ASSERT_EQ(lines.size(), 2);
    // The clock now stands 1500 ms past its start, but the first line was written at 1200 ms.
    // Taking off 300 gives that line's time, as seconds with three decimals.
    const QString at = QString::number(double(clock.now().toMSecsSinceEpoch() - 300) / 1000.0, 'f', 3);
    // Before markStopped() the field holds -1. The text ends in a space because the separator is
    // written even when the detail is empty.
    EXPECT_EQ(lines[0], QStringLiteral("speechInput liveDiagnostics trace=") + trace.traceID()
                            + QStringLiteral(" provider=doubao-stream event=upload_started at=") + at
                            + QStringLiteral(" elapsedMs=1200 afterStopMs=-1 "));
    EXPECT_EQ(fieldOf(lines[1], "elapsedMs"), "1500");
    EXPECT_EQ(fieldOf(lines[1], "afterStopMs"), "300");
    EXPECT_EQ(detailOf(lines[1]), "terminal=true");
}

TEST(LiveDoubaoDiagnostics, PhasesTrackTheActiveStepAndMarkSlowOnes)
{
    // The limit for a slow phase is inclusive: 249 ms is not slow, 250 ms is.
    const std::vector<std::pair<int, const char*>> cases = {{249, "false"}, {250, "true"}, {0, "false"}};
    for (const auto& [ms, slow] : cases) {
        SCOPED_TRACE(ms);
        CapturedLog captured;
        SimulatedClock clock;
        LiveDoubaoDiagnostics trace(QStringLiteral("doubao-stream"), clock, &captured.logger());
        // The returned start time has to be handed back to endPhase(), which measures the duration
        // from it.
        const quint64 start = trace.beginPhase(QStringLiteral("initial_send"), QStringLiteral("sequence=1"));
        clock.advance(std::chrono::milliseconds(ms));
        trace.endPhase(QStringLiteral("initial_send"), start, QStringLiteral("bytes=4"));
        const QStringList lines = captured.lines();
        ASSERT_EQ(lines.size(), 2);
        EXPECT_EQ(detailOf(lines[0]), "phase=initial_send sequence=1");
        EXPECT_EQ(detailOf(lines[1]), QStringLiteral("phase=initial_send durationMs=%1 slow=%2 bytes=4").arg(ms).arg(slow));
        EXPECT_FALSE(trace.activePhase().has_value());
    }
}

TEST(LiveDoubaoDiagnostics, EndingAnotherPhaseLeavesTheActiveOneInPlace)
{
    CapturedLog captured;
    SimulatedClock clock;
    LiveDoubaoDiagnostics trace(QStringLiteral("doubao-oneshot"), clock, &captured.logger());
    trace.logState(QStringLiteral("idle_check"));
    const quint64 wav = trace.beginPhase(QStringLiteral("wav_wait"), QStringLiteral("path=x"));
    // The name does not match the active phase, so this call writes its line but leaves wav_wait
    // running. Its line is the third of the four counted below.
    trace.endPhase(QStringLiteral("context_snapshot"), wav);
    clock.advance(700ms);
    trace.logState(QStringLiteral("upload_failed"), QStringLiteral("errorDomain=d errorCode=1"));
    const QStringList lines = captured.lines();
    ASSERT_EQ(lines.size(), 4);
    // Two details follow the state, first the one kept from beginPhase() and then the caller's.
    // Both are empty here, which leaves two spaces; in the last line path=x and the error fields
    // fill the two places.
    EXPECT_EQ(detailOf(lines[0]), "activePhase=idle activePhaseMs=0 connectionState=not_started  ");
    EXPECT_EQ(detailOf(lines[3]), "activePhase=wav_wait activePhaseMs=700 connectionState=not_started path=x errorDomain=d errorCode=1");
    EXPECT_EQ(trace.activePhase(), QStringLiteral("wav_wait"));
}

TEST(LiveDoubaoDiagnostics, QuietPhasesAndLoggingOffWriteNothingButStillChangeState)
{
    for (const bool loggingOn : {true, false}) {
        SCOPED_TRACE(loggingOn);
        CapturedLog captured(loggingOn);
        SimulatedClock clock;
        LiveDoubaoDiagnostics trace(QStringLiteral("doubao-stream"), clock, &captured.logger());
        // The false argument suppresses the line, yet the phase becomes active all the same.
        trace.beginPhase(QStringLiteral("audio_wait"), {}, false);
        EXPECT_EQ(trace.activePhase(), QStringLiteral("audio_wait"));
        trace.clearActivePhaseQuietly(QStringLiteral("audio_wait"));
        trace.setActivePhaseQuietly(QStringLiteral("audio_read"), trace.uptimeNs());
        EXPECT_EQ(trace.activePhase(), QStringLiteral("audio_read"));
        EXPECT_TRUE(captured.lines().isEmpty());
        trace.beginConnection();
        EXPECT_EQ(trace.connectionState(), "connecting");
        // With logging on, this single line proves that the log does record, so the empty list
        // above is due to the quiet calls. With logging off, the state still has to move to
        // connecting.
        EXPECT_EQ(captured.lines().size(), loggingOn ? 1 : 0);
    }
}

TEST(LiveDoubaoDiagnostics, ConnectionEventsSetTheStateAndLogTheirDetail)
{
    CapturedLog captured;
    SimulatedClock clock;
    LiveDoubaoDiagnostics trace(QStringLiteral("doubao-stream"), clock, &captured.logger());
    // Opening without beginConnection() leaves no start time to measure from, so the line reports
    // -1. The second opening comes 42 ms after a real start.
    trace.connectionOpened();
    trace.beginConnection();
    clock.advance(42ms);
    trace.connectionOpened();
    EXPECT_EQ(trace.connectionState(), "open");
    trace.connectionClosed(1001);
    EXPECT_EQ(trace.connectionState(), "closed");
    trace.connectionCompleted(std::nullopt);
    EXPECT_EQ(trace.connectionState(), "completed");
    trace.connectionCompleted(LiveDoubaoDiagnostics::ErrorIdentity{QStringLiteral("QAbstractSocket"), 1});
    EXPECT_EQ(trace.connectionState(), "failed");
    const QStringList lines = captured.lines();
    ASSERT_EQ(lines.size(), 6);
    EXPECT_EQ(detailOf(lines[0]), "connectionMs=-1");
    EXPECT_EQ(detailOf(lines[2]), "connectionMs=42");
    EXPECT_TRUE(lines[3].contains("event=connection_closed"));
    EXPECT_TRUE(detailOf(lines[3]).endsWith("connectionState=closed  closeCode=1001"));
    EXPECT_TRUE(detailOf(lines[4]).endsWith("connectionState=completed  errorDomain=none errorCode=0"));
    EXPECT_TRUE(detailOf(lines[5]).endsWith("connectionState=failed  errorDomain=QAbstractSocket errorCode=1"));
}

TEST(LiveDoubaoDiagnostics, MetricsIntervalsAreWholeMillisecondsOrMinusOne)
{
    CapturedLog captured;
    SimulatedClock clock;
    LiveDoubaoDiagnostics trace(QStringLiteral("doubao-stream"), clock, &captured.logger());
    const QDateTime t0 = clock.now();
    LiveDoubaoDiagnostics::Transaction reused;
    reused.reusedConnection = true;
    reused.requestStart = t0;
    reused.requestEnd = t0.addMSecs(3);
    reused.responseStart = t0.addMSecs(3);
    LiveDoubaoDiagnostics::Transaction fresh;
    fresh.domainLookupStart = t0;
    // The lookup ends 5 ms before it starts. The result is raised to 0 instead of -5, so -1 keeps
    // its meaning of a missing timestamp, as for tlsMs here.
    fresh.domainLookupEnd = t0.addMSecs(-5);
    fresh.connectStart = t0;
    fresh.connectEnd = t0.addMSecs(17);
    fresh.proxyConnection = true;
    trace.metricsCollected({reused, fresh});
    // An empty list writes nothing: the two lines counted below are one for each transaction of
    // the call before.
    trace.metricsCollected({});
    const QStringList lines = captured.lines();
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(detailOf(lines[0]),
              "transaction=0 dnsMs=-1 connectMs=-1 tlsMs=-1 requestMs=3 responseWaitMs=0 reused=true proxy=false");
    EXPECT_EQ(detailOf(lines[1]),
              "transaction=1 dnsMs=0 connectMs=17 tlsMs=-1 requestMs=-1 responseWaitMs=-1 reused=false proxy=true");
}

TEST(LiveDoubaoDiagnostics, FollowsARealSocketFromOpenToClose)
{
    CapturedLog captured;
    LoopbackWebSocketServer server;
    server.enqueueReplies({LoopbackWebSocketAction::close(QWebSocketProtocol::CloseCode(4003), QStringLiteral("quota"))});
    FastClock clock(1);
    LiveDoubaoDiagnostics trace(QStringLiteral("doubao-stream"), clock, &captured.logger());
    StreamingSocket socket(clock);
    // The trace is attached before the socket opens, so that it is already listening when the
    // connection's first events arrive.
    trace.attach(socket);
    trace.beginConnection();
    socket.open(QNetworkRequest(server.url()), 20s);
    awaitValue(socket.sendBinary("x"));
    // Either end state is accepted here; what the test fixes is the order of events, with the
    // metrics ahead of the completion.
    ASSERT_TRUE(waitUntil([&] { return trace.connectionState() == "completed" || trace.connectionState() == "failed"; }));
    const QStringList events = [&] {
        QStringList names;
        for (const QString& line : captured.lines())
            names << fieldOf(line, "event");
        return names;
    }();
    EXPECT_EQ(events, QStringList({"connection_start", "connection_open", "connection_closed", "network_metrics",
                                   "network_completed"}));
    EXPECT_TRUE(captured.linesWith("event=connection_closed").value(0).endsWith("closeCode=4003"));
}

TEST(LiveSessionLog, NamesErrorsByTypeAndCase)
{
    // make_exception_ptr stores the static type of its argument. The generic parameter keeps the
    // concrete error type, which a base class parameter would slice away.
    const auto identify = [](auto error) { return LiveSessionLog::identify(std::make_exception_ptr(error)); };
    const auto failed = identify(SpeechTranscriptionError::requestFailed("x", TranscriptionProvider::doubaoStream));
    EXPECT_EQ(failed.domain, "SpeechTranscriptionError");
    EXPECT_EQ(failed.code, int(SpeechTranscriptionError::Kind::requestFailed));
    // A system error adds its domain to the type name after a dot and keeps the given code, 5. A
    // transcription error uses its Kind as the code.
    const auto network = identify(SpeechSystemError(SpeechSystemError::Domain::network, "x", 5));
    EXPECT_EQ(network.domain, "SpeechSystemError.network");
    EXPECT_EQ(network.code, 5);
    EXPECT_EQ(LiveSessionLog::description(std::make_exception_ptr(
                  SpeechTranscriptionError::requestFailed("录音文件缺少 PCM 数据段。", TranscriptionProvider::gptLiveTranscribe))),
              "录音文件缺少 PCM 数据段。");
}
