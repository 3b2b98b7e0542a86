/*
 * Rebuilds the assistant store's cached views from the snapshot and answers queries about notes,
 * conversations, turns and transcription metrics. refreshDerivedCollections does the sorting,
 * searching and history building, and the timeline and session-less conversation queries read the
 * caches it leaves. Those caches match the snapshot, search query and selected space only as of
 * the last refresh, so a change to one of these needs another run. Queries for a given session and
 * the metric views read the snapshot directly. Running turns are tracked apart from this, in a map
 * of active turns plus the last finished one.
 */
#include "store/AssistantStore.h"

#include "configuration/L10n.h"
#include "configuration/L10nFill.h"
#include "model/assistant/AssistantTimelinePartition.h"

#include <QElapsedTimer>
#include <QFileInfo>

#include <algorithm>
#include <cmath>

namespace {

// Stable: equal times keep document order.
QList<AssistantNote> inConversationOrder(QList<AssistantNote> notes)
{
    std::stable_sort(notes.begin(), notes.end(),
                     [](const AssistantNote& a, const AssistantNote& b) { return a.createdAt < b.createdAt; });
    return notes;
}

// An empty query would match every text, so callers test for that before filtering.
bool containsQuery(const QString& text, const QString& query)
{
    return text.contains(query, Qt::CaseInsensitive);
}

} // namespace

// MARK: derived collections

void AssistantStore::refreshDerivedCollections()
{
    QElapsedTimer timer;
    timer.start();
    const QString query = m_searchQuery.trimmed();
    // The history and partition steps need oldest first, because a reply is looked for after its
    // request. The timeline is the exact reverse, so notes with equal times appear there in
    // reverse document order.
    const QList<AssistantNote> ascending = inConversationOrder(m_snapshot.notes);
    QList<AssistantNote> timeline(ascending.crbegin(), ascending.crend());
    // Taken before the search is applied, so the latest note doesn't depend on the query.
    m_cachedLatestNote = timeline.isEmpty() ? std::nullopt : std::optional(timeline.constFirst());
    if (query.isEmpty()) {
        m_cachedFilteredNotes = timeline;
    } else {
        m_cachedFilteredNotes.clear();
        for (const AssistantNote& note : std::as_const(timeline)) {
            // The whole stored path is searched, so a folder name can match as well as a file
            // name.
            if (containsQuery(note.text, query) || (note.screenshotPath && containsQuery(*note.screenshotPath, query)))
                m_cachedFilteredNotes.append(note);
        }
    }
    // History and assistant IDs come from all notes, not the filtered ones. A search that hides a
    // request therefore can't change which section its reply belongs to.
    m_cachedAIChatHistoryNotes = buildAIChatHistoryNotes(ascending);
    QSet<QUuid> historyIDs;
    for (const AssistantNote& note : std::as_const(m_cachedAIChatHistoryNotes))
        historyIDs.insert(note.id);
    m_cachedAssistantNoteIDs = AssistantTimelinePartition::assistantNoteIDs(ascending, historyIDs);

    QList<DictionaryEntry> dictionary = m_snapshot.userDictionary;
    // Automatic entries come first whatever their counts: one with 0 hits still precedes a manual
    // entry with 50. Within each group more hits win, then more corrections, then the newer entry.
    std::stable_sort(dictionary.begin(), dictionary.end(), [](const DictionaryEntry& a, const DictionaryEntry& b) {
        const bool aAuto = isAutomatic(a.source);
        const bool bAuto = isAutomatic(b.source);
        if (aAuto != bAuto)
            return aAuto;
        if (a.hitCount != b.hitCount)
            return a.hitCount > b.hitCount;
        if (a.correctionCount != b.correctionCount)
            return a.correctionCount > b.correctionCount;
        return a.createdAt > b.createdAt;
    });
    m_cachedFilteredDictionary.clear();
    for (const DictionaryEntry& entry : std::as_const(dictionary)) {
        if (entry.confirmationStatus == ConfirmationStatus::rejected)
            continue;
        // The global space shows entries of every space. Another space shows its own entries plus
        // the global ones.
        if (m_selectedSpace != AssistantSpace::global && entry.space != m_selectedSpace
            && entry.space != AssistantSpace::global)
            continue;
        // Spoken forms are joined with spaces, so a query can also match across the end of one
        // form and the start of the next.
        if (!query.isEmpty() && !containsQuery(entry.term, query)
            && !containsQuery(entry.spokenForms.join(QLatin1Char(' ')), query)
            && !containsQuery(title(entry.space), query) && !containsQuery(title(entry.source), query))
            continue;
        m_cachedFilteredDictionary.append(entry);
    }

    // Rounding comes before the test, so 7.5 ms already counts as 8 and is logged. The log gets
    // only the length of the query, not its text.
    const qint64 elapsedMs = std::llround(double(timer.nsecsElapsed()) / 1e6);
    if (elapsedMs >= 8) {
        appendDebug([&] {
            return QStringLiteral("refreshDerivedCollections notes=%1 dictionary=%2 query=%3 elapsedMs=%4")
                .arg(m_snapshot.notes.size())
                .arg(m_snapshot.userDictionary.size())
                .arg(query.size())
                .arg(elapsedMs);
        });
    }
}

