/*
 * Keeps chat sessions, counting sessions, a chat's pending action and the tool-action candidates
 * inside the store's snapshot. A change copies m_snapshot, edits the copy, passes it to
 * setSnapshot and then calls persist, so an early return leaves the stored snapshot as it was. The
 * start-or-continue methods look for an active session inside a time window and hand the updated
 * one to saveConversationSession, which inserts or replaces it by ID and trims the list. Notes,
 * answers and pending actions are folded into that session later through its ID. The recency
 * lookups also write m_lastConversationSession, so even a search emits routingStateChanged.
 */
#include "store/AssistantStore.h"

#include "model/json/StandardizedPath.h"
#include "store/DictionaryTextRules.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <limits>

namespace {

// 45 minutes, counted back from the reference date to the session's updatedAt, not to its
// creation, so each update keeps a chat open for longer.
constexpr qint64 chatContinuationSeconds = 2700;
// 30 minutes, measured the same way for counting sessions.
constexpr qint64 countingContinuationSeconds = 1800;
// Shared by both kinds of session, so many recent chats can push out an older counting session.
constexpr int sessionLimit = 20;
constexpr int candidateLimit = 50;
// Counting answers are read by people; a larger count is a misreading, not a list.
constexpr qint64 uncertainRecordCeiling = 100000;

// QUuid prints lower-case hex digits; the debug lines use the upper-case form without braces.
QString upperID(const QUuid& id)
{
    return id.toString(QUuid::WithoutBraces).toUpper();
}

// Newlines become spaces before trimming, so leading and trailing ones vanish. Inner runs are not
// collapsed: "a\n\nb" keeps two spaces.
QString singleLine(const QString& text)
{
    QString line = text;
    line.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return line.trimmed();
}

// The first `limit` user-perceived characters and "..." when the text is longer.
QString shortened(const QString& text, int limit)
{
    // Grapheme boundaries keep an emoji sequence or a letter with its combining marks whole, where
    // a cut by QChar index could split it.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    qsizetype cut = -1;
    while (finder.toNextBoundary() != -1) {
        ++count;
        // The cut is only remembered here; the text is shortened once one more boundary proves
        // that something follows. With limit 3, "abc" comes back unchanged and "abcd" becomes
        // "abc...". The limit must be at least 1, otherwise cut is never set, and the dots come on
        // top of it.
        if (count == limit)
            cut = finder.position();
        if (count > limit)
            return text.left(cut) + QStringLiteral("...");
    }
    return text;
}

// Case, diacritics and width folded away.
QString folded(const QString& text)
{
    QString result;
    // Compatibility decomposition splits "é" into "e" plus a combining mark, which the loop drops,
    // and turns full-width letters into their ordinary forms. Testing isMark without decomposing
    // first would leave precomposed accents in place.
    for (const QChar c : text.normalized(QString::NormalizationForm_KD)) {
        if (!c.isMark())
            result.append(c);
    }
    return result.toCaseFolded();
}

// Key for comparing app names: "VS-Code" and "vs code" both give "vscode". A missing name, an
// empty one and one made only of punctuation all give the empty key, so a request without an app
// matches a session without one.
QString appNameKey(const std::optional<QString>& name)
{
    QString key;
    for (const QChar c : folded(name.value_or(QString()))) {
        if (!c.isSpace() && !c.isPunct())
            key.append(c);
    }
    return key;
}

// Unlike appNameKey this keeps punctuation, so "Li Na" and "lina" count as one person while "A.B"
// and "AB" stay two.
QString nameKey(const QString& name)
{
    QString key;
    for (const QChar c : folded(name)) {
        if (!c.isSpace())
            key.append(c);
    }
    return key;
}

// Compares the exact string and keeps the first position; adding a value again does not move it to
// the end.
void appendOnce(QStringList& list, const QString& value)
{
    if (!list.contains(value))
        list.append(value);
}

// Sessions newest first by their last update, equal times in document order.
QList<ConversationSession> newestFirst(QList<ConversationSession> sessions)
{
    // The list is taken by value, so sorting here leaves the caller's order alone.
    std::stable_sort(sessions.begin(), sessions.end(), [](const ConversationSession& a, const ConversationSession& b) {
        return a.updatedAt > b.updatedAt;
    });
    return sessions;
}

// The kind is checked along with the ID, so chat-only changes cannot land on a counting session.
// Returns -1 when nothing fits.
qsizetype chatSessionIndex(const AssistantSnapshot& snapshot, const QUuid& id)
{
    for (qsizetype i = 0; i < snapshot.conversationSessions.size(); ++i) {
        const ConversationSession& session = snapshot.conversationSessions.at(i);
        if (session.id == id && session.kind == ConversationSessionKind::assistantChat)
            return i;
    }
    return -1;
}

// Accepts either kind; a caller that needs a particular one has to check it itself, as
// absorbAggregateJoinedPeopleAnswer does.
qsizetype sessionIndex(const AssistantSnapshot& snapshot, const QUuid& id)
{
    for (qsizetype i = 0; i < snapshot.conversationSessions.size(); ++i) {
        if (snapshot.conversationSessions.at(i).id == id)
            return i;
    }
    return -1;
}

} // namespace

