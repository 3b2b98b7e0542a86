/*
 * Turns the bytes of a streamed answer into text. feed cuts chunks into lines, takeLine keeps the
 * data values, and a blank line makes consumeEvent join and apply them; finish does the same for
 * whatever is left. Deltas are accumulated and passed to onDelta in order, each awaited before
 * reading goes on; when none came, the text of a done or completed event takes their place. The
 * line buffer and data lines live across calls, so one feed must complete before the next call
 * starts.
 */
#include "llm/client/LLMResponsesEventStreamReader.h"

#include "configuration/L10n.h"
#include "diagnostics/AppLogger.h"
#include "llm/client/LLMClientError.h"
#include "llm/client/LLMReplyChecks.h"
#include "llm/client/LLMText.h"

#include <QJsonDocument>
#include <QJsonParseError>

namespace {

const QStringList& knownStreamEventTypes()
{
    // Types outside this list are recorded as "other", which keeps the diagnostics to a fixed set
    // of names.
    static const QStringList types = {
        "response.created",          "response.in_progress",       "response.completed",
        "response.incomplete",       "response.failed",            "error",
        "response.output_text.delta", "response.output_text.done", "response.reasoning_text.delta",
        "response.reasoning_text.done", "response.output_item.added", "response.output_item.done",
        "response.content_part.added", "response.content_part.done",
    };
    return types;
}

} // namespace

LLMResponsesEventStreamReader::LLMResponsesEventStreamReader(LLMAttempt& attempt)
    : m_attempt(attempt)
{
}

void LLMResponsesEventStreamReader::takeLine(QByteArray line, bool removeCarriageReturn)
{
    // Decoding waits for the whole line. A line feed byte never occurs inside a multi-byte UTF-8
    // sequence, so cutting at it cannot split a character.
    QString text = QString::fromUtf8(line);
    if (removeCarriageReturn && text.endsWith(QLatin1Char('\r')))
        text.chop(1);
    // Other lines, such as "event:" fields and comments, are dropped; the event type is taken from
    // the JSON instead.
    if (text.startsWith(QLatin1String("data:")))
        m_dataLines.append(LLMText::trimmedSpaces(text.mid(5)));
}

QCoro::Task<> LLMResponsesEventStreamReader::feed(QByteArray bytes)
{
    qsizetype start = 0;
    while (start < bytes.size()) {
        const qsizetype newline = bytes.indexOf('\n', start);
        if (newline < 0) {
            // The unfinished rest waits for the next call. The chunks `data: {"a"` and `:1}` plus
            // two line feeds give one data line and then a blank line, which applies the event.
            m_lineBuffer.append(bytes.constData() + start, bytes.size() - start);
            break;
        }
        m_lineBuffer.append(bytes.constData() + start, newline - start);
        start = newline + 1;
        QByteArray line = std::exchange(m_lineBuffer, QByteArray());
        const bool blank = line.isEmpty() || line == "\r";
        if (blank) {
            co_await consumeEvent();
            continue;
        }
        takeLine(std::move(line), true);
    }
}

QCoro::Task<> LLMResponsesEventStreamReader::finish()
{
    if (!m_lineBuffer.isEmpty())
        takeLine(std::exchange(m_lineBuffer, QByteArray()), false);
    // Does nothing when a blank line has already closed the last event.
    co_await consumeEvent();
}

void LLMResponsesEventStreamReader::recordFirstText(bool fromCompletedEvent)
{
    // Only the first text counts, whether it came from a delta or from a final event.
    if (m_attempt.firstDeltaAt)
        return;
    m_attempt.firstDeltaAt = m_attempt.clock->uptime();
    const int ms = m_attempt.millisecondsSince(m_attempt.startedAt);
    m_attempt.diagnostics->snapshot.firstTokenMs = ms;
    ORVANE_LOG(QStringLiteral("llm stream firstDelta ttftMs=") + QString::number(ms)
               + (fromCompletedEvent ? QStringLiteral(" source=completed") : QString()));
}