// Splits the filtered notes in two: the assistant section gets those with a cached assistant ID,
// and any other section gets all the rest, newest first in both cases.
QList<AssistantNote> AssistantStore::timelineNotes(AppSection section) const
{
    const bool assistant = section == AppSection::assistant;
    qsizetype kept = 0;
    for (const AssistantNote& note : m_cachedFilteredNotes)
        kept += m_cachedAssistantNoteIDs.contains(note.id) == assistant;
    // A section that keeps every note shares the cached list: copying ten thousand notes
    // into fresh memory costs a page its first paint.
    if (kept == m_cachedFilteredNotes.size())
        return m_cachedFilteredNotes;
    QList<AssistantNote> notes;
    notes.reserve(kept);
    for (const AssistantNote& note : m_cachedFilteredNotes) {
        if (m_cachedAssistantNoteIDs.contains(note.id) == assistant)
            notes.append(note);
    }
    return notes;
}

bool AssistantStore::hasDraftContent() const
{
    // Whitespace alone is not a draft, but a screenshot without text is.
    return !m_draftText.trimmed().isEmpty() || m_currentInputScreenshot.has_value();
}

void AssistantStore::refreshIdlePromptIfNeeded()
{
    // A pending capture message keeps its place instead of being overwritten by the idle prompt.
    if (m_currentInputMode != InputMode::idle || m_lastCaptureMessage)
        return;
    setCurrentInputStatus(idlePromptText());
}

QString AssistantStore::assistantBrief() const
{
    // These are snapshot totals, so rejected dictionary entries count and an active search has no
    // effect.
    return L10n::fill(QStringLiteral(L10N_MARK("已保存 {0} 条输入，{1} 个词条。")), QString::number(m_snapshot.notes.size()),
                      QString::number(m_snapshot.userDictionary.size()));
}

// MARK: conversation history

namespace {

// Finds the reply to the request at i, scanning forward through notes sorted oldest first. The
// reply must carry the same needFrameID, and two unset IDs count as equal. A request without an ID
// gives up at the next user note, while one with an ID looks past later user notes, so interleaved
// requests still find their own replies.
std::optional<qsizetype> nextAssistantIndex(qsizetype i, const QList<AssistantNote>& notes)
{
    if (i + 1 >= notes.size())
        return std::nullopt;
    const AssistantNote& request = notes.at(i);
    for (qsizetype j = i + 1; j < notes.size(); ++j) {
        const AssistantNote& candidate = notes.at(j);
        const NoteRole role = candidate.resolvedRole();
        if (role == NoteRole::assistant) {
            if (candidate.needFrameID == request.needFrameID)
                return j;
        } else if (!request.needFrameID && role == NoteRole::user) {
            return std::nullopt;
        }
    }
    return std::nullopt;
}

} // namespace

