#pragma once

#include "timeline/NoteDetailText.h"

#include <QString>

#include <optional>

struct AssistantNote;

// How the polishing of one dictation went, read from the note's polishing records: the
// status and duration, and the detail line of space-separated key=value tokens that the
// voice flow writes when polishing ends. Pure; every value is recomputed on each call.
class PolishingLog {
public:
    struct Fields {
        QString status;
        std::optional<qint64> durationMs;
        std::optional<QString> detail;
        std::optional<QString> inputText;
        std::optional<QString> outputText;
        std::optional<QString> systemPrompt;
        std::optional<QString> userPrompt;
    };

    explicit PolishingLog(Fields fields);
    // None when the note has no polishing status.
    static std::optional<PolishingLog> forNote(const AssistantNote& note);

    // The first token "key=..." (case-sensitive); "key=" gives the empty text.
    std::optional<QString> detailValue(const QString& key) const;
    QString destinationText() const;
    QString headerText() const;
    QString headerSymbol() const;
    QString statusText() const;
    // gateReasons, else reasons, each code by its label; "设置开关关闭" or "未记录" without both.
    QString reasonText() const;
    // The compact lines that have at least one value, in order.
    QList<DetailLine> lines() const;
    QList<DetailBlock> blocks() const;

private:
    bool ran() const;
    QString destinationSource() const;

    Fields m;
};
