#pragma once

#include <QColor>
#include <QString>
#include <QStringList>

#include <optional>

// What a dictation's dictionary diary says, read from its lines (oldest first) as the
// store writes them: the text before and after the latest recognised correction, the
// terms taken from it and how far learning went. Only the latest correction block counts.
struct DictionaryDiarySummary {
    std::optional<QString> before;
    std::optional<QString> after;
    std::optional<QString> terms;
    bool triggered = false;
    bool recorded = false;
    bool extracting = false;
    bool failed = false;
    bool apiCalled = false;
    bool apiSkipped = false;
    std::optional<bool> stored;

    bool operator==(const DictionaryDiarySummary&) const = default;

    static DictionaryDiarySummary fromLines(const QStringList& lines);

    // The one status sentence, in the interface language.
    QString statusText() const;
    // Orange where learning found nothing, was skipped or failed.
    bool needsAttention() const;
    // The before, after and terms rows (label, value), only for a recognised correction.
    QList<std::pair<QString, QString>> rows() const;
};