// Collects IDs first: user notes with assistant activity enter even when unanswered, then other
// requests enter together with their reply. An assistant note that no request leads to stays out.
QList<AssistantNote> AssistantStore::buildAIChatHistoryNotes(const QList<AssistantNote>& notes) const
{
    QSet<QUuid> ids;
    for (const AssistantNote& note : notes) {
        if (note.resolvedRole() == NoteRole::user && note.activity == NoteActivity::assistant)
            ids.insert(note.id);
    }
    for (qsizetype j = 0; j < notes.size(); ++j) {
        const AssistantNote& request = notes.at(j);
        if (request.resolvedRole() != NoteRole::user)
            continue;
        const auto k = nextAssistantIndex(j, notes);
        if (!k)
            continue;
        const AssistantNote& answer = notes.at(*k);
        // A reply that merely repeats the request is not a conversation. If a user note without
        // assistant activity says "hello" and the reply is "hello" with no agent session or
        // screenshot, the pair adds nothing.
        const bool echo = request.activity != NoteActivity::assistant && !answer.agentSessionID
            && !answer.screenshotPath && answer.text == request.text;
        if (!echo) {
            ids.insert(request.id);
            ids.insert(answer.id);
        }
    }
    // Walking the input again keeps its order and yields a note once, even if two requests with
    // the same frame ID share a reply.
    QList<AssistantNote> history;
    for (const AssistantNote& note : notes) {
        if (ids.contains(note.id))
            history.append(note);
    }
    return history;
}

// A note belongs to the session through its own session ID or through the session's list of note
// IDs, and appears once if both hold. Notes naming a session that has no record are still found.
QList<AssistantNote> AssistantStore::assistantConversationNotes(const QUuid& sessionID) const
{
    QSet<QUuid> attached;
    for (const ConversationSession& session : m_snapshot.conversationSessions) {
        if (session.id == sessionID) {
            if (session.assistantChatState)
                for (const QUuid& id : session.assistantChatState->noteIDs)
                    attached.insert(id);
            break;
        }
    }
    QList<AssistantNote> notes;
    for (const AssistantNote& note : m_snapshot.notes) {
        if (note.conversationSessionID == sessionID || attached.contains(note.id))
            notes.append(note);
    }
    return inConversationOrder(notes);
}

// Expects oldest first and counts turns by user notes from the end. For U1 A1 U2 A2 U3 and a limit
// of 2, it returns U2 A2 U3. With fewer user notes than the limit, it starts at the first one and
// drops assistant notes before it.
QList<AssistantNote> AssistantStore::recentAssistantConversationWindow(const QList<AssistantNote>& notes,
                                                                       qint64 limitTurns)
{
    if (limitTurns <= 0 || notes.isEmpty())
        return {};
    std::optional<qsizetype> start;
    qint64 counted = 0;
    for (qsizetype i = notes.size() - 1; i >= 0 && counted < limitTurns; --i) {
        if (notes.at(i).resolvedRole() == NoteRole::user) {
            start = i;
            ++counted;
        }
    }
    // Without a user note there is no turn to cut at, so the limit is not applied.
    if (!start)
        return notes;
    return notes.mid(*start);
}

QList<AssistantNote> AssistantStore::assistantConversationNotesSnapshot(std::optional<QUuid> sessionID,
                                                                        qint64 limitTurns) const
{
    return recentAssistantConversationWindow(
        sessionID ? assistantConversationNotes(*sessionID) : m_cachedAIChatHistoryNotes, limitTurns);
}

// Passes the full note list and leaves the turn limit to the builder, unlike the snapshot query,
// which cuts the list itself.
QList<AssistantConversationTurn> AssistantStore::assistantConversationTurns(std::optional<QUuid> sessionID,
                                                                            qint64 limitTurns) const
{
    return AssistantConversationTurnBuilder::make(
        sessionID ? assistantConversationNotes(*sessionID) : m_cachedAIChatHistoryNotes, limitTurns);
}

QList<QUrl> AssistantStore::assistantConversationReplayImageURLs(std::optional<QUuid> sessionID,
                                                                 qint64 limitTurns) const
{
    QSet<QString> seen;
    QList<QUrl> urls;
    for (const AssistantNote& note : assistantConversationNotesSnapshot(sessionID, limitTurns)) {
        for (const QString& path : note.resolvedScreenshotPaths()) {
            if (path.isEmpty() || seen.contains(path))
                continue;
            // Recorded before the disk check, so a missing file is looked up only once. URLs keep
            // the order in which their paths first occur.
            seen.insert(path);
            if (QFileInfo::exists(path))
                urls.append(QUrl::fromLocalFile(path));
        }
    }
    return urls;
}