// MARK: routing records

void AssistantStore::setLastNeedFrame(std::optional<TaskFrame> frame)
{
    m_lastNeedFrame = std::move(frame);
    // Emitted for a cleared frame too, and before the selected space follows the new frame.
    emit routingStateChanged();
    if (!m_lastNeedFrame)
        return;
    // Reached only with a frame present, so clearing the frame leaves the selected space
    // unchanged.
    setSelectedSpace(m_lastNeedFrame->space);
    appendDebug([&] {
        return QStringLiteral("needFrame intent=") + toString(m_lastNeedFrame->surfaceIntent) + QStringLiteral(" target=")
               + toString(m_lastNeedFrame->target) + QStringLiteral(" confidence=")
               + QString::asprintf("%.2f", m_lastNeedFrame->confidence);
    });
}

void AssistantStore::setLastContextPackage(std::optional<ContextPackage> package)
{
    m_lastContextPackage = std::move(package);
    emit routingStateChanged();
    if (m_lastContextPackage)
        appendDebug([&] { return QStringLiteral("contextPackage ") + m_lastContextPackage->debugSummary(); });
}

void AssistantStore::setLastConversationSession(std::optional<ConversationSession> session)
{
    // This is a separate value, not a link into the snapshot. A later edit of the same session
    // shows up here only when it is passed in again.
    m_lastConversationSession = std::move(session);
    emit routingStateChanged();
}

// MARK: chat sessions

std::optional<ConversationSession> AssistantStore::recentAssistantChatSession(const QDateTime& referenceDate,
                                                                              const std::optional<QString>& appName)
{
    // The comparison below includes the cutoff: with a reference of 10:45, a chat last updated at
    // exactly 10:00 still qualifies.
    const QDateTime cutoff = referenceDate.addSecs(-chatContinuationSeconds);
    QList<ConversationSession> candidates;
    for (const ConversationSession& session : m_snapshot.conversationSessions) {
        if (session.kind == ConversationSessionKind::assistantChat && session.status == ConversationSessionStatus::active
            && session.updatedAt >= cutoff)
            candidates.append(session);
    }
    // Sorting first makes the first app match in the loop the most recent one for that app.
    candidates = newestFirst(candidates);
    std::optional<ConversationSession> result;
    const QString key = appNameKey(appName);
    for (const ConversationSession& candidate : std::as_const(candidates)) {
        if (appNameKey(candidate.latestAppName) == key) {
            result = candidate;
            break;
        }
    }
    // Without an app match the newest chat is continued anyway. Take a Mail chat updated at 10:00
    // and a Notes chat at 10:10: at 10:30 a Mail request gets the first, while a request from a
    // third app gets the second. A new chat therefore starts only when no active one lies in the
    // window.
    if (!result && !candidates.isEmpty())
        result = candidates.first();
    // An empty result is stored as well, which clears the previously remembered session.
    setLastConversationSession(result);
    return result;
}

