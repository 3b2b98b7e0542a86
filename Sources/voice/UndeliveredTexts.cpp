/*
 * Keeps a short in-memory list, newest first, and signals each change to it.
 */
#include "voice/UndeliveredTexts.h"

UndeliveredTexts::UndeliveredTexts(QObject* parent)
    : QObject(parent)
{
}

void UndeliveredTexts::keep(const QString& text, const QString& reason, const QDateTime& at)
{
    if (text.trimmed().isEmpty())
        return;
    // Removed before the insert, so a repeated text takes its new reason and time and uses one
    // place.
    m_entries.removeIf([&](const Entry& entry) { return entry.text == text; });
    m_entries.prepend(Entry {text, reason, at});
    while (m_entries.size() > capacity)
        m_entries.removeLast();
    emit changed();
}

QString UndeliveredTexts::preview(const QString& text)
{
    constexpr int longest = 24;
    const QString line = text.simplified();
    // A line of 25 becomes 23 characters and the ellipsis, 24 in all.
    return line.size() > longest ? line.left(longest - 1) + QStringLiteral("…") : line;
}

std::optional<UndeliveredTexts::Entry> UndeliveredTexts::latest() const
{
    if (m_entries.isEmpty())
        return std::nullopt;
    return m_entries.first();
}
