#include "insertion/DictionaryDraftCapture.h"

#include <QStringList>

namespace {

bool validRange(const QString& value, const AccessibleTextRange& range)
{
    return range.location >= 0 && range.length >= 0 && range.location <= value.size()
        && range.length <= value.size() - range.location;
}

} // namespace

DictionaryDraftCapture::DictionaryDraftCapture(
    QString insertedText, std::optional<QString> baselineValue, std::optional<AccessibleTextRange> range)
    : m_insertedText(std::move(insertedText))
{
    if (baselineValue && range && validRange(*baselineValue, *range)
        && QStringView(*baselineValue).mid(range->location, range->length) == m_insertedText) {
        m_baselineValue = std::move(baselineValue);
        insertedRange = range;
    }
}

QString DictionaryDraftCapture::prefix() const
{
    return m_baselineValue->left(insertedRange->location);
}

QString DictionaryDraftCapture::suffix() const
{
    return m_baselineValue->mid(insertedRange->location + insertedRange->length);
}

DictionaryDraftCapture::ReadResult DictionaryDraftCapture::observe(const QString& value, const QDateTime& at)
{
    rejectionReason.reset();
    if (hasObservedValue && m_baselineValue && insertedRange) {
        if (value.trimmed().isEmpty())
            return ReadResult::cleared;
        const QString before = prefix();
        const QString after = suffix();
        if (value.startsWith(before) && value.endsWith(after) && value.size() >= before.size() + after.size()) {
            const QString segment = value.mid(before.size(), value.size() - before.size() - after.size());
            if (segment.trimmed().isEmpty())
                return ReadResult::cleared;
            if (segment != m_insertedText) {
                if (m_pendingValue == value)
                    return ReadResult::unchanged;
                m_pendingValue = value;
                pendingSegment = segment;
                lastChangedAt = at;
                return ReadResult::modified;
            }
            m_pendingValue.reset();
            pendingSegment.reset();
            lastChangedAt.reset();
            return ReadResult::unchanged;
        }
        rejectionReason = QStringLiteral("anchorMismatch");
        return ReadResult::unrelated;
    }
    const qsizetype first = m_insertedText.isEmpty() ? -1 : value.indexOf(m_insertedText);
    if (first >= 0) {
        if (value.indexOf(m_insertedText, first + m_insertedText.size()) >= 0) {
            rejectionReason = QStringLiteral("ambiguousOriginal");
            return ReadResult::unrelated;
        }
        m_baselineValue = value;
        insertedRange = AccessibleTextRange {first, m_insertedText.size()};
        hasObservedValue = true;
        return ReadResult::baselineCaptured;
    }
    rejectionReason = value.isEmpty() ? QStringLiteral("emptyValue") : QStringLiteral("originalMissing");
    return ReadResult::unrelated;
}

bool DictionaryDraftCapture::readyForReview(const QDateTime& at, bool force) const
{
    if (!m_pendingValue || !lastChangedAt || reviewedValue == m_pendingValue)
        return false;
    return force || lastChangedAt->msecsTo(at) >= idleDelay.count();
}

void DictionaryDraftCapture::markReviewed()
{
    reviewedValue = m_pendingValue;
}

QString DictionaryDraftCapture::diagnosticSummary(const QString& value) const
{
    const bool anchored = m_baselineValue && insertedRange;
    const QString source = hasObservedValue ? QStringLiteral("observed")
        : m_baselineValue                   ? QStringLiteral("predicted")
                                            : QStringLiteral("missing");
    const auto flag = [](bool on) { return on ? QStringLiteral("true") : QStringLiteral("false"); };
    return QStringList {
        QStringLiteral("baselineSource=") + source,
        QStringLiteral("rejection=") + rejectionReason.value_or(QStringLiteral("none")),
        QStringLiteral("originalUTF16=") + QString::number(m_insertedText.size()),
        QStringLiteral("valueUTF16=") + QString::number(value.size()),
        QStringLiteral("baselineUTF16=") + QString::number(m_baselineValue ? m_baselineValue->size() : -1),
        QStringLiteral("range=")
            + (insertedRange ? QStringLiteral("%1,%2").arg(insertedRange->location).arg(insertedRange->length) : QStringLiteral("nil")),
        QStringLiteral("containsOriginal=") + flag(!m_insertedText.isEmpty() && value.contains(m_insertedText)),
        QStringLiteral("prefixMatch=") + flag(anchored && value.startsWith(prefix())),
        QStringLiteral("suffixMatch=") + flag(anchored && value.endsWith(suffix())),
    }
        .join(u' ');
}

QString toString(DictionaryDraftCapture::ReadResult result)
{
    using R = DictionaryDraftCapture::ReadResult;
    switch (result) {
    case R::baselineCaptured:
        return QStringLiteral("baselineCaptured");
    case R::unchanged:
        return QStringLiteral("unchanged");
    case R::modified:
        return QStringLiteral("modified");
    case R::cleared:
        return QStringLiteral("cleared");
    case R::unrelated:
        return QStringLiteral("unrelated");
    }
    return QString();
}

std::optional<DictionaryDraftCapture::ReadResult> readResultFromString(const QString& text)
{
    using R = DictionaryDraftCapture::ReadResult;
    for (R result : {R::baselineCaptured, R::unchanged, R::modified, R::cleared, R::unrelated}) {
        if (toString(result) == text)
            return result;
    }
    return std::nullopt;
}