ConversationSession AssistantStore::startOrContinueAssistantChatSession(const QString& prompt,
                                                                        const std::optional<QString>& appName,
                                                                        const QStringList& screenshotPaths)
{
    // One stamp serves the lookup, the creation time and the update time, so a new session starts
    // with createdAt equal to updatedAt.
    const QDateTime stamp = now();
    const std::optional<ConversationSession> existing = recentAssistantChatSession(stamp, appName);
    ConversationSession session;
    if (existing) {
        session = *existing;
    } else {
        session.kind = ConversationSessionKind::assistantChat;
        session.createdAt = stamp;
        // The title is set only when the session is created, while latestGoal below follows every
        // prompt. The app prefix is added after shortening and does not count towards the 28
        // characters.
        QString title = shortened(singleLine(prompt), 28);
        if (appName && !appName->isEmpty())
            title = *appName + QStringLiteral("：") + title;
        session.title = title;
    }
    // Starting from the existing state keeps the note IDs, the pending action and the last summary
    // of a continued chat; a fresh state would wipe them.
    AssistantChatSessionState state = session.assistantChatState.value_or(AssistantChatSessionState{});
    session.status = ConversationSessionStatus::active;
    session.latestGoal = shortened(singleLine(prompt), 140);
    // Overwritten even when a chat of another app was continued or no app is given, so the next
    // lookup matches this latest app.
    session.latestAppName = appName;
    for (const QString& path : screenshotPaths) {
        if (path.isEmpty())
            continue;
        appendOnce(session.screenshotPaths, path);
        appendOnce(state.retainedScreenshotPaths, path);
    }
    session.assistantChatState = state;
    session.updatedAt = stamp;
    // Saving also replaces the remembered session, which until now held the lookup's result: the
    // old version, or nothing for a new chat.
    saveConversationSession(session);
    appendDebug([&] {
        return QStringLiteral("conversationSession assistantChat ")
               + (existing ? QStringLiteral("continued") : QStringLiteral("started")) + QStringLiteral(" session=")
               + upperID(session.id) + QStringLiteral(" app=") + appName.value_or(QStringLiteral("nil"))
               + QStringLiteral(" screenshots=") + QString::number(screenshotPaths.size());
    });
    return session;
}

void AssistantStore::saveConversationSession(const ConversationSession& session)
{
    AssistantSnapshot next = m_snapshot;
    // The ID decides between replacing and appending, so a caller can pass a changed copy of a
    // stored session without removing the old one.
    const qsizetype index = sessionIndex(next, session.id);
    if (index >= 0)
        next.conversationSessions[index] = session;
    else
        next.conversationSessions.append(session);
    // Only an overflow reorders the stored list to newest first; up to the limit it keeps its
    // order. The cut looks at updatedAt alone, not at status or kind, so a session has to carry a
    // fresh updatedAt before it is saved or it may be the one dropped. The callers here stamp it
    // with now().
    if (next.conversationSessions.size() > sessionLimit)
        next.conversationSessions = newestFirst(next.conversationSessions).mid(0, sessionLimit);
    setLastConversationSession(session);
    next.updatedAt = now();
    setSnapshot(next);
    persist();
}

void AssistantStore::attachNote(const AssistantNote& note, const QUuid& sessionID)
{
    const qsizetype index = chatSessionIndex(m_snapshot, sessionID);
    if (index < 0)
        return;
    AssistantSnapshot next = m_snapshot;
    // The index was found in m_snapshot but fits the copy as well, because nothing changes between
    // the search and the copy.
    ConversationSession& session = next.conversationSessions[index];
    AssistantChatSessionState state = session.assistantChatState.value_or(AssistantChatSessionState{});
    // Attaching the same note again must not list it twice, though its text and paths are still
    // applied below.
    if (!state.noteIDs.contains(note.id))
        state.noteIDs.append(note.id);
    for (const QString& path : note.resolvedScreenshotPaths()) {
        if (path.isEmpty())
            continue;
        appendOnce(session.screenshotPaths, path);
        appendOnce(state.retainedScreenshotPaths, path);
    }
    // An assistant note updates the summary; a note of any other role is taken as the user's
    // newest goal.
    if (note.resolvedRole() == NoteRole::assistant)
        state.lastAssistantSummary = shortened(singleLine(note.text), 220);
    else
        session.latestGoal = shortened(singleLine(note.text), 140);
    session.assistantChatState = state;
    // The later time wins, so attaching an old note cannot push the session back in the
    // newest-first order or out of the continuation window. A session at 10:05 given a note from
    // 10:00 stays at 10:05.
    session.updatedAt = std::max(session.updatedAt, note.createdAt);
    setLastConversationSession(session);
    next.updatedAt = now();
    setSnapshot(next);
    persist();
}

void AssistantStore::completeConversationSession(const QUuid& sessionID)
{
    const qsizetype index = sessionIndex(m_snapshot, sessionID);
    if (index < 0)
        return;
    AssistantSnapshot next = m_snapshot;
    ConversationSession& session = next.conversationSessions[index];
    // The recency lookups accept only active sessions, so the next prompt no longer continues this
    // one. It stays stored until trimming drops it.
    session.status = ConversationSessionStatus::completed;
    session.updatedAt = now();
    setLastConversationSession(session);
    next.updatedAt = now();
    setSnapshot(next);
    persist();
}