QCoro::Task<> LLMResponsesEventStreamReader::consumeEvent()
{
    if (m_dataLines.isEmpty())
        co_return;
    // The lines are taken out before anything can return or throw, so they cannot leak into the
    // next event. An event with several data lines is joined by line feeds, as server-sent events
    // require.
    const QString data = std::exchange(m_dataLines, QStringList()).join(QLatin1Char('\n'));
    // This end marker is not JSON and would otherwise be counted as an invalid event.
    if (data == QLatin1String("[DONE]"))
        co_return;

    auto& snapshot = m_attempt.diagnostics->snapshot;
    const QByteArray utf8 = data.toUtf8();
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(utf8, &parseError);
    // A malformed event is counted and skipped without ending the stream. The log gets its size,
    // not its content.
    if (parseError.error != QJsonParseError::NoError || !document.isObject()) {
        snapshot.invalidEventCount += 1;
        ORVANE_LOG(QStringLiteral("llm stream event skipped reason=invalid_json bytes=") + QString::number(utf8.size())
                   + m_attempt.trace());
        co_return;
    }
    const QJsonObject event = document.object();
    const QJsonValue typeValue = event.value(QStringLiteral("type"));
    const QString type = typeValue.isString() ? typeValue.toString() : QString();

    if (!snapshot.firstEventMs)
        snapshot.firstEventMs = m_attempt.elapsedMs();
    const QString recorded = knownStreamEventTypes().contains(type) ? type : QStringLiteral("other");
    // Each name is kept once, in order of first appearance, so hundreds of deltas add a single
    // entry.
    if (!snapshot.eventTypes.contains(recorded))
        snapshot.eventTypes.append(recorded);
    const QJsonValue response = event.value(QStringLiteral("response"));
    if (response.isObject())
        m_attempt.diagnostics->envelope(response.toObject());

    if (type == QLatin1String("response.completed")) {
        snapshot.completedEvent = true;
        const QJsonValue status = response.toObject().value(QStringLiteral("status"));
        // A completed event whose own response status says otherwise is a failure, and completion
        // stays unconfirmed. A missing status is accepted.
        if (response.isObject() && status.isString() && status.toString() != QLatin1String("completed"))
            throw LLMClientError::requestFailed(QStringLiteral(L10N_MARK("模型响应未完成，未生成可用结果。")));
        m_completionConfirmed = true;
    } else if (type == QLatin1String("response.incomplete")) {
        throw LLMClientError::requestFailed(QStringLiteral(L10N_MARK("模型输出未完成，未返回可用结果。")));
    } else if (type == QLatin1String("response.output_text.delta")) {
        const QJsonValue delta = event.value(QStringLiteral("delta"));
        if (!delta.isString() || delta.toString().isEmpty())
            co_return;
        const QString piece = delta.toString();
        recordFirstText(false);
        // Must run before the append, because it is given the text and count as they were without
        // the new piece.
        m_characterCount = LLMText::characterCountAfterAppending(m_accumulatedText, m_characterCount, piece);
        m_accumulatedText += piece;
        snapshot.outputCharacters = m_characterCount;
        m_deltaCount += 1;
        if (m_attempt.onDelta)
            co_await m_attempt.onDelta(piece);
        co_return;
    } else if (type == QLatin1String("response.failed") || type == QLatin1String("error")) {
        throw LLMClientError::requestFailed(LLMReplyChecks::streamErrorMessage(event).value_or(QStringLiteral(L10N_MARK("LLM 流式请求失败。"))));
    }

    // With text already delivered, a final event would only repeat it and double the answer.
    if (!m_accumulatedText.isEmpty())
        co_return;
    if (type == QLatin1String("response.completed") || type == QLatin1String("response.output_text.done")) {
        const auto text = LLMReplyChecks::completedOutputText(event);
        if (!text || text->isEmpty())
            co_return;
        // Storing the text also blocks a second delivery: after output_text.done has supplied
        // "Hi", a later response.completed stops at the check above.
        m_accumulatedText = *text;
        recordFirstText(true);
        m_deltaCount += 1;
        if (m_attempt.onDelta)
            co_await m_attempt.onDelta(*text);
    }
}
