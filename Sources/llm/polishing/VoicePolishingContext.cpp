/*
 * Chooses what accompanies a transcript in the polishing prompt and puts the prompt together.
 * selectTerms() ranks dictionary entries and boundedMessages() trims the user's recent inputs;
 * userPrompt() applies the limits to the fields again, because they are public and may have been
 * filled without either. Outside texts enter the prompt as JSON string literals, which keeps their
 * quotes and line breaks apart from the headings around them.
 */
#include "llm/polishing/VoicePolishingContext.h"

#include "configuration/AppConfiguration.h"
#include "llm/client/LLMText.h"
#include "llm/polishing/PolishingRecords.h"
#include "llm/polishing/SensitiveText.h"

#include <QSet>

#include <algorithm>

namespace {

QString jsonArray(const QStringList& texts)
{
    QStringList literals;
    for (const QString& text : texts)
        literals.append(VoiceTranscriptPolishingService::jsonStringLiteral(text));
    return QLatin1Char('[') + literals.join(QLatin1Char(',')) + QLatin1Char(']');
}

} // namespace

int VoicePolishingContext::biasRank(DictionaryBiasStrength bias)
{
    switch (bias) {
    case DictionaryBiasStrength::strong:
        return 2;
    case DictionaryBiasStrength::normal:
        return 1;
    case DictionaryBiasStrength::weak:
        break;
    }
    return 0;
}

bool VoicePolishingContext::isSafeTerm(const QString& term)
{
    if (term.isEmpty() || LLMText::characterCount(term) > maximumTermLength)
        return false;
    // The test is on the prefix alone, so a word that merely begins with "http" is refused too.
    if (term.toLower().startsWith(QLatin1String("http")))
        return false;
    return !SensitiveText::containsCredential(term);
}

QList<VoicePolishingTerm> VoicePolishingContext::selectTerms(const QList<DictionaryEntry>& dictionary, AssistantSpace space,
                                                             const QString& transcript, const QStringList& ownMessages)
{
    const QString lowerTranscript = transcript.toLower();
    const QString lowerMessages = ownMessages.join(QLatin1Char('\n')).toLower();

    // The pointer refers into the caller's dictionary, which must stay unchanged until the ranking
    // is done.
    struct Ranked {
        const DictionaryEntry* entry;
        QString term;
        int relevance;
        QString id;
    };
    QList<Ranked> ranked;
    for (const DictionaryEntry& entry : dictionary) {
        if (entry.confirmationStatus != ConfirmationStatus::confirmed)
            continue;
        if (entry.space != AssistantSpace::global && entry.space != space)
            continue;
        const QString term = LLMText::trimmed(entry.term);
        if (!isSafeTerm(term))
            continue;
        // Spoken forms count as well, so an entry is found even when the transcript holds a
        // variant of the term.
        QStringList candidates{entry.term};
        candidates += entry.spokenForms;
        int relevance = 0;
        for (const QString& candidate : candidates) {
            // An empty string is contained in any text and would give the entry full relevance.
            if (candidate.isEmpty())
                continue;
            const QString lower = candidate.toLower();
            if (lowerTranscript.contains(lower)) {
                // Nothing ranks above a hit in the transcript, so the search ends; a hit in the
                // messages goes on looking for one.
                relevance = 2;
                break;
            }
            if (lowerMessages.contains(lower))
                relevance = 1;
        }
        ranked.append({&entry, term, relevance, entry.id.toString(QUuid::WithoutBraces).toUpper()});
    }
    std::stable_sort(ranked.begin(), ranked.end(), [](const Ranked& a, const Ranked& b) {
        if (a.relevance != b.relevance)
            return a.relevance > b.relevance;
        if (a.entry->hitCount != b.entry->hitCount)
            return a.entry->hitCount > b.entry->hitCount;
        if (biasRank(a.entry->bias) != biasRank(b.entry->bias))
            return biasRank(a.entry->bias) > biasRank(b.entry->bias);
        // The id settles what is still equal, so the result does not depend on the order of the
        // dictionary.
        return a.id < b.id;
    });

    QList<VoicePolishingTerm> terms;
    QSet<QString> seen;
    int budget = maximumTermCharacters;
    for (const Ranked& r : ranked) {
        const QString key = r.term.toLower();
        // The list is ranked by now, so of two spellings that differ in case the better ranked one
        // stays.
        if (seen.contains(key))
            continue;
        seen.insert(key);
        // Each term costs one more than its length: 5 characters use up 6 of the 1200.
        const int cost = LLMText::characterCount(r.term) + 1;
        // Goes on instead of stopping, since a shorter term further down may still fit.
        if (budget < cost)
            continue;
        terms.append({r.term});
        budget -= cost;
        if (terms.size() >= maximumTerms)
            break;
    }
    return terms;
}