// MARK: conversation images

void AssistantStore::replaceAssistantConversationImagePaths(const QUuid& sessionID,
                                                            const QMap<QString, QString>& replacements)
{
    // Swaps image paths throughout one chat: in the session, its chat state, its notes and the
    // current input. An empty target removes the path from the lists.
    if (replacements.isEmpty())
        return;
    const qsizetype index = chatSessionIndex(m_snapshot, sessionID);
    if (index < 0)
        return;
    const auto mapped = [&](const QString& path) {
        // Lookup uses the standardized form, so the keys of replacements must be standardized too.
        // A path without an entry comes back in its original spelling.
        const auto found = replacements.constFind(standardizedPath(QUrl::fromLocalFile(path)));
        return found == replacements.constEnd() ? path : *found;
    };
    const auto replacedList = [&](const QStringList& paths) {
        QStringList result;
        for (const QString& path : paths) {
            const QString target = mapped(path);
            // Two old paths may map to the same new one; only the first occurrence stays, so the
            // result can be shorter than the input.
            if (!target.isEmpty() && !result.contains(target))
                result.append(target);
        }
        return result;
    };
    AssistantSnapshot next = m_snapshot;
    // The session is edited apart from next and put back at the end, because its updatedAt should
    // move only if something really changed.
    ConversationSession copy = next.conversationSessions.at(index);
    bool changed = false;
    const QStringList paths = replacedList(copy.screenshotPaths);
    if (paths != copy.screenshotPaths) {
        copy.screenshotPaths = paths;
        changed = true;
    }
    if (copy.assistantChatState) {
        const QStringList retained = replacedList(copy.assistantChatState->retainedScreenshotPaths);
        if (retained != copy.assistantChatState->retainedScreenshotPaths) {
            copy.assistantChatState->retainedScreenshotPaths = retained;
            changed = true;
        }
    }
    // Notes hold their own paths, so without this pass they would still point at the replaced
    // images.
    for (AssistantNote& note : next.notes) {
        if (note.conversationSessionID != sessionID)
            continue;
        std::optional<QString> single;
        if (note.screenshotPath)
            single = mapped(*note.screenshotPath);
        const QStringList list = replacedList(note.screenshotPaths);
        if (single != note.screenshotPath || list != note.screenshotPaths) {
            note.screenshotPath = single;
            note.screenshotPaths = list;
            changed = true;
        }
    }
    // The current input lives in members outside the snapshot and has its own signal, hence a
    // second flag.
    bool screenshotsChanged = false;
    if (m_currentInputScreenshotURL) {
        const QString path = m_currentInputScreenshotURL->toLocalFile();
        const QString target = mapped(path);
        if (target != path) {
            m_currentInputScreenshotURL = QUrl::fromLocalFile(target);
            screenshotsChanged = true;
        }
    }
    QStringList currentPaths;
    for (const QUrl& url : std::as_const(m_currentInputScreenshotURLs))
        currentPaths.append(url.toLocalFile());
    const QStringList currentReplaced = replacedList(currentPaths);
    if (currentReplaced != currentPaths) {
        m_currentInputScreenshotURLs.clear();
        for (const QString& path : currentReplaced)
            m_currentInputScreenshotURLs.append(QUrl::fromLocalFile(path));
        screenshotsChanged = true;
    }
    // Sent once, after both the single URL and the list are up to date, so a handler does not see
    // one new and one old.
    if (screenshotsChanged)
        emit currentInputScreenshotChanged();
    // A change to the current input alone is enough to go on, and then also refreshes and saves
    // the session.
    if (!changed && !screenshotsChanged)
        return;
    copy.updatedAt = now();
    next.conversationSessions[index] = copy;
    setLastConversationSession(copy);
    next.updatedAt = now();
    setSnapshot(next);
    persist();
    appendDebug([&] {
        qsizetype count = 0;
        for (auto it = replacements.constBegin(); it != replacements.constEnd(); ++it) {
            // Counts the pairs that name a different target, not the places where a path was
            // swapped; a path mapped to itself is left out.
            if (it.key() != it.value())
                ++count;
        }
        return QStringLiteral("conversationSession assistantImagesReplaced session=") + upperID(sessionID)
               + QStringLiteral(" replacements=") + QString::number(count);
    });
}

