/*
 * Learns dictionary entries from corrections made in an outside text field, with a model as the
 * judge. learnDictionaryFromExternalCorrection() filters the observation, logs what the local
 * rules would make of it and queues a review. startWaitingDictionaryReviews() keeps at most
 * dictionaryReviewConcurrency reviews running, and each one asks the model in
 * runDictionaryReview() and calls it again when done. Only applyDictionaryReviewExtractionResult()
 * changes the dictionary; the local previews serve the logs alone. A generation number taken at
 * the start keeps answers from before a reset out of the dictionary.
 */
#include "store/AssistantStore.h"

#include "configuration/AppConfiguration.h"
#include "configuration/L10n.h"
#include "configuration/L10nFill.h"
#include "llm/polishing/DictionaryReviewExtractionService.h"
#include "llm/client/LLMClientError.h"
#include "llm/client/LLMTransportError.h"
#include "store/DictionaryTextRules.h"

#include <QPointer>

#include <algorithm>

using namespace DictionaryTextRules;

namespace {

// Rethrows the stored exception to get at its type. The two LLM types are tried before
// std::exception so that their own texts are used. The pointer must not be null, since rethrowing
// a null one is undefined.
QString failureDescription(const std::exception_ptr& failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const LLMClientError& error) {
        return error.errorDescription();
    } catch (const LLMTransportError& error) {
        return error.localizedDescription();
    } catch (const std::exception& error) {
        return QString::fromUtf8(error.what());
    } catch (...) {
    }
    return QStringLiteral("unknown");
}

// Separates a review that could not be made for want of a key from one that failed. As above, the
// pointer must not be null; the caller asks only when there is no result.
bool isMissingKey(const std::exception_ptr& failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const LLMClientError& error) {
        return error.is(LLMClientError::Case::missingAPIKey);
    } catch (...) {
    }
    return false;
}

} // namespace

// Entry point for an observed correction. The review runs later, so nothing has been learned when
// this returns. noteID names the note whose review log gets the lines; without it a fitting recent
// note is looked up.
void AssistantStore::learnDictionaryFromExternalCorrection(const ExternalCorrectionObservation& observation,
                                                          AssistantSpace space, std::optional<QUuid> noteID)
{
    const QString o = observation.originalText.trimmed();
    const QString c = observation.correctedText.trimmed();
    const QString fo = observation.fullOriginalText.trimmed();
    const QString fc = observation.fullCorrectedText.trimmed();
    // Both the fragment and the full text must differ in more than case and outer spaces: "qt"
    // corrected to "Qt" starts no review.
    if (o.isEmpty() || c.isEmpty() || fo.isEmpty() || fc.isEmpty() || equalIgnoringCase(o, c) || equalIgnoringCase(fo, fc))
        return;

    DictionaryReviewExtractionContext context;
    if (observation.asrOriginalText)
        context.asrOriginalText = observation.asrOriginalText->trimmed();
    // The fragments go to the model as observed, outer spaces included, while the full texts are
    // trimmed.
    context.originalFragment = observation.originalText;
    context.correctedFragment = observation.correctedText;
    context.fullOriginalText = fo;
    context.fullCorrectedText = fc;
    context.textStates = observation.textStates;

    const std::optional<QUuid> reviewNote = noteID ? noteID : dictionaryReviewNoteID(fo);
    const QList<DictionaryCorrectionObservation> observations = correctionObservations(fo, fc);
    QStringList previews;
    QSet<QString> keys;
    for (const DictionaryCorrectionObservation& found : observations) {
        const auto preview = previewDictionaryReviewObservation(found, space);
        if (!preview)
            continue;
        // The key ignores case, so "Foo" to "Bar" and "foo" to "bar" give one preview.
        const QString key = normalizedDictionaryTerm(found.original).toLower() + QStringLiteral("->")
                            + normalizedDictionaryTerm(found.corrected).toLower();
        if (keys.contains(key))
            continue;
        keys.insert(key);
        previews.append(*preview);
    }
    // "none" means the texts gave no correction pair at all, "filtered" that there were pairs but
    // no preview came of them.
    appendDebug([&] {
        if (observations.isEmpty())
            return QStringLiteral("dictionaryReviewLocal none");
        if (previews.isEmpty())
            return QStringLiteral("dictionaryReviewLocal filtered");
        // The previews quote what was said: the log keeps their number only.
        return QStringLiteral("dictionaryReviewLocal previews=%1").arg(previews.size());
    });
    appendDebug([&] {
        return QStringLiteral("dictionaryExternalCorrection fragmentLength=%1->%2").arg(characterCount(o)).arg(characterCount(c))
               + QStringLiteral(" fullLength=%1->%2").arg(characterCount(fo)).arg(characterCount(fc))
               + QStringLiteral(" space=") + toString(space) + QStringLiteral(" localPreviewCount=")
               + QString::number(previews.size());
    });
    // Unlike the debug log, these lines quote the texts in full; they go to the review log of the
    // note.
    QStringList lines{QStringLiteral(L10N_MARK("触发状态：已触发（外部输入框观测到稳定改字）")),
                      L10n::fill(QStringLiteral(L10N_MARK("观测到的纠错：{0} -> {1}")), o, c),
                      L10n::fill(QStringLiteral(L10N_MARK("修改前：{0}")), fo), L10n::fill(QStringLiteral(L10N_MARK("修改后：{0}")), fc),
                      L10n::fill(QStringLiteral(L10N_MARK("观测到的最终文本：{0}")), fc)};
    if (previews.isEmpty()) {
        lines.append(QStringLiteral(L10N_MARK("本地预提取：未形成候选")));
    } else {
        for (const QString& preview : std::as_const(previews))
            lines.append(L10n::fill(QStringLiteral(L10N_MARK("本地预提取：{0}")), preview));
    }
    lines.append(QStringLiteral(L10N_MARK("AI 复核：进行中，本地预提取不会直接写入词典。")));
    // Written before the review starts, so that its result lines follow these.
    appendDictionaryReviewLogs(lines, reviewNote);

    // The fresh id stands for this review in m_dictionaryReviewTasks once it runs.
    m_waitingDictionaryReviews.append({QUuid::createUuid(), context, space, reviewNote});
    startWaitingDictionaryReviews();
}

