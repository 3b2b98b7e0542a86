/*
 * Edits and deletes saved notes, and turns the difference between a note's old and new text into
 * user dictionary entries. updateNote stores the new text, then, for a user's transcribed note,
 * hands both texts to learnDictionaryFromCorrection, which applies the observations one at a time.
 * An observation merges into the entry with the same term, else renames or reuses an entry that
 * knows the alias, else creates one. Changes are made on a copy of m_snapshot and put in place by
 * setSnapshot, so an index or iterator into the snapshot holds only until the next such call.
 * Learning does not persist; updateNote does that last.
 */
#include "store/AssistantStore.h"

#include "configuration/L10n.h"
#include "configuration/L10nFill.h"
#include "store/DictionaryTextRules.h"

#include <algorithm>

using namespace DictionaryTextRules;

namespace {

// Looks at the spoken forms alone, ignoring case; an entry whose term equals the alias does not
// count as knowing it.
bool knowsAlias(const DictionaryEntry& entry, const QString& alias)
{
    return std::any_of(entry.spokenForms.cbegin(), entry.spokenForms.cend(),
                       [&](const QString& form) { return equalIgnoringCase(form, alias); });
}

} // namespace

// MARK: editing notes

void AssistantStore::deleteNote(const AssistantNote& note)
{
    // An id that matches no note still moves updatedAt and persists.
    AssistantSnapshot next = m_snapshot;
    next.notes.removeIf([&](const AssistantNote& stored) { return stored.id == note.id; });
    next.updatedAt = now();
    setSnapshot(next);
    persist();
}

// Replaces the text of a saved note and learns from the change. An unknown id, a blank text or a
// text that is unchanged after trimming returns before anything is touched, so neither updatedAt
// nor the dictionary moves.
void AssistantStore::updateNote(const AssistantNote& note, const QString& text)
{
    const auto found = std::find_if(m_snapshot.notes.cbegin(), m_snapshot.notes.cend(),
                                    [&](const AssistantNote& stored) { return stored.id == note.id; });
    if (found == m_snapshot.notes.cend())
        return;
    // Kept as a position because the iterator belongs to the old list, while the write goes to the
    // copy.
    const qsizetype index = found - m_snapshot.notes.cbegin();
    const QString corrected = text.trimmed();
    if (corrected.isEmpty() || found->text == corrected)
        return;
    // Copied before setSnapshot replaces the note that found points at; learning needs the old
    // wording afterwards.
    const QString previous = found->text;
    AssistantSnapshot next = m_snapshot;
    next.notes[index].text = corrected;
    next.updatedAt = now();
    setSnapshot(next);
    // A copy, not a reference: the dictionary calls below replace m_snapshot again while stored is
    // still read.
    const AssistantNote stored = m_snapshot.notes.at(index);
    if (stored.resolvedRole() == NoteRole::user) {
        recordDictionaryMatches(corrected, stored.space);
        // Matches are recorded for any user note, but learning needs a transcription provider:
        // without one the edit is not taken as a correction of recognised speech.
        if (stored.transcriptionProvider) {
            const QStringList changes = learnDictionaryFromCorrection(previous, corrected, stored.space);
            QStringList lines{QStringLiteral(L10N_MARK("触发状态：已触发（手动修改已保存的语音记录）")),
                              L10n::fill(QStringLiteral(L10N_MARK("纠错文本：{0} → {1}")), previous, corrected),
                              L10n::fill(QStringLiteral(L10N_MARK("修改前：{0}")), previous),
                              L10n::fill(QStringLiteral(L10N_MARK("修改后：{0}")), corrected)};
            if (changes.isEmpty()) {
                lines.append(QStringLiteral(L10N_MARK("提取结果：未形成可入库词条；当前修改可能不符合词条规则。")));
            } else {
                lines.append(L10n::fill(QStringLiteral(L10N_MARK("提取结果：已应用 {0} 项词典更新。")), QString::number(changes.size())));
                for (const QString& change : changes)
                    lines.append(L10n::fill(QStringLiteral(L10N_MARK("本地入库：{0}")), change));
            }
            appendDictionaryReviewLogs(lines, note.id);
        }
    }
    appendDebug([&] {
        return QStringLiteral("note updated id=") + note.id.toString(QUuid::WithoutBraces) + QStringLiteral(" provider=")
               + stored.transcriptionProvider.value_or(QStringLiteral("nil"));
    });
    // Comes after learning, so one write covers both the new text and the dictionary entries.
    persist();
}

// MARK: learning from corrections