QList<QUrl> AssistantStore::retainedScreenshotURLs(const QUuid& sessionID, int limit) const
{
    const qsizetype index = sessionIndex(m_snapshot, sessionID);
    if (index < 0)
        return {};
    const ConversationSession& session = m_snapshot.conversationSessions.at(index);
    // Chat-state paths go after the session's own, so the backward walk below meets them first.
    QStringList all = session.screenshotPaths;
    if (session.assistantChatState)
        all.append(session.assistantChatState->retainedScreenshotPaths);
    QList<QUrl> chosen;
    QSet<QString> met;
    // Walking from the end picks the latest paths. With session paths a, b, c, retained paths b, c
    // and a limit of 2, it takes c, then b, and the final reverse returns b, c. A limit of zero or
    // less gives an empty list.
    for (qsizetype i = all.size() - 1; i >= 0 && chosen.size() < limit; --i) {
        const QString& path = all.at(i);
        if (path.isEmpty() || met.contains(path))
            continue;
        met.insert(path);
        // Files gone from disk are skipped without using up the limit, so older images can fill
        // their places.
        if (QFileInfo::exists(path))
            chosen.append(QUrl::fromLocalFile(path));
    }
    std::reverse(chosen.begin(), chosen.end());
    return chosen;
}

// MARK: counting sessions

std::optional<ConversationSession> AssistantStore::recentAggregateJoinedPeopleSession(const QDateTime& referenceDate)
{
    const QDateTime cutoff = referenceDate.addSecs(-countingContinuationSeconds);
    QList<ConversationSession> candidates;
    for (const ConversationSession& session : m_snapshot.conversationSessions) {
        // Unlike the chat lookup there is no app comparison: the newest active count continues
        // whichever app is in front.
        if (session.kind == ConversationSessionKind::aggregateJoinedPeople
            && session.status == ConversationSessionStatus::active && session.updatedAt >= cutoff)
            candidates.append(session);
    }
    std::optional<ConversationSession> result;
    if (!candidates.isEmpty())
        result = newestFirst(candidates).first();
    setLastConversationSession(result);
    return result;
}

ConversationSession AssistantStore::startOrContinueAggregateJoinedPeopleSession(const QString& goal,
                                                                                const std::optional<QString>& appName,
                                                                                const std::optional<QString>& screenshotPath)
{
    const QDateTime stamp = now();
    ConversationSession session;
    // A continued session keeps its aggregate state, so names confirmed on earlier screens carry
    // over to this one.
    if (const auto existing = recentAggregateJoinedPeopleSession(stamp)) {
        session = *existing;
    } else {
        session.kind = ConversationSessionKind::aggregateJoinedPeople;
        session.title = QStringLiteral("多屏统计 Today 后新增人数");
        session.aggregateJoinedPeopleState = AggregateJoinedPeopleState{};
        session.createdAt = stamp;
    }
    session.status = ConversationSessionStatus::active;
    session.latestGoal = goal;
    session.latestAppName = appName;
    // Records that the image was submitted. It counts as processed only once
    // absorbAggregateJoinedPeopleAnswer adds it to the state.
    if (screenshotPath)
        appendOnce(session.screenshotPaths, *screenshotPath);
    session.updatedAt = stamp;
    saveConversationSession(session);
    return session;
}

void AssistantStore::absorbAggregateJoinedPeopleAnswer(const QUuid& sessionID,
                                                       const std::optional<QString>& screenshotPath,
                                                       const QString& answer)
{
    const qsizetype index = sessionIndex(m_snapshot, sessionID);
    // sessionIndex accepts both kinds, so the kind is checked here to keep counting data out of a
    // chat.
    if (index < 0 || m_snapshot.conversationSessions.at(index).kind != ConversationSessionKind::aggregateJoinedPeople)
        return;
    ConversationSession session = m_snapshot.conversationSessions.at(index);
    AggregateJoinedPeopleState state = session.aggregateJoinedPeopleState.value_or(AggregateJoinedPeopleState{});
    if (screenshotPath)
        appendOnce(state.processedScreenshotPaths, *screenshotPath);
    // An answer without a numbered list, such as a plain reply about the total, leaves the
    // confirmed names as they are.
    const QStringList names = parseAggregateJoinedPeopleNames(answer);
    if (!names.isEmpty())
        state.confirmedNames = mergeAggregateNames(state.confirmedNames, names);
    // The highest count seen is kept, not a sum, because successive answers may repeat the same
    // unclear records. After 3, an answer with 2 or with no count leaves it at 3.
    state.uncertainRecordCount = std::max(state.uncertainRecordCount, parseUncertainRecordCount(answer));
    state.lastAssistantSummary = shortened(singleLine(answer), 220);
    session.aggregateJoinedPeopleState = state;
    session.updatedAt = now();
    saveConversationSession(session);
    appendDebug([&] {
        return QStringLiteral("conversationSession aggregateJoinedPeople updated names=%1 uncertain=%2")
            .arg(state.confirmedNames.size())
            .arg(state.uncertainRecordCount);
    });
}

