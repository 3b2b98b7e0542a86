#pragma once

#include "assistant/tools/ToolCall.h"

#include <QByteArray>
#include <QList>

#include <exception>

// A web research step that found too few usable sources; describes its failed calls.
class WebSourceCollectionError : public std::exception {
public:
    explicit WebSourceCollectionError(QList<ToolResult> results);

    const QList<ToolResult>& results() const { return m_results; }
    // One line per distinct failure, in order; empty when nothing failed.
    const QString& errorDescription() const { return m_description; }
    const char* what() const noexcept override { return m_utf8.constData(); }

private:
    QList<ToolResult> m_results;
    QString m_description;
    QByteArray m_utf8;
};
