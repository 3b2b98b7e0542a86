#pragma once

#include "llm/client/LLMAttempt.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

// Reads the server-sent events of a streamed Responses answer: frames the bytes into
// lines (LF or CR LF, a character split across chunks decoded whole), collects "data:"
// values per event, and applies each event's JSON by its "type" member.
class LLMResponsesEventStreamReader {
public:
    explicit LLMResponsesEventStreamReader(LLMAttempt& attempt);

    // The next bytes of the body, any size. Fails with LLMClientError for error events.
    QCoro::Task<> feed(QByteArray bytes);
    // The body ended: the last line and event count even without their closing line feed.
    QCoro::Task<> finish();

    const QString& accumulatedText() const { return m_accumulatedText; }
    int deltaCount() const { return m_deltaCount; }
    bool completionConfirmed() const { return m_completionConfirmed; }

private:
    QCoro::Task<> consumeEvent();
    void takeLine(QByteArray line, bool removeCarriageReturn);
    void recordFirstText(bool fromCompletedEvent);

    LLMAttempt& m_attempt;
    QByteArray m_lineBuffer;
    QStringList m_dataLines;
    QString m_accumulatedText;
    int m_deltaCount = 0;
    int m_characterCount = 0; // of the text from deltas
    bool m_completionConfirmed = false;
};