QStringList AssistantStore::parseAggregateJoinedPeopleNames(const QString& answer)
{
    // Needs digits, a dot and whitespace, the same form aggregateJoinedPeopleFinalAnswer writes.
    // "1. Ann" gives "Ann"; "1.Ann" and "- Ann" are ignored.
    static const QRegularExpression numbered(QStringLiteral("^\\d+\\.\\s+"));
    QStringList names;
    for (const QString& piece : answer.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QString line = piece.trimmed();
        const QRegularExpressionMatch match = numbered.match(line);
        if (!match.hasMatch())
            continue;
        const QString rest = line.mid(match.capturedEnd()).trimmed();
        // A numbered line that quotes the join message is a record, not a bare name, so the whole
        // line is dropped.
        if (rest.isEmpty() || rest.contains(QStringLiteral("joined the group"), Qt::CaseInsensitive))
            continue;
        names.append(rest);
    }
    return names;
}

QStringList AssistantStore::mergeAggregateNames(const QStringList& existing, const QStringList& incoming)
{
    QStringList merged;
    QSet<QString> keys;
    // Existing names go first, so their spelling and order win. ["Li Na"] merged with ["lina",
    // "Bo"] gives ["Li Na", "Bo"].
    for (const QStringList* list : {&existing, &incoming}) {
        for (const QString& raw : *list) {
            const QString name = raw.trimmed();
            if (name.isEmpty())
                continue;
            const QString key = nameKey(name);
            if (keys.contains(key))
                continue;
            keys.insert(key);
            merged.append(name);
        }
    }
    return merged;
}

qint64 AssistantStore::parseUncertainRecordCount(const QString& answer)
{
    // Tried in order, and the first match decides. The optional asterisks accept counts set in
    // Markdown bold, so "还有 **3** 条" gives 3.
    static const QRegularExpression patterns[] = {
        QRegularExpression(QStringLiteral("另外还有\\s*\\**(\\d+)\\**\\s*条")),
        QRegularExpression(QStringLiteral("还有\\s*\\**(\\d+)\\**\\s*条")),
        QRegularExpression(QStringLiteral("待确认.*?(\\d+)\\s*条")),
        QRegularExpression(QStringLiteral("遮住.*?(\\d+)\\s*条")),
    };
    static const QRegularExpression digits(QStringLiteral("\\d+"));
    for (const QRegularExpression& pattern : patterns) {
        const QRegularExpressionMatch match = pattern.match(answer);
        if (!match.hasMatch())
            continue;
        const QString run = digits.match(match.captured(0)).captured(0);
        bool fits = false;
        const qint64 value = run.toLongLong(&fits);
        // A number too large for qint64 counts as no information and gives 0, whereas one that
        // fits is capped: 250000 becomes 100000.
        if (!fits)
            return 0;
        return std::min(value, uncertainRecordCeiling);
    }
    // Covers wording the patterns can miss: "一条" contains no digit, and in "1 条名字被遮住" the number
    // stands before "遮住" instead of after it.
    if (answer.contains(QStringLiteral("一条名字被遮住")) || answer.contains(QStringLiteral("1 条名字被遮住"))
        || answer.contains(QStringLiteral("1条名字被遮住")))
        return 1;
    return 0;
}

QString AssistantStore::aggregateJoinedPeopleSessionSummary(const ConversationSession& session)
{
    if (!session.aggregateJoinedPeopleState)
        return QStringLiteral("当前没有可用的累计统计状态。");
    const AggregateJoinedPeopleState& state = *session.aggregateJoinedPeopleState;
    // Only the listing is cut to 24 names; the count in the text uses the full list, so 30 names
    // are reported as 30 with 24 shown.
    const QStringList shown = state.confirmedNames.mid(0, 24);
    return QStringLiteral("当前这是同一个“多屏累计统计 Today 后新增人数”的连续任务，不要把新截图当成全新问题。\n已处理截图数：")
           + QString::number(state.processedScreenshotPaths.size()) + QStringLiteral("\n当前已确认去重名字数：")
           + QString::number(state.confirmedNames.size()) + QStringLiteral("\n当前已确认名字：")
           + (shown.isEmpty() ? QStringLiteral("暂无") : shown.join(QStringLiteral("、")))
           + QStringLiteral("\n当前待确认/遮挡记录数：") + QString::number(state.uncertainRecordCount)
           + QStringLiteral("\n当前目标：继续读取这张新图，把新增名字并入已有集合；如果用户是在追问总数，就基于累计集合回答，而不是只回答当前一屏。");
}