QStringList VoicePolishingContext::boundedMessages(const QStringList& messages)
{
    const int markerLength = LLMText::characterCount(truncationMarker);
    QStringList kept;
    int budget = maximumHistoryCharacters;
    // Walks from the newest message back over the last six places; a blank message takes up one of
    // them.
    for (qsizetype i = messages.size() - 1; i >= std::max<qsizetype>(0, messages.size() - maximumOwnMessages); --i) {
        const QString message = LLMText::trimmed(messages[i]);
        if (message.isEmpty() || budget <= 0)
            continue;
        const int length = LLMText::characterCount(message);
        QString text = message;
        if (length > budget) {
            if (budget < markerLength)
                break;
            // With 1200 characters used by newer messages, 300 remain: a message of 500 is cut to
            // 295 and the marker's 5 fill the rest. The budget is then 0, so older ones are
            // skipped.
            text = LLMText::leadingCharacters(message, budget - markerLength) + truncationMarker;
        }
        budget -= LLMText::characterCount(text);
        // Prepending turns the newest-first walk back into chronological order.
        kept.prepend(text);
    }
    return kept;
}

QString VoicePolishingContext::userPrompt(const QString& transcript) const
{
    using VoiceTranscriptPolishingService::jsonStringLiteral;
    const QStringList messages = boundedMessages(ownMessages);

    QStringList collected;
    QSet<QString> seen;
    int budget = maximumTermCharacters;
    // Terms are taken in the order given; ranking is left to whoever filled the list.
    for (const VoicePolishingTerm& term : terms) {
        if (!isSafeTerm(term.canonical))
            continue;
        const QString key = term.canonical.toLower();
        if (seen.contains(key))
            continue;
        seen.insert(key);
        const int cost = LLMText::characterCount(term.canonical) + 1;
        if (budget < cost)
            continue;
        collected.append(term.canonical);
        budget -= cost;
        if (collected.size() >= maximumTerms)
            break;
    }

    const QString heading = historyScope == QLatin1String("conversation")
                                ? QStringLiteral("用户本人在当前聊天会话中的近期 Zenu 输入")
                                : QStringLiteral("用户本人近期 Zenu 输入（当前聊天会话无法可靠确认，仅不带入历史）");
    const QString none = QStringLiteral("无");
    return QStringLiteral("当前应用：") + jsonStringLiteral(applicationName.value_or(QStringLiteral("未知")))
           + QStringLiteral("\n\n对话目标（当前窗口或会话名称，仅供纠错参考）：")
           + jsonStringLiteral(conversationTarget.value_or(QStringLiteral("未识别到窗口或会话名称"))) + QStringLiteral("\n\n")
           + heading + QStringLiteral("（可能尚未发送，仅供纠错参考，JSON 字符串数组）：\n")
           + (messages.isEmpty() ? none : jsonArray(messages)) + QStringLiteral("\n\n热词（仅供纠错参考，JSON 字符串数组）：\n")
           + (collected.isEmpty() ? none : jsonArray(collected)) + QStringLiteral("\n\n本次转写原文（JSON 字符串）：\n")
           + jsonStringLiteral(transcript);
}

bool VoiceSentContextPreferences::isEnabled(const AppConfiguration& configuration)
{
    // A cloud value other than false does not force the switch on; the user default is still
    // asked.
    if (const ZenuCloudSnapshotPtr snapshot = configuration.context().snapshot())
        if (snapshot->settings && snapshot->settings->voiceSentContextEnabled == false)
            return false;
    const auto& defaults = configuration.services().userDefaults;
    // Without a defaults object there is nothing to ask, which counts as never set.
    if (!defaults || !defaults->contains(enabledKey))
        return true;
    return defaults->value(enabledKey).toBool();
}
