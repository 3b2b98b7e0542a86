/*
 * Feeds hand-made server-sent event bytes to the stream reader and checks the pieces it hands on,
 * its totals, its log lines and the diagnostics snapshot it fills. A ReaderFixture ties one reader
 * to one attempt and serves one stream, so each new stream gets a new fixture. Its run method
 * sends the chunks in order, then finishes the reader and turns a client error into text. Time
 * comes from a simulated clock that these tests never advance, so measured times are zero.
 */
#include "support/AwaitTask.h"
#include "LogCapture.h"
#include "llm/client/LLMClientError.h"
#include "llm/client/LLMResponsesEventStreamReader.h"
#include "platform/simulated/SimulatedClock.h"

#include <gtest/gtest.h>

#include <QCoro/QCoroTask>

namespace {

// The piece is taken by value so that it lives in the coroutine frame; the list is only pointed to
// and must outlive the task.
QCoro::Task<> appendPiece(QStringList* pieces, QString piece)
{
    pieces->append(piece);
    co_return;
}

// The chunks are copied into the coroutine frame, so a temporary list is fine, but the reader must
// outlive the task.
QCoro::Task<> feedAll(LLMResponsesEventStreamReader* reader, QList<QByteArray> chunks)
{
    for (const auto& chunk : chunks)
        co_await reader->feed(chunk);
    // Finishing matters for a last event with no blank line after it, such as the completion event
    // in the framing test.
    co_await reader->finish();
}

// One reader over a fixed attempt, fed chunk by chunk.
struct ReaderFixture {
    // Members are initialised in this order, and it matters: the attempt reads the clock and keeps
    // pointers to the clock and diagnostics, and the reader is built from the attempt.
    SimulatedClock clock;
    LLMResponseDiagnostics diagnostics;
    QStringList pieces;
    LLMAttempt attempt;
    LLMResponsesEventStreamReader reader;

    // The callback captures this, so a fixture must stay where it was built and not be copied or
    // moved.
    ReaderFixture()
        : attempt{&clock, clock.uptime(), std::nullopt, &diagnostics, std::nullopt,
                  [this](QString piece) { return appendPiece(&pieces, std::move(piece)); }}
        , reader(attempt)
    {
    }

    // Feeds the chunks and finishes; returns the error text, empty when none.
    QString run(const QList<QByteArray>& chunks)
    {
        // Only client errors become text; an exception of another type escapes and fails the test.
        try {
            awaitValue(feedAll(&reader, chunks));
        } catch (const LLMClientError& error) {
            return error.errorDescription();
        }
        return {};
    }
};

// The blank line at the end is what closes an event, so the JSON passed in must stay on one line.
QByteArray event(const QByteArray& json)
{
    return "data: " + json + "\n\n";
}

// The output list is empty, so a test using this event gets no text from the completion itself.
const QByteArray completed = event(R"({"type":"response.completed","response":{"status":"completed","output":[]}})");

} // namespace

TEST(LLMResponsesEventStreamReader, DeltasThenCompletion)
{
    ReaderFixture f;
    LogCapture log;
    // The empty delta is neither handed on nor counted, and the done text is ignored because
    // deltas have already supplied the text. That leaves two pieces, " Hel" and "lo ", which make
    // 7 characters with their outer spaces kept.
    EXPECT_EQ(f.run({event(R"({"type":"response.created","response":{"status":"in_progress"}})"),
                     event(R"({"type":"response.output_text.delta","delta":" Hel"})"),
                     event(R"({"type":"response.output_text.delta","delta":""})"),
                     event(R"({"type":"response.output_text.delta","delta":"lo "})"),
                     event(R"({"type":"response.output_text.done","text":"ignored"})"), completed}),
              QString());
    EXPECT_EQ(f.pieces, (QStringList{" Hel", "lo "}));
    EXPECT_EQ(f.reader.accumulatedText(), QStringLiteral(" Hello "));
    EXPECT_EQ(f.reader.deltaCount(), 2);
    EXPECT_TRUE(f.reader.completionConfirmed());
    const auto& s = f.diagnostics.snapshot;
    // A type is listed once, at its first appearance, so three delta events leave one entry.
    EXPECT_EQ(s.eventTypes, (QStringList{"response.created", "response.output_text.delta", "response.output_text.done",
                                         "response.completed"}));
    EXPECT_EQ(s.outputCharacters, 7);
    EXPECT_EQ(s.firstTokenMs, 0);
    EXPECT_TRUE(s.completedEvent);
    EXPECT_EQ(s.responseStatus, QStringLiteral("completed"));
    // The line is written for the first delta alone, although two arrived.
    EXPECT_EQ(log.linesStartingWith("llm stream firstDelta"), QStringList{"llm stream firstDelta ttftMs=0"});
}