std::optional<QString> AssistantStore::aggregateJoinedPeopleFinalAnswer(const ConversationSession& session)
{
    // Without a confirmed name there is no final answer, even if uncertain records were counted.
    if (!session.aggregateJoinedPeopleState || session.aggregateJoinedPeopleState->confirmedNames.isEmpty())
        return std::nullopt;
    const AggregateJoinedPeopleState& state = *session.aggregateJoinedPeopleState;
    const qint64 confirmed = state.confirmedNames.size();
    const qint64 uncertain = state.uncertainRecordCount;
    QStringList lines;
    for (qsizetype i = 0; i < state.confirmedNames.size(); ++i)
        lines.append(QString::number(i + 1) + QStringLiteral(". ") + state.confirmedNames.at(i));
    QString tail;
    if (uncertain < 1) {
        tail = QStringLiteral("\n\n**目前这几屏里，明确可确认去重后，一共 ") + QString::number(confirmed)
               + QStringLiteral(" 人。**");
    } else {
        // A stored count may come from an older, unclamped file: the bound saturates.
        qint64 upper = 0;
        // The builtin returns true on overflow and leaves a wrapped value in upper, which
        // therefore has to be replaced before it is printed.
        if (__builtin_add_overflow(confirmed, uncertain, &upper))
            upper = std::numeric_limits<qint64>::max();
        // Gives a range instead of one total: 5 confirmed names and 2 uncertain records read as 5
        // certain and at most 7.
        tail = QStringLiteral("\n\n另外还有 **") + QString::number(uncertain)
               + QStringLiteral(" 条待确认/遮挡记录**，所以最终口径是：\n- **明确可确认去重人数：") + QString::number(confirmed)
               + QStringLiteral(" 人**\n- **若待确认记录都是新名字，最多 ") + QString::number(upper) + QStringLiteral(" 人**");
    }
    return QStringLiteral("这几屏合并去重后，当前**明确可确认**的是 **") + QString::number(confirmed)
           + QStringLiteral(" 人**。\n\n已确认名单：\n") + lines.join(QLatin1Char('\n')) + tail;
}

// MARK: pending actions and tool-action candidates

std::optional<PendingAssistantAction> AssistantStore::pendingAssistantAction(const QUuid& sessionID,
                                                                             const QDateTime& referenceDate)
{
    // This getter can write: an expired action is removed from the session and the snapshot saved
    // before nothing is returned.
    const qsizetype index = chatSessionIndex(m_snapshot, sessionID);
    if (index < 0)
        return std::nullopt;
    const ConversationSession& found = m_snapshot.conversationSessions.at(index);
    if (!found.assistantChatState || !found.assistantChatState->pendingAction)
        return std::nullopt;
    // Copied out because setSnapshot replaces the data it came from, and the debug line still
    // needs the tool name afterwards.
    const PendingAssistantAction action = *found.assistantChatState->pendingAction;
    // The expiry moment itself already counts as expired: an action expiring at 10:00 is gone for
    // a reference date of 10:00.
    if (action.expiresAt > referenceDate)
        return action;
    AssistantSnapshot next = m_snapshot;
    ConversationSession& session = next.conversationSessions[index];
    session.assistantChatState->pendingAction.reset();
    // Both times come from the caller's reference date rather than now(), in line with the expiry
    // check.
    session.updatedAt = referenceDate;
    next.updatedAt = referenceDate;
    setSnapshot(next);
    persist();
    appendDebug([&] {
        return QStringLiteral("conversationSession pendingAction expired session=") + upperID(sessionID)
               + QStringLiteral(" tool=") + toString(action.toolName);
    });
    return std::nullopt;
}