QStringList AssistantStore::learnDictionaryFromCorrection(const QString& originalText, const QString& correctedText,
                                                          AssistantSpace space)
{
    const QList<DictionaryCorrectionObservation> observations = correctionObservations(originalText, correctedText);
    if (observations.isEmpty()) {
        appendDebug([] { return QStringLiteral("dictionaryLearn none"); });
        return {};
    }
    QStringList changes;
    // One at a time matters: applyCorrectionObservation puts its result into m_snapshot, so a
    // later observation can merge into an entry that an earlier one created.
    for (const DictionaryCorrectionObservation& observation : observations) {
        if (auto change = applyCorrectionObservation(observation, space))
            changes.append(*change);
    }
    if (changes.isEmpty())
        return {};
    // Copied afresh, since the loop has replaced m_snapshot; a copy taken before it would undo the
    // learned entries.
    AssistantSnapshot next = m_snapshot;
    next.updatedAt = now();
    setSnapshot(next);
    // Each change quotes the spoken form: the log keeps their number only.
    appendDebug([&] { return QStringLiteral("dictionaryLearn changes=%1").arg(changes.size()); });
    return changes;
}

// Finds the entry whose term equals canonical, ignoring case, among the entries of this space and
// the global ones that are not rejected. The result indexes m_snapshot.userDictionary, so use it
// before the dictionary changes.
std::optional<qsizetype> AssistantStore::bestDictionaryEntryIndex(const QString& canonical, AssistantSpace space) const
{
    QList<qsizetype> kept;
    const QList<DictionaryEntry>& entries = m_snapshot.userDictionary;
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const DictionaryEntry& entry = entries.at(i);
        if (entry.confirmationStatus != ConfirmationStatus::rejected
            && (entry.space == space || entry.space == AssistantSpace::global))
            kept.append(i);
    }
    // Entries of the asked space come before global ones, and newer before older within each
    // group. If a global entry and an older one of this space share the term, the older one wins.
    // The sort moves indexes, leaving the dictionary's order alone.
    std::stable_sort(kept.begin(), kept.end(), [&](qsizetype left, qsizetype right) {
        const DictionaryEntry& a = entries.at(left);
        const DictionaryEntry& b = entries.at(right);
        if (a.space != b.space)
            return a.space == space;
        return a.createdAt > b.createdAt;
    });
    for (const qsizetype index : kept) {
        if (equalIgnoringCase(entries.at(index).term, canonical))
            return index;
    }
    return std::nullopt;
}

// Returns the first match in dictionary order. Unlike bestDictionaryEntryIndex it also finds
// rejected entries and does not prefer the asked space over global.
std::optional<qsizetype> AssistantStore::dictionaryEntryKnowingAlias(const QString& alias, AssistantSpace space) const
{
    const QList<DictionaryEntry>& entries = m_snapshot.userDictionary;
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const DictionaryEntry& entry = entries.at(i);
        if ((entry.space == space || entry.space == AssistantSpace::global) && knowsAlias(entry, alias))
            return i;
    }
    return std::nullopt;
}

// Decides whether the correction may replace the term of an entry that already knows the alias.
// Every accepting rule needs a longer term, so a shorter or equally long one never replaces the
// current.
bool AssistantStore::shouldPromoteCorrectionCanonical(const DictionaryEntry& existing, const QString& replacement,
                                                      const DictionaryCorrectionObservation& observation)
{
    const QString current = normalizedDictionaryTerm(existing.term);
    const QString next = normalizedDictionaryTerm(replacement);
    if (current.isEmpty() || next.isEmpty() || equalIgnoringCase(current, next))
        return false;
    // Only a term that was itself learned from a correction and has never been hit, used or
    // matched may be renamed.
    if (existing.source != DictionaryEntrySource::correction || existing.hitCount != 0 || existing.lastUsedAt
        || existing.lastMatchedAt)
        return false;
    const int currentLength = characterCount(current);
    const int nextLength = characterCount(next);
    if (correctionTokens(next).size() > correctionTokens(current).size() && nextLength > currentLength)
        return true;
    // A term of 4 characters gives way to one of 6 or more; one of 5 has to pass by another rule.
    // A term of 5 characters does not qualify here at all.
    if (currentLength <= 4 && nextLength >= currentLength + 2)
        return true;
    return observation.shouldAutoconfirm && nextLength > currentLength;
}

// Rebuilds the spoken forms for a renamed entry: the alias first, then the old forms, normalised,
// without blanks or case-insensitive repeats. The replaced term is left out, so it does not live
// on as a spoken form.
QStringList AssistantStore::promotedSpokenForms(const DictionaryEntry& entry, const QString& alias,
                                                const QString& droppedCanonical)
{
    const QString dropped = normalizedDictionaryTerm(droppedCanonical);
    QStringList kept;
    QSet<QString> seen;
    QStringList candidates{alias};
    candidates.append(entry.spokenForms);
    for (const QString& candidate : std::as_const(candidates)) {
        const QString normalized = normalizedDictionaryTerm(candidate);
        if (normalized.isEmpty() || equalIgnoringCase(normalized, dropped) || seen.contains(normalized.toLower()))
            continue;
        seen.insert(normalized.toLower());
        kept.append(normalized);
    }
    return kept;
}