TEST(LLMResponsesEventStreamReader, FramingIsByteExact)
{
    // The same events framed with CR LF, comments, event lines, a JSON spread over two
    // data lines, and a multi-byte character cut between chunks.
    const QByteArray stream = ": keep-alive\r\n"
                              "event: response.output_text.delta\r\n"
                              "data: {\"type\":\"response.output_text.delta\",\r\n"
                              "data:\t\"delta\":\"你好🙂\"}\r\n"
                              "\r\n"
                              "\r\n"
                              "data: [DONE]\r\n\r\n"
                              "data: {\"type\":\"response.completed\"}";
    // Each round splits the stream at another byte, so cuts fall inside keys, line ends and
    // characters alike, and none may change the result.
    for (int cut = 1; cut < stream.size(); cut += 3) {
        SCOPED_TRACE(cut);
        ReaderFixture f;
        EXPECT_EQ(f.run({stream.left(cut), stream.mid(cut)}), QString());
        EXPECT_EQ(f.pieces, QStringList{QStringLiteral("你好🙂")});
        EXPECT_TRUE(f.reader.completionConfirmed());
        // Characters are not UTF-16 units: the emoji takes two units in a QString, whose size
        // would be 4, yet the count is 3.
        EXPECT_EQ(f.diagnostics.snapshot.outputCharacters, 3);
        // The comment line, the extra blank line and the [DONE] marker must not count as invalid
        // events.
        EXPECT_EQ(f.diagnostics.snapshot.invalidEventCount, 0);
    }
    // Byte by byte.
    ReaderFixture f;
    // Single bytes part every CR from its LF and break up each multi-byte character completely, so
    // the reader has to carry state over many calls.
    QList<QByteArray> bytes;
    for (char c : stream)
        bytes.append(QByteArray(1, c));
    EXPECT_EQ(f.run(bytes), QString());
    EXPECT_EQ(f.pieces, QStringList{QStringLiteral("你好🙂")});
}

TEST(LLMResponsesEventStreamReader, DoneAloneDoesNotComplete)
{
    ReaderFixture f;
    // The stream ends without an error even though no completion event came, so
    // completionConfirmed is what tells the two endings apart. The marker is not recorded as an
    // event type.
    EXPECT_EQ(f.run({event(R"({"type":"response.output_text.delta","delta":"a"})"), "data: [DONE]\n\n"}), QString());
    EXPECT_FALSE(f.reader.completionConfirmed());
    EXPECT_EQ(f.diagnostics.snapshot.eventTypes, QStringList{"response.output_text.delta"});
}

TEST(LLMResponsesEventStreamReader, InvalidEventsAreSkippedAndCounted)
{
    ReaderFixture f;
    LogCapture log;
    // Broken JSON, empty data and an array are skipped, which makes three invalid events, and the
    // stream goes on to its completion. An object without a type is valid: it is recorded as
    // "other" and its delta is not used.
    EXPECT_EQ(f.run({event(R"({"type":"response.output_text.delta","delta":"a"})"), "data: {oops\n\n", "data:\n\n",
                     "data: [1,2]\n\n", event(R"({"delta":"x"})"), completed}),
              QString());
    EXPECT_EQ(f.reader.accumulatedText(), QStringLiteral("a"));
    EXPECT_EQ(f.diagnostics.snapshot.invalidEventCount, 3);
    EXPECT_EQ(f.diagnostics.snapshot.eventTypes, (QStringList{"response.output_text.delta", "other", "response.completed"}));
    // The byte count covers the data after the prefix: "{oops" and "[1,2]" are 5 bytes each, and
    // the empty event is 0.
    EXPECT_EQ(log.linesStartingWith("llm stream event skipped"),
              (QStringList{"llm stream event skipped reason=invalid_json bytes=5",
                           "llm stream event skipped reason=invalid_json bytes=0",
                           "llm stream event skipped reason=invalid_json bytes=5"}));
}

TEST(LLMResponsesEventStreamReader, TextFromCompletedOrDoneEventOnce)
{
    {
        ReaderFixture f;
        LogCapture log;
        // With no earlier text, the completion event supplies it as one trimmed piece, which
        // counts as one delta. A missing status is not an error.
        EXPECT_EQ(f.run({event(R"({"type":"response.completed","response":{"output":[{"content":[{"text":" whole "}]}]}})")}), QString());
        EXPECT_EQ(f.pieces, QStringList{"whole"});
        EXPECT_EQ(f.reader.deltaCount(), 1);
        EXPECT_EQ(f.diagnostics.snapshot.outputCharacters, std::nullopt);
        EXPECT_EQ(log.linesStartingWith("llm stream firstDelta"), QStringList{"llm stream firstDelta ttftMs=0 source=completed"});
    }
    {
        ReaderFixture f;
        // The done event comes first and wins; the different text in the completion is dropped, so
        // the answer is not delivered twice.
        EXPECT_EQ(f.run({event(R"({"type":"response.output_text.done","text":"done text"})"),
                         event(R"({"type":"response.completed","response":{"output":[{"content":[{"text":"other"}]}]}})")}),
                  QString());
        EXPECT_EQ(f.pieces, QStringList{"done text"});
        EXPECT_EQ(f.reader.accumulatedText(), QStringLiteral("done text"));
    }
}

TEST(LLMResponsesEventStreamReader, FailingEvents)
{
    struct Case {
        const char* name;
        QByteArray event;
        QString error;
    };
    // A completion event still fails if its status is incomplete. A message sent by the server is
    // passed on as it stands, and a fixed text stands in when there is none.
    const QList<Case> cases = {
        {"completed but incomplete", event(R"({"type":"response.completed","response":{"status":"incomplete"}})"),
         "模型响应未完成，未生成可用结果。"},
        {"incomplete", event(R"({"type":"response.incomplete"})"), "模型输出未完成，未返回可用结果。"},
        {"failed with message", event(R"({"type":"response.failed","response":{"error":{"message":"overloaded"}}})"), "overloaded"},
        {"error without message", event(R"({"type":"error","code":"x"})"), "LLM 流式请求失败。"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ReaderFixture f;
        // The delta comes before the failure, so its piece has already been handed on and stays
        // there despite the error.
        EXPECT_EQ(f.run({event(R"({"type":"response.output_text.delta","delta":"partial"})"), c.event}), c.error);
        EXPECT_EQ(f.pieces, QStringList{"partial"});
    }
}
