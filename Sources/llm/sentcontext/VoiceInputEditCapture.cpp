#include "llm/sentcontext/VoiceInputEditCapture.h"

#include "llm/client/LLMText.h"

using Kind = VoiceInputEditCapture::Observation::Kind;

VoiceInputEditCapture::Observation VoiceInputEditCapture::observe(const QString& fieldText)
{
    if (fieldText.isEmpty())
        return {Kind::cleared, {}};
    if (m_prefix && m_suffix) {
        const QString& prefix = *m_prefix;
        const QString& suffix = *m_suffix;
        if (fieldText.size() < prefix.size() + suffix.size() || !fieldText.startsWith(prefix)
            || !fieldText.endsWith(suffix))
            return {Kind::unrelated, {}};
        const QString part = fieldText.mid(prefix.size(), fieldText.size() - prefix.size() - suffix.size());
        if (LLMText::trimmed(part).isEmpty())
            return {Kind::cleared, {}};
        if (m_latestText && *m_latestText == part)
            return {Kind::unchanged, {}};
        m_latestText = part;
        return {Kind::edited, part};
    }
    if (m_insertedText.isEmpty())
        return {Kind::unrelated, {}};
    const qsizetype at = fieldText.indexOf(m_insertedText);
    if (at < 0)
        return {Kind::unrelated, {}};
    // Twice in the field: which one the user edits cannot be told.
    if (fieldText.indexOf(m_insertedText, at + m_insertedText.size()) >= 0)
        return {Kind::unrelated, {}};
    m_prefix = fieldText.left(at);
    m_suffix = fieldText.mid(at + m_insertedText.size());
    m_latestText = m_insertedText;
    return {Kind::baseline, {}};
}