// Starts waiting reviews, oldest first, while there are free slots. It is called after each new
// entry and at the end of each review, which is enough to drain the list without a timer.
void AssistantStore::startWaitingDictionaryReviews()
{
    while (m_dictionaryReviewTasks.size() < dictionaryReviewConcurrency && !m_waitingDictionaryReviews.isEmpty()) {
        const WaitingDictionaryReview review = m_waitingDictionaryReviews.takeFirst();
        // The id must be in the set before the call: the coroutine runs at once up to its first
        // wait and could even finish there. Inserted afterwards, the id would never be removed and
        // would hold its slot.
        m_dictionaryReviewTasks.insert(review.id);
        runDictionaryReview(review.id, review.context, review.space, review.noteID, m_dictionaryReviewGeneration);
    }
}

// Takes its arguments by value because it outlives the call that started it. The store can be
// deleted during any wait, so self is checked after each one before a member is used.
QCoro::Task<> AssistantStore::runDictionaryReview(QUuid reviewID, DictionaryReviewExtractionContext context,
                                                  AssistantSpace space, std::optional<QUuid> noteID, quint64 generation)
{
    QPointer<AssistantStore> self(this);
    LLMCallContext call = m_collaborators.dictionaryReviewCall ? m_collaborators.dictionaryReviewCall()
                                                               : LLMCallContext{AppConfiguration(m_collaborators.platform), {}, {}};
    if (m_collaborators.reviewEnvironment) {
        auto capturing = m_collaborators.reviewEnvironment();
        const EnvironmentContext environment = co_await std::move(capturing);
        if (!self)
            co_return;
        context.frontmostAppName = environment.frontmostAppName;
        // Without an environment source only the name of the frontmost application is known; the
        // window title stays unset.
        context.windowTitle = environment.windowTitle;
    } else if (const std::shared_ptr<RunningApplications> applications = m_collaborators.platform.runningApplications) {
        auto looking = applications->frontmostAsync();
        const std::optional<RunningApplication> front = co_await std::move(looking);
        if (!self)
            co_return;
        if (front)
            context.frontmostAppName = front->localizedName;
    }
    // After the try block exactly one of these is set, and the branches below depend on it:
    // failure is looked at only when there is no result.
    std::optional<DictionaryReviewExtractionResult> result;
    std::exception_ptr failure;
    try {
        auto request = DictionaryReviewExtractionService::extractCandidates(call, context,
                                                                            m_collaborators.dictionaryReviewTimeoutSeconds);
        result = co_await std::move(request);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    QStringList lines;
    if (result) {
        // After a reset the answer no longer concerns the emptied dictionary.
        const QStringList changes = generation == m_dictionaryReviewGeneration
                                        ? applyDictionaryReviewExtractionResult(*result, space)
                                        : QStringList();
        for (const QString& change : changes)
            lines.append(L10n::fill(QStringLiteral(L10N_MARK("AI 复核：{0}")), change));
        if (changes.isEmpty())
            lines.append(QStringLiteral(L10N_MARK("AI 复核：未新增候选")));
        // Lists what the model proposed, applied or not. When shouldReview is false its candidates
        // are ignored here as well, as they are when applying.
        QStringList names;
        if (result->shouldReview) {
            for (const DictionaryReviewCandidate& candidate : std::as_const(result->candidates)) {
                const QString name = normalizedDictionaryTerm(candidate.canonical);
                if (!name.isEmpty() && !names.contains(name))
                    names.append(name);
            }
            // Orders by code point. Comparing QStrings directly goes by UTF-16 units, where
            // U+1F600, stored as D83D DE00, would come before U+FF21.
            std::sort(names.begin(), names.end(), [](const QString& a, const QString& b) {
                return a.toUcs4() < b.toUcs4();
            });
        }
        if (names.isEmpty())
            lines.append(QStringLiteral(L10N_MARK("提取结果：AI 未提取到可学习词条。")));
        else
            lines.append(L10n::fill(QStringLiteral(L10N_MARK("提取结果：AI 提取 {0} 个候选词：{1}")), QString::number(names.size()),
                                          names.join(QStringLiteral("、"))));
        // Counts alias pairs, not names: one proposed name with two accepted aliases adds one to
        // the line above and two to this one.
        lines.append(L10n::fill(QStringLiteral(L10N_MARK("入库结果：已应用 {0} 项词典更新（新增、合并或复用）；未通过规则的候选不会入库。")),
                                     QString::number(changes.size())));
        if (result->ignoredReason && !result->ignoredReason->isEmpty())
            lines.append(L10n::fill(QStringLiteral(L10N_MARK("未采纳原因：{0}")), *result->ignoredReason));
    } else if (isMissingKey(failure)) {
        // A missing key is reported as a skipped review, without the failure text.
        appendDebug([] { return QStringLiteral("dictionaryReviewAI skipped reason=missingAPIKey"); });
        lines = {QStringLiteral(L10N_MARK("AI 复核：跳过（缺少 API Key）")), QStringLiteral(L10N_MARK("提取结果：未完成 AI 提取，未写入词典。"))};
    } else {
        const QString description = failureDescription(failure);
        appendDebug([&] { return QStringLiteral("dictionaryReviewAI failed message=") + description; });
        lines = {L10n::fill(QStringLiteral(L10N_MARK("AI 复核失败：{0}")), description), QStringLiteral(L10N_MARK("提取结果：AI 提取失败，未写入词典。"))};
    }
    appendDictionaryReviewLogs(lines, noteID);
    // The slot has to be free before the next call, or its loop would still count this review and
    // could leave the next one waiting.
    m_dictionaryReviewTasks.remove(reviewID);
    startWaitingDictionaryReviews();
}

// Applies each pair of alias and canonical term and returns a description of each change. An empty
// list means that nothing was changed or saved.
QStringList AssistantStore::applyDictionaryReviewExtractionResult(const DictionaryReviewExtractionResult& result,
                                                                  AssistantSpace space)
{
    if (!result.shouldReview || result.candidates.isEmpty()) {
        // The model's reason may quote what the user typed: only its length is logged.
        appendDebug([&] {
            return result.ignoredReason ? QStringLiteral("dictionaryReviewAI ignored reasonLength=%1").arg(result.ignoredReason->size())
                                        : QStringLiteral("dictionaryReviewAI ignored reason=no-candidates");
        });
        return {};
    }
    QStringList applied;
    QSet<QString> keys;
    for (const DictionaryReviewCandidate& candidate : result.candidates) {
        const QString canonical = normalizedDictionaryTerm(candidate.canonical);
        if (canonical.isEmpty())
            continue;
        // Duplicates are dropped here by exact spelling only; the lower-case key below also
        // catches "Foo" beside "foo", and repeats across candidates.
        QStringList aliases;
        for (const QString& alias : candidate.aliases) {
            const QString normalized = normalizedDictionaryTerm(alias);
            if (!normalized.isEmpty() && !aliases.contains(normalized))
                aliases.append(normalized);
        }
        // Without an alias there is no pair to learn, so a bare canonical term adds nothing.
        if (aliases.isEmpty())
            continue;
        // Keeps the model's confidence within 0.58 and 0.84: 0.95 becomes 0.84, 0.3 becomes 0.58,
        // and a missing value counts as 0.74.
        const double confidence = std::clamp(candidate.confidence.value_or(0.74), 0.58, 0.84);
        for (const QString& alias : std::as_const(aliases)) {
            const QString key = alias.toLower() + QStringLiteral("->") + canonical.toLower();
            if (keys.contains(key))
                continue;
            keys.insert(key);
            // An empty return means that this pair brought no change; it is left out of the count
            // and the logs.
            auto change = applyCorrectionObservation({alias, canonical, confidence, false}, space);
            if (!change)
                continue;
            const QString reason = candidate.reason.value_or(QString()).trimmed();
            if (!reason.isEmpty())
                change = *change + QStringLiteral(" reason=") + reason;
            applied.append(*change);
        }
    }
    if (applied.isEmpty()) {
        appendDebug([] { return QStringLiteral("dictionaryReviewAI no-new-candidates"); });
        return {};
    }
    // The copy is taken after the loop, so whatever the applied pairs put into the snapshot is
    // carried along; only the time is set here.
    AssistantSnapshot next = m_snapshot;
    next.updatedAt = now();
    setSnapshot(next);
    // Each change quotes the spoken form: the log keeps their number only.
    appendDebug([&] { return QStringLiteral("dictionaryReviewAI changes=%1").arg(applied.size()); });
    // One save covers all the pairs of an answer.
    persist();
    return applied;
}

// Tells what the local rules would make of a pair without changing anything. nullopt means that
// the pair is refused or already known.
std::optional<QString> AssistantStore::previewDictionaryReviewObservation(const DictionaryCorrectionObservation& observation,
                                                                          AssistantSpace space) const
{
    const QString canonical = normalizedDictionaryTerm(observation.corrected);
    const QString alias = normalizedDictionaryTerm(observation.original);
    if (canonical.isEmpty() || alias.isEmpty() || equalIgnoringCase(canonical, alias) || isPlaceholder(canonical)
        || !isAllowedAutoDictionaryAlias(alias))
        return std::nullopt;
    // An entry for the corrected term is looked for first. If it already lists the alias there is
    // nothing to tell; otherwise the alias would be added to it.
    if (const auto index = bestDictionaryEntryIndex(canonical, space)) {
        const QStringList& forms = m_snapshot.userDictionary.at(*index).spokenForms;
        if (std::any_of(forms.cbegin(), forms.cend(), [&](const QString& form) { return equalIgnoringCase(form, alias); }))
            return std::nullopt;
        return L10n::fill(QStringLiteral(L10N_MARK("候选补充别名 {0}->{1}")), alias, canonical);
    }
    // Here the alias belongs to an entry found by its alias, so the message shows that entry's
    // term and not the corrected one.
    if (const auto known = dictionaryEntryKnowingAlias(alias, space))
        return L10n::fill(QStringLiteral(L10N_MARK("别名已存在 {0}->{1}")), alias, m_snapshot.userDictionary.at(*known).term);
    return L10n::fill(QStringLiteral(L10N_MARK("候选 {0}->{1}")), alias, canonical);
}

// Finds the note a correction most likely belongs to: one with the same text if there is one, else
// the last eligible note in the list, else none.
std::optional<QUuid> AssistantStore::dictionaryReviewNoteID(const QString& originalText) const
{
    const QString text = originalText.trimmed();
    const QDateTime stamp = now();
    std::optional<QUuid> lastEligible;
    for (qsizetype i = m_snapshot.notes.size() - 1; i >= 0; --i) {
        const AssistantNote& note = m_snapshot.notes.at(i);
        // Eligible are user notes that came from a transcription and are no more than 900 seconds
        // old; exactly 900 still counts.
        if (note.resolvedRole() != NoteRole::user || !note.transcriptionProvider
            || note.createdAt.secsTo(stamp) > 900)
            continue;
        // The walk starts at the end of the list, so the first hit is the latest. With eligible
        // notes A, B and C, a text equal to A's returns A, and one that matches none returns C.
        if (!lastEligible)
            lastEligible = note.id;
        if (note.text.trimmed() == text)
            return note.id;
    }
    return lastEligible;
}