// Applies one observation to the dictionary and returns a line describing the change. None comes
// back only from the checks at the top, before the snapshot is touched; past them, one of the
// branches always fills change.
std::optional<QString> AssistantStore::applyCorrectionObservation(const DictionaryCorrectionObservation& observation,
                                                                  AssistantSpace space)
{
    const QString canonical = normalizedDictionaryTerm(observation.corrected);
    const QString alias = normalizedDictionaryTerm(observation.original);
    if (canonical.isEmpty() || alias.isEmpty() || equalIgnoringCase(canonical, alias))
        return std::nullopt;
    if (isPlaceholder(canonical)) {
        appendDebug([&] {
            return QStringLiteral("dictionaryLearn ignored canonical=") + canonical
                   + QStringLiteral(" reason=blockedCanonical");
        });
        return std::nullopt;
    }
    if (!isAllowedAutoDictionaryAlias(alias)) {
        // Logs the alias by its length, not its text.
        appendDebug([&] {
            return QStringLiteral("dictionaryLearn ignored aliasLength=%1 canonical=").arg(characterCount(alias)) + canonical
                   + QStringLiteral(" reason=suspiciousAlias");
        });
        return std::nullopt;
    }
    const QDateTime stamp = now();
    const auto raiseBias = [](DictionaryEntry& entry) {
        if (entry.bias == DictionaryBiasStrength::weak)
            entry.bias = DictionaryBiasStrength::normal;
    };
    // The lookups below read m_snapshot, and their indexes fit next because it is an unchanged
    // copy of it.
    AssistantSnapshot next = m_snapshot;
    std::optional<QString> change;
    if (const auto index = bestDictionaryEntryIndex(canonical, space)) {
        DictionaryEntry& entry = next.userDictionary[*index];
        if (!knowsAlias(entry, alias))
            entry.spokenForms.append(alias);
        ++entry.correctionCount;
        // Takes the higher confidence, adds a little and stops at 0.99: 0.80 and 0.70 give 0.84,
        // while 0.97 gives 0.99.
        entry.confidence = std::min(std::max(entry.confidence, observation.confidence) + 0.04, 0.99);
        entry.lastCorrectedAt = stamp;
        entry.confirmationStatus = ConfirmationStatus::confirmed;
        raiseBias(entry);
        change = QStringLiteral("merged ") + alias + QStringLiteral("->") + canonical + QStringLiteral(" source=")
                 + toString(entry.source);
    } else if (const auto known = dictionaryEntryKnowingAlias(alias, space)) {
        DictionaryEntry& entry = next.userDictionary[*known];
        if (shouldPromoteCorrectionCanonical(entry, canonical, observation)) {
            const QString previous = entry.term;
            // The old term is saved first, because promotedSpokenForms has to drop it and the log
            // line quotes it.
            entry.term = canonical;
            entry.spokenForms = promotedSpokenForms(entry, alias, previous);
            ++entry.correctionCount;
            entry.confidence = std::min(std::max(entry.confidence, observation.confidence) + 0.05, 0.99);
            entry.lastCorrectedAt = stamp;
            entry.confirmationStatus = ConfirmationStatus::confirmed;
            raiseBias(entry);
            change = QStringLiteral("promoted_alias ") + alias + QStringLiteral("->") + canonical
                     + QStringLiteral(" replaced=") + previous;
        } else {
            // The existing term stays: the correction is counted and dated, but confidence, bias
            // and confirmation status are left as they were. It still counts as a change for the
            // caller.
            ++entry.correctionCount;
            entry.lastCorrectedAt = stamp;
            change = QStringLiteral("reused_alias ") + alias + QStringLiteral("->") + entry.term;
        }
    } else {
        DictionaryEntry entry;
        entry.term = canonical;
        entry.spokenForms = {alias};
        entry.space = space;
        entry.source = DictionaryEntrySource::correction;
        entry.confirmationStatus = ConfirmationStatus::confirmed;
        entry.confidence = observation.confidence;
        entry.bias = DictionaryBiasStrength::normal;
        entry.hitCount = 0;
        entry.correctionCount = 1;
        entry.lastCorrectedAt = stamp;
        entry.createdAt = stamp;
        next.userDictionary.append(entry);
        change = QStringLiteral("created ") + alias + QStringLiteral("->") + canonical
                 + QStringLiteral(" source=correction");
    }
    setSnapshot(next);
    return change;
}
