#pragma once

#include "platform/AccessibilityService.h"

#include <QDateTime>
#include <QString>

#include <chrono>
#include <optional>

// Follows one pasted text through the edits the user makes in the field: it finds the
// pasted text once (the baseline), then watches the region between the unchanged text
// before and after it, and says when an edit has been still long enough to count as a
// correction. A plain value without side effects; positions in UTF-16 units.
class DictionaryDraftCapture {
public:
    enum class ReadResult { baselineCaptured, unchanged, modified, cleared, unrelated };

    static constexpr std::chrono::milliseconds pollInterval {500};
    static constexpr std::chrono::milliseconds monitorDuration {60'000};
    // How long an edit must stay unchanged before it is handed out.
    static constexpr std::chrono::milliseconds idleDelay {4'000};

    // A predicted baseline is kept only when the range holds exactly the pasted text.
    explicit DictionaryDraftCapture(QString insertedText, std::optional<QString> baselineValue = std::nullopt,
        std::optional<AccessibleTextRange> insertedRange = std::nullopt);

    ReadResult observe(const QString& value, const QDateTime& at);
    bool readyForReview(const QDateTime& at, bool force) const;
    // The pending edit is handed out once.
    void markReviewed();
    QString diagnosticSummary(const QString& value) const;

    const QString& insertedText() const { return m_insertedText; }
    const std::optional<QString>& baselineValue() const { return m_baselineValue; }
    const std::optional<QString>& pendingValue() const { return m_pendingValue; }

    std::optional<AccessibleTextRange> insertedRange;
    std::optional<QString> pendingSegment;
    std::optional<QDateTime> lastChangedAt;
    std::optional<QString> reviewedValue;
    bool hasObservedValue = false;
    std::optional<QString> rejectionReason;

private:
    QString prefix() const;
    QString suffix() const;

    QString m_insertedText;
    std::optional<QString> m_baselineValue;
    std::optional<QString> m_pendingValue;
};

QString toString(DictionaryDraftCapture::ReadResult result);
std::optional<DictionaryDraftCapture::ReadResult> readResultFromString(const QString& text);