// MARK: assistant turns

void AssistantStore::beginAssistantTurn(const AIAssistantTurnRequest& request)
{
    // Values are positional and must follow the field order. The start time appears twice because
    // a new turn counts as last updated when it started.
    AIAssistantTurnSnapshot turn{request.id,       request.prompt, request.origin, AIAssistantTurnPhase::preparing,
                                 request.model,    qint64(request.effectiveImageURLs().size()),
                                 request.startedAt, request.startedAt, std::nullopt};
    m_activeAssistantTurns.insert(request.id, turn);
    emit assistantTurnsChanged();
    appendDebug([&] {
        return QStringLiteral("assistantTurn begin id=%1 origin=%2 model=%3 images=%4")
            .arg(request.id.toString(QUuid::WithoutBraces).toUpper(), toString(request.origin), request.model)
            .arg(turn.imageCount);
    });
}

// Looks among active turns first, then at the last finished one, and ignores an unknown ID without
// a signal. A non-final phase for the finished turn makes it active again, while the stored last
// turn keeps its old state.
void AssistantStore::updateAssistantTurn(const QUuid& id, AIAssistantTurnPhase phase, std::optional<QString> detail)
{
    std::optional<AIAssistantTurnSnapshot> found;
    if (const auto it = m_activeAssistantTurns.constFind(id); it != m_activeAssistantTurns.constEnd())
        found = *it;
    else if (m_lastAssistantTurn && m_lastAssistantTurn->id == id)
        found = m_lastAssistantTurn;
    if (!found)
        return;
    AIAssistantTurnSnapshot turn = *found;
    turn.phase = phase;
    turn.updatedAt = now();
    // Replaced on each update, so passing no detail clears the earlier one.
    turn.detail = detail;
    if (isFinal(phase)) {
        m_activeAssistantTurns.remove(id);
        // Turns can finish out of order. If A starts at 10:00 and B at 10:05, and B ends first,
        // A's later end leaves B as the last turn.
        if (!m_lastAssistantTurn || turn.startedAt >= m_lastAssistantTurn->startedAt)
            m_lastAssistantTurn = turn;
    } else {
        m_activeAssistantTurns.insert(id, turn);
    }
    emit assistantTurnsChanged();
    appendDebug([&] {
        return QStringLiteral("assistantTurn update id=%1 phase=%2 detail=%3")
            .arg(id.toString(QUuid::WithoutBraces).toUpper(), toString(phase),
                 detail ? *detail : QStringLiteral("nil"));
    });
}

// MARK: transcription metric views

QList<TranscriptionMetricSample> AssistantStore::recentTranscriptionMetrics() const
{
    QList<TranscriptionMetricSample> samples = m_snapshot.transcriptionMetrics;
    std::stable_sort(samples.begin(), samples.end(),
                     [](const auto& a, const auto& b) { return a.voiceEndedAt > b.voiceEndedAt; });
    return samples;
}

QList<TranscriptionMetricSummary> AssistantStore::transcriptionMetricSummaries() const
{
    // A group exists only once a sample is appended to it, so the average below never divides by
    // zero.
    QMap<QString, QList<qint64>> groups;
    for (const TranscriptionMetricSample& sample : m_snapshot.transcriptionMetrics)
        groups[sample.provider].append(sample.timeToTextMs);
    QList<TranscriptionMetricSummary> summaries;
    for (auto it = groups.begin(); it != groups.end(); ++it) {
        QList<qint64> values = it.value();
        // Sorted so that the two ends give the minimum and maximum. The average is an integer
        // division: 100 and 101 give 100.
        std::sort(values.begin(), values.end());
        qint64 sum = 0;
        for (const qint64 value : values)
            sum += value;
        summaries.append({it.key(), values.size(), sum / values.size(), values.constFirst(), values.constLast()});
    }
    // Providers with more samples come first, and equal counts fall back to name order.
    std::stable_sort(summaries.begin(), summaries.end(), [](const auto& a, const auto& b) {
        if (a.sampleCount != b.sampleCount)
            return a.sampleCount > b.sampleCount;
        return a.provider < b.provider;
    });
    return summaries;
}