void AssistantStore::setPendingAssistantAction(const PendingAssistantAction& action, const QUuid& sessionID)
{
    const qsizetype index = chatSessionIndex(m_snapshot, sessionID);
    if (index < 0) {
        appendDebug([&] {
            return QStringLiteral("conversationSession pendingAction setSkipped session=") + upperID(sessionID)
                   + QStringLiteral(" reason=session_not_found");
        });
        return;
    }
    AssistantSnapshot next = m_snapshot;
    ConversationSession& session = next.conversationSessions[index];
    AssistantChatSessionState state = session.assistantChatState.value_or(AssistantChatSessionState{});
    // A chat holds one pending action at a time; a new one replaces the old without merging
    // arguments.
    state.pendingAction = action;
    session.assistantChatState = state;
    // The session takes over the action's own time, so its place in the newest-first order and the
    // continuation window follow that value.
    session.updatedAt = action.updatedAt;
    setLastConversationSession(session);
    next.updatedAt = now();
    setSnapshot(next);
    persist();
    appendDebug([&] {
        // Only the argument names are logged, not their values; sorting gives the line a fixed
        // order.
        QStringList names = action.arguments.keys();
        std::sort(names.begin(), names.end());
        return QStringLiteral("conversationSession pendingAction set session=") + upperID(sessionID)
               + QStringLiteral(" tool=") + toString(action.toolName) + QStringLiteral(" fields=")
               + names.join(QLatin1Char(',')) + QStringLiteral(" missing=") + action.missingFields.join(QLatin1Char(','));
    });
}

void AssistantStore::clearPendingAssistantAction(const QUuid& sessionID, std::optional<ToolName> toolName)
{
    const qsizetype index = chatSessionIndex(m_snapshot, sessionID);
    if (index < 0)
        return;
    const ConversationSession& found = m_snapshot.conversationSessions.at(index);
    if (!found.assistantChatState || !found.assistantChatState->pendingAction)
        return;
    // Copied before the snapshot is replaced, since found refers into the old one and the debug
    // line runs after that.
    const ToolName removed = found.assistantChatState->pendingAction->toolName;
    // With a tool name given, only that tool's action is cleared, so finishing one tool leaves
    // another's pending action alone. Without one, whatever is pending goes.
    if (toolName && *toolName != removed)
        return;
    AssistantSnapshot next = m_snapshot;
    ConversationSession& session = next.conversationSessions[index];
    session.assistantChatState->pendingAction.reset();
    session.updatedAt = now();
    setLastConversationSession(session);
    next.updatedAt = now();
    setSnapshot(next);
    persist();
    appendDebug([&] {
        return QStringLiteral("conversationSession pendingAction cleared session=") + upperID(sessionID)
               + QStringLiteral(" tool=") + toString(removed);
    });
}

void AssistantStore::recordToolActionCandidate(const ToolActionCandidate& candidate)
{
    AssistantSnapshot next = m_snapshot;
    // Removing the same ID before appending keeps IDs unique and moves a re-recorded candidate to
    // the end, where it is dropped last.
    next.toolActionCandidates.removeIf([&](const ToolActionCandidate& stored) { return stored.id == candidate.id; });
    next.toolActionCandidates.append(candidate);
    // Drops from the front, by position and not by status: a new ID added to 50 stored candidates
    // pushes out the one recorded longest ago.
    while (next.toolActionCandidates.size() > candidateLimit)
        next.toolActionCandidates.removeFirst();
    next.updatedAt = now();
    setSnapshot(next);
    persist();
    appendDebug([&] {
        return QStringLiteral("toolActionCandidate recorded tool=") + toString(candidate.toolName)
               + QStringLiteral(" status=") + toString(candidate.status);
    });
}

void AssistantStore::updateToolActionCandidate(const QUuid& id, ToolActionStatus status)
{
    AssistantSnapshot next = m_snapshot;
    // The iterator points into the copy, so the writes below change next and not the live
    // snapshot.
    const auto found = std::find_if(next.toolActionCandidates.begin(), next.toolActionCandidates.end(),
                                    [&](const ToolActionCandidate& candidate) { return candidate.id == id; });
    if (found == next.toolActionCandidates.end())
        return;
    // A refused action never becomes allowed afterwards; it is proposed anew instead.
    if (found->status == ToolActionStatus::denied && status == ToolActionStatus::approved) {
        appendDebug([&] {
            return QStringLiteral("toolActionCandidate updateRefused id=") + upperID(id)
                   + QStringLiteral(" from=denied status=approved");
        });
        return;
    }
    // Only the step from denied to approved is blocked above. Any other pair gets here, and
    // setting the same status again still refreshes the times and saves.
    found->status = status;
    found->updatedAt = now();
    next.updatedAt = now();
    setSnapshot(next);
    persist();
    appendDebug([&] {
        return QStringLiteral("toolActionCandidate updated id=") + upperID(id) + QStringLiteral(" status=")
               + toString(status);
    });
}
