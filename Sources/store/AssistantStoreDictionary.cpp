/*
 * Adds terms to and removes entries from the user dictionary held in the store's snapshot. Both
 * paths copy m_snapshot, change the copy, stamp updatedAt, hand it to setSnapshot and then call
 * persist, so the write follows the change in memory.
 */
#include "store/AssistantStore.h"

#include "configuration/L10n.h"
#include "store/DictionaryTextRules.h"

void AssistantStore::addDictionaryTerm()
{
    const QString term = DictionaryTextRules::normalizedDictionaryTerm(m_manualDictionaryTerm);
    if (term.isEmpty())
        return;
    if (DictionaryTextRules::isPlaceholder(term)) {
        setLastCaptureMessage(QStringLiteral(L10N_MARK("这个词条是输入框占位文案，不能加入词典。")));
        emit failureReported(*m_lastCaptureMessage);
        setManualDictionaryTerm(QString());
        appendDebug([&] {
            return QStringLiteral("dictionaryManual ignored term=") + term + QStringLiteral(" reason=blockedCanonical");
        });
        return;
    }
    for (const DictionaryEntry& entry : m_snapshot.userDictionary) {
        // Duplicates are judged per space: the stored term is normalized again and compared
        // without regard to case, so "Qt" blocks "QT" in the selected space while another space
        // may hold the same word.
        if (entry.space == m_selectedSpace
            && DictionaryTextRules::normalizedDictionaryTerm(entry.term).compare(term, Qt::CaseInsensitive) == 0) {
            setLastCaptureMessage(QStringLiteral(L10N_MARK("这个词条已经在当前词典里了。")));
            emit failureReported(*m_lastCaptureMessage);
            setManualDictionaryTerm(QString());
            return;
        }
    }
    DictionaryEntry entry;
    entry.term = term;
    entry.space = m_selectedSpace;
    entry.source = DictionaryEntrySource::manual;
    entry.confirmationStatus = ConfirmationStatus::confirmed;
    entry.confidence = 1.0;
    entry.bias = DictionaryBiasStrength::strong;
    entry.createdAt = now();
    AssistantSnapshot next = m_snapshot;
    next.userDictionary.append(entry);
    next.updatedAt = now();
    setSnapshot(next);
    persist();
    setManualDictionaryTerm(QString());
}

void AssistantStore::deleteDictionaryEntry(const DictionaryEntry& entry)
{
    AssistantSnapshot next = m_snapshot;
    // Matching is by id alone, so the passed entry may be an outdated copy. An unknown id removes
    // nothing, yet updatedAt still moves and persist still runs.
    next.userDictionary.removeIf([&](const DictionaryEntry& candidate) { return candidate.id == entry.id; });
    next.updatedAt = now();
    setSnapshot(next);
    persist();
}
