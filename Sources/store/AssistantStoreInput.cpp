/*
 * Carries one piece of input from its start to a finished note and keeps the records that hang on
 * it. requestVoiceInput opens a session, applyVoiceTranscript fills the draft or a separate
 * result, and captureDraft or addNote builds the note. Context, metrics and routing that arrive
 * earlier wait in the m_pending fields until a user note takes them, so they must be set before
 * that note is made. Changes to notes, dictionary and metrics go through a copy of m_snapshot and
 * setSnapshot, with persist called afterwards. m_diagnosticLoggingEnabled decides how much of this
 * is kept.
 */
#include "store/AssistantStore.h"

#include "configuration/L10n.h"
#include "configuration/L10nFill.h"
#include "diagnostics/AppLogger.h"
#include "diagnostics/JsonLinesSampleLog.h"
#include "store/DictionaryTextRules.h"

namespace {

QString upperID(const QUuid& id)
{
    return id.toString(QUuid::WithoutBraces).toUpper();
}

// Lower-case tokens of letters, marks and digits joined by single blanks.
QString normalizedComparableText(const QString& text)
{
    const QString lower = text.toLower();
    QStringList tokens;
    QString current;
    // Any other character ends the current token, and a run of them gives a single break: "Qt-6,
    // Widgets!" becomes "qt 6 widgets". Marks count as part of a word so that a combining accent
    // does not split it.
    for (const QChar c : lower) {
        if (c.isLetterOrNumber() || c.isMark()) {
            current.append(c);
        } else if (!current.isEmpty()) {
            tokens.append(current);
            current.clear();
        }
    }
    if (!current.isEmpty())
        tokens.append(current);
    return tokens.join(QLatin1Char(' '));
}

// Hands a pending value over to a user note and empties the field, so it lands on one note at
// most. For other roles the field is left as it was; the caller decides whether to drop it.
template <typename T>
std::optional<T> consumeFor(NoteRole role, std::optional<T>& field)
{
    if (role != NoteRole::user)
        return std::nullopt;
    std::optional<T> value = std::move(field);
    // Moving out of an optional leaves it engaged with a moved-from value, so without the reset
    // the field would still look filled to the next note.
    field.reset();
    return value;
}

} // namespace

// MARK: the voice input

void AssistantStore::requestVoiceInput(std::optional<QString> initialText, bool separatesResult)
{
    discardPendingScreenshotSession(QStringLiteral("dictationCommitted"));
    const QString text = initialText ? initialText->trimmed() : QString();
    // Context left from an earlier dictation is dropped here; otherwise the next user note would
    // take it through consumeFor as if it belonged to this session.
    m_preparedDictionaryContext.reset();
    appendDebug([&] { return QStringLiteral("requestVoiceInput initialLength=%1").arg(text.size()); });
    setCurrentInputMode(InputMode::voice);
    m_lastTranscriptionContext.reset();
    emit lastTranscriptionContextChanged();
    m_pendingTranscriptionContext.reset();
    m_pendingIntentClassifierContext.reset();
    setLastCaptureMessage(std::nullopt);
    // With a separate result the draft stays untouched during the whole session and the spoken
    // text gathers in m_voiceResultText. captureDraft and resetDraft set the flag back to false.
    m_usesSeparateVoiceResult = separatesResult;
    m_voiceResultText = text;
    if (!separatesResult)
        setDraftText(text);
    clearScreenshotFields();
    // The starting text is kept as a prefix because every transcript replaces the whole text;
    // mergeVoiceText puts the prefix back in front each time.
    m_voiceSessionPrefix = text;
    setCurrentInputStatus(QStringLiteral(L10N_MARK("正在启动语音输入...")));
    appendDebug([] { return QStringLiteral("voiceInput screenCapture skipped reason=dictationMode"); });
    ORVANE_LOG(QStringLiteral("voiceInput screenCapture skipped reason=dictationMode"));
}

void AssistantStore::beginVoiceRecognition()
{
    setCurrentInputStatus(QStringLiteral(L10N_MARK("正在听你说话...")));
}

// Builds from the session prefix and not from the current draft, so successive transcripts replace
// each other and do not pile up. With prefix "Dear Ann", the texts "thank" and then "thank you"
// give "Dear Ann\nthank" and then "Dear Ann\nthank you". An empty prefix returns the text
// unchanged, without a leading line break.
QString AssistantStore::mergeVoiceText(const QString& text) const
{
    const QString prefix = m_voiceSessionPrefix.trimmed();
    return prefix.isEmpty() ? text : prefix + QLatin1Char('\n') + text;
}

void AssistantStore::applyVoiceTranscript(const QString& transcript, std::optional<QString> originalTranscript)
{
    appendDebug([&] { return QStringLiteral("applyVoiceTranscript length=%1").arg(transcript.size()); });
    const QString trimmed = transcript.trimmed();
    // A blank transcript leaves the text, the pending original and the status as they are, so an
    // empty result cannot wipe words already recognized.
    if (trimmed.isEmpty())
        return;
    // A missing or blank original falls back to the final transcript. Both then get the same
    // prefix, so the original saved with the note covers the same span as its text.
    const QString original =
        originalTranscript && !originalTranscript->trimmed().isEmpty() ? originalTranscript->trimmed() : trimmed;
    m_pendingOriginalTranscriptionText = mergeVoiceText(original);
    const QString merged = mergeVoiceText(trimmed);
    if (m_usesSeparateVoiceResult)
        m_voiceResultText = merged;
    else
        setDraftText(merged);
    setCurrentInputStatus(QStringLiteral(L10N_MARK("已识别到语音内容。")));
}

void AssistantStore::stopVoiceRecognition()
{
    appendDebug([] { return QStringLiteral("stopVoiceRecognition"); });
    setCurrentInputMode(InputMode::idle);
    // Transcripts applied after this point no longer get the starting text in front, so the last
    // one has to be applied before stopping. Draft and pending fields survive for captureDraft.
    m_voiceSessionPrefix.clear();
    setCurrentInputStatus(idlePromptText());
}

void AssistantStore::resetDraft()
{
    appendDebug([] { return QStringLiteral("resetDraft"); });
    m_preparedDictionaryContext.reset();
    // The flag must be read before it is cleared below. When the voice text had its own place, the
    // draft was not part of the session and is kept.
    if (!m_usesSeparateVoiceResult)
        setDraftText(QString());
    m_voiceResultText.clear();
    m_usesSeparateVoiceResult = false;
    cancelCurrentInputScreenshotSession();
    clearScreenshotFields();
    setCurrentInputMode(InputMode::idle);
    // All pending metadata goes with the abandoned input; anything left here would be attached to
    // the next user note.
    m_pendingTranscriptionMetric.reset();
    m_pendingTranscriptionContext.reset();
    m_pendingOriginalTranscriptionText.reset();
    m_lastTranscriptionContext.reset();
    emit lastTranscriptionContextChanged();
    m_pendingIntentClassifierContext.reset();
    m_pendingAssistantImageRouting.reset();
    m_voiceSessionPrefix.clear();
    setCurrentInputStatus(QStringLiteral(L10N_MARK("输入已清空。")));
}

void AssistantStore::clearIntentRoutingState()
{
    appendDebug([] { return QStringLiteral("clearIntentRoutingState"); });
    // captureDraft looks at this frame to tell dictation from assistant input. Once it is gone, a
    // note that carries a needFrameID counts as assistant activity.
    m_lastNeedFrame.reset();
    m_lastContextPackage.reset();
    m_lastConversationSession.reset();
    emit routingStateChanged();
    m_lastAssistantImageRoutingSample.reset();
    emit trainingSamplesChanged();
}

// MARK: notes

AssistantNote AssistantStore::buildNote(const QUuid& id, const QString& text, NoteRole role, NoteActivity activity,
                                        std::optional<QString> screenshotPath, QStringList screenshotPaths,
                                        std::optional<AssistantImageRoutingSnapshot> routing,
                                        const std::optional<TranscriptionMetricSample>& metric,
                                        std::optional<SpeechTranscriptionContext> context,
                                        std::optional<IntentClassifierContextSnapshot> classifier,
                                        std::optional<QString> original, QStringList diary,
                                        std::optional<ModelRequestAssemblySnapshot> assembly, AssistantSpace space,
                                        std::optional<QUuid> conversationSessionID, std::optional<QUuid> needFrameID,
                                        std::optional<QUuid> agentSessionID, QList<QUuid> extractedTaskIDs)
{
    // Assembles the note without storing it, which lets captureDraft and addNote return a complete
    // note even when it is not kept in the snapshot. Filtering by the logging setting is also left
    // to those callers.
    AssistantNote note;
    note.id = id;
    note.text = text;
    note.originalTranscriptionText = std::move(original);
    note.role = role;
    note.activity = activity;
    note.screenshotPath = std::move(screenshotPath);
    note.screenshotPaths = std::move(screenshotPaths);
    note.assistantImageRouting = std::move(routing);
    // Without a metric, as for typed text or an assistant reply, the transcription fields keep
    // their default values.
    if (metric) {
        note.transcriptionProvider = metric->provider;
        note.transcriptionTimeToTextMs = metric->timeToTextMs;
        note.transcriptionASRTimeToTextMs = metric->asrTimeToTextMs();
        note.transcriptionPolishingTimeMs = metric->polishingTimeMs();
        note.transcriptionPolishingStatus = metric->polishingStatus();
        note.transcriptionPolishingDetail = metric->polishingDetail();
        note.transcriptionPolishingInputText = metric->polishingInputText;
        note.transcriptionPolishingOutputText = metric->polishingOutputText;
        note.transcriptionPolishingSystemPrompt = metric->polishingSystemPrompt;
        note.transcriptionPolishingUserPrompt = metric->polishingUserPrompt;
    }
    note.transcriptionContext = std::move(context);
    note.intentClassifierContext = std::move(classifier);
    note.dictionaryReviewLogs = std::move(diary);
    note.modelRequestAssembly = std::move(assembly);
    note.space = space;
    note.conversationSessionID = conversationSessionID;
    note.needFrameID = needFrameID;
    note.agentSessionID = agentSessionID;
    note.extractedTaskIDs = std::move(extractedTaskIDs);
    note.createdAt = now();
    return note;
}

// Does not persist. The callers do so once at the end, so a single write covers both the note and
// the dictionary hit counts changed just before it.
void AssistantStore::storeNote(const AssistantNote& note)
{
    AssistantSnapshot next = m_snapshot;
    next.notes.append(note);
    setSnapshot(next);
    next.updatedAt = now();
    setSnapshot(next);
}

QStringList AssistantStore::initialDictionaryDiary(const std::optional<QString>& provider, std::optional<QUuid> noteID)
{
    QStringList waiting;
    // Waiting lines are taken out before the logging check, so the buffer for this id is emptied
    // even when the note gets no diary. A provider is known just when a metric was consumed, so a
    // note without one starts with an empty diary.
    if (noteID)
        waiting = m_pendingDictionaryReviewLogs.take(*noteID);
    if (!m_diagnosticLoggingEnabled || !provider)
        return {};
    return QStringList{QStringLiteral(L10N_MARK("初始状态：尚未触发词典学习，等待语音输入后的稳定纠错；尚未提取新词。"))} + waiting;
}

// Turns the current input into a note under an id chosen by the caller, which is how diary lines
// buffered under that id find their note. Returns nullopt when there is neither text nor a
// screenshot; otherwise returns the note, whether or not it was stored.
std::optional<AssistantNote> AssistantStore::captureDraft(const QUuid& id, NoteRole role, const CaptureOptions& options)
{
    appendDebug([&] { return QStringLiteral("captureDraft length=%1").arg(m_draftText.size()); });
    // An override wins even when it is blank: a blank override without screenshots is refused
    // below although the draft may hold text.
    const QString text = options.textOverride ? options.textOverride->trimmed() : m_draftText.trimmed();
    const QStringList paths =
        options.screenshotPathsOverride ? *options.screenshotPathsOverride : currentInputResolvedScreenshotPaths();
    if (text.isEmpty() && paths.isEmpty()) {
        // No note comes out of this call, so the diary buffer for the id is given up. Draft, input
        // mode and pending metadata stay in place for another try.
        m_pendingDictionaryReviewLogs.remove(id);
        setLastCaptureMessage(QStringLiteral(L10N_MARK("先写一点内容。")));
        return std::nullopt;
    }
    const AssistantSpace space = options.space.value_or(m_selectedSpace);
    // recordDictionaryMatches changes m_snapshot itself, so the dictionary from before the call is
    // kept for comparison. The result decides below whether a write is needed without a stored
    // note.
    const AssistantSnapshot before = m_snapshot;
    if (!text.isEmpty() && role == NoteRole::user)
        recordDictionaryMatches(text, space);
    const bool dictionaryChanged = m_snapshot.userDictionary != before.userDictionary;

    const auto metric = consumeFor(role, m_pendingTranscriptionMetric);
    auto context = consumeFor(role, m_pendingTranscriptionContext);
    auto classifier = consumeFor(role, m_pendingIntentClassifierContext);
    auto routing = consumeFor(role, m_pendingAssistantImageRouting);
    std::optional<QString> original;
    // With logging off the original wording stays out of the note; the reset further down clears
    // the field in either case.
    if (m_diagnosticLoggingEnabled) {
        if (auto consumed = consumeFor(role, m_pendingOriginalTranscriptionText))
            original = consumed->trimmed();
    }
    // The mode has to be read here, before the cleanup below sets it to idle.
    const bool assistantMode = m_currentInputMode == InputMode::assistantVoice
        || m_currentInputMode == InputMode::assistantConversationVoice
        || m_currentInputMode == InputMode::screenshotVoice;
    // One sign of assistant use is enough. A needFrameID does not count when the last need frame
    // was classified as dictation: a user note with just that id, in plain voice mode, becomes a
    // transcription, while the same note with no last need frame becomes an assistant note.
    const bool isAssistant = role == NoteRole::assistant || options.conversationSessionID
        || (options.needFrameID && (!m_lastNeedFrame || m_lastNeedFrame->surfaceIntent != AssistantIntent::dictation))
        || options.agentSessionID || routing.has_value() || assistantMode;
    const NoteActivity activity = isAssistant ? NoteActivity::assistant : NoteActivity::transcription;
    const auto provider = metric ? std::optional(metric->provider) : std::nullopt;
    const AssistantNote note = buildNote(
        id, text, role, activity, paths.isEmpty() ? std::nullopt : std::optional(paths.constFirst()), paths,
        std::move(routing), metric, std::move(context), std::move(classifier), std::move(original),
        initialDictionaryDiary(provider, id), std::nullopt, space, options.conversationSessionID, options.needFrameID,
        options.agentSessionID, {});
    // Plain dictation is kept just while diagnostic logging is on; assistant notes are kept
    // regardless. With logging off, a dictated sentence is returned to the caller but does not
    // enter the snapshot.
    const bool stored = m_diagnosticLoggingEnabled || isAssistant;
    if (stored)
        storeNote(note);

    if (!options.preservingDraft)
        setDraftText(QString());
    m_voiceResultText.clear();
    m_usesSeparateVoiceResult = false;
    m_pendingOriginalTranscriptionText.reset();
    cancelCurrentInputScreenshotSession();
    clearScreenshotFields();
    setCurrentInputMode(InputMode::idle);
    m_voiceSessionPrefix.clear();
    // consumeFor left these fields filled for a non-user role. They are dropped here so that
    // metadata of this input does not reach a later user note.
    if (role != NoteRole::user) {
        m_pendingTranscriptionMetric.reset();
        m_pendingTranscriptionContext.reset();
        m_pendingIntentClassifierContext.reset();
        m_pendingAssistantImageRouting.reset();
    }
    setLastCaptureMessage(stored ? QStringLiteral(L10N_MARK("已保存输入。")) : QStringLiteral(L10N_MARK("输入已完成。")));
    setCurrentInputStatus(stored ? QStringLiteral(L10N_MARK("输入已保存。")) : QStringLiteral(L10N_MARK("输入已完成。")));
    // Hit counts must not wait for some later write: a dictation note that is not kept
    // still writes the matched entries.
    if (stored || dictionaryChanged)
        persist();
    return note;
}

std::optional<AssistantNote> AssistantStore::captureDraft(const QUuid& id, NoteRole role)
{
    return captureDraft(id, role, CaptureOptions{});
}

// Makes a note from given fields under a fresh id, leaving draft, input mode and screenshots
// alone. It still consumes the pending metadata for a user note, so it must not run between a
// dictation and its captureDraft, or the dictation loses its metric and context.
std::optional<AssistantNote> AssistantStore::addNote(const NoteFields& fields)
{
    const QString text = fields.text.trimmed();
    if (text.isEmpty() && !fields.screenshotPath && fields.screenshotPaths.isEmpty())
        return std::nullopt;
    const AssistantSpace space = fields.space.value_or(m_selectedSpace);
    const AssistantSnapshot before = m_snapshot;
    if (!text.isEmpty() && fields.role == NoteRole::user)
        recordDictionaryMatches(text, space);
    const bool dictionaryChanged = m_snapshot.userDictionary != before.userDictionary;

    std::optional<AssistantImageRoutingSnapshot> routing = fields.assistantImageRouting;
    if (fields.role == NoteRole::user) {
        // The pending routing is consumed even when the fields bring their own, which takes
        // precedence. Left in place, it would attach to a later, unrelated note.
        auto pending = consumeFor(fields.role, m_pendingAssistantImageRouting);
        if (!routing)
            routing = std::move(pending);
    }
    const auto metric = consumeFor(fields.role, m_pendingTranscriptionMetric);
    auto context = consumeFor(fields.role, m_pendingTranscriptionContext);
    auto classifier = consumeFor(fields.role, m_pendingIntentClassifierContext);
    std::optional<QString> original;
    if (m_diagnosticLoggingEnabled) {
        if (auto consumed = consumeFor(fields.role, m_pendingOriginalTranscriptionText))
            original = consumed->trimmed();
    }
    // Here any needFrameID marks the note as assistant activity, unlike in captureDraft. Routing
    // and the request assembly count before the logging filter below removes them, so such a note
    // is still stored with logging off, just without those two parts.
    const bool isAssistant = fields.role == NoteRole::assistant || fields.conversationSessionID || fields.needFrameID
        || fields.agentSessionID || fields.modelRequestAssembly || routing;
    const auto provider = metric ? std::optional(metric->provider) : std::nullopt;
    AssistantNote note = buildNote(
        QUuid::createUuid(), text, fields.role,
        isAssistant ? NoteActivity::assistant : NoteActivity::transcription, fields.screenshotPath,
        fields.screenshotPaths, m_diagnosticLoggingEnabled ? routing : std::nullopt, metric, std::move(context),
        std::move(classifier), std::move(original), initialDictionaryDiary(provider, std::nullopt),
        m_diagnosticLoggingEnabled ? fields.modelRequestAssembly : std::nullopt, space, fields.conversationSessionID,
        fields.needFrameID, fields.agentSessionID, fields.extractedTaskIDs);
    note.composedByProgram = fields.composedByProgram;
    m_pendingOriginalTranscriptionText.reset();
    const bool stored = m_diagnosticLoggingEnabled || isAssistant;
    if (stored)
        storeNote(note);
    if (stored || dictionaryChanged)
        persist();
    return note;
}

// MARK: speech context and dictionary usage

std::optional<SpeechTranscriptionContext> AssistantStore::dictionaryTranscriptionContext()
{
    // Without an assembler callback the result is nullopt, which also replaces a context prepared
    // earlier. The value is held until takePreparedTranscriptionContext collects it, so this call
    // has to come first.
    m_preparedDictionaryContext = m_collaborators.assembleTranscriptionContext
        ? m_collaborators.assembleTranscriptionContext(m_selectedSpace, m_snapshot)
        : std::nullopt;
    return m_preparedDictionaryContext;
}

std::optional<SpeechTranscriptionContext> AssistantStore::takePreparedTranscriptionContext()
{
    // Works once per prepared context: a second call returns nullopt and clears the last and
    // pending copies too. The caller gets the context with logging on or off; the setting governs
    // just the copies kept for later notes.
    std::optional<SpeechTranscriptionContext> result = std::move(m_preparedDictionaryContext);
    m_preparedDictionaryContext.reset();
    m_lastTranscriptionContext = m_diagnosticLoggingEnabled ? result : std::nullopt;
    emit lastTranscriptionContextChanged();
    m_pendingTranscriptionContext = m_diagnosticLoggingEnabled ? result : std::nullopt;
    appendDebug([&] { return QStringLiteral("transcriptionContext ") + (result ? result->debugSummary : QStringLiteral("nil")); });
    return result;
}

void AssistantStore::recordTranscriptionContextUsage(const std::optional<SpeechTranscriptionContext>& context)
{
    if (context)
        recordDictionaryContextUsage(context->dictionaryEntryIDs);
}

// Marks entries that were supplied as speech context by setting lastUsedAt. Whether a term really
// occurs in the text is counted separately in recordDictionaryMatches through hitCount and
// lastMatchedAt.
void AssistantStore::recordDictionaryContextUsage(const QList<QUuid>& entryIDs)
{
    if (entryIDs.isEmpty())
        return;
    const QDateTime at = now();
    // The set removes repeated ids, so an entry is stamped and listed once. It has no fixed order,
    // and the terms in the debug line may appear in any sequence.
    const QSet<QUuid> ids(entryIDs.cbegin(), entryIDs.cend());
    AssistantSnapshot next = m_snapshot;
    QStringList used;
    for (const QUuid& id : ids) {
        for (DictionaryEntry& entry : next.userDictionary) {
            if (entry.id == id) {
                entry.lastUsedAt = at;
                used.append(entry.term);
                break;
            }
        }
    }
    // Ids of entries deleted in the meantime match nothing; if that holds for all of them, the
    // snapshot is not touched and nothing is written.
    if (used.isEmpty())
        return;
    next.updatedAt = at;
    setSnapshot(next);
    appendDebug([&] { return QStringLiteral("dictionaryContext used=") + used.join(QLatin1Char(',')); });
    persist();
}

// Updates the counts in the snapshot without persisting; captureDraft and addNote compare the
// dictionary before and after and do the write.
void AssistantStore::recordDictionaryMatches(const QString& text, AssistantSpace space)
{
    // The blanks at both ends let one search find whole words at any position. "Use Qt6 now"
    // becomes " use qt6 now ", where " qt6 " is found but " qt " is not. Text of punctuation alone
    // leaves just blanks and ends the method below.
    const QString haystack = QLatin1Char(' ') + normalizedComparableText(text) + QLatin1Char(' ');
    if (haystack.trimmed().isEmpty())
        return;
    const QDateTime at = now();
    AssistantSnapshot next = m_snapshot;
    QStringList matched;
    for (DictionaryEntry& entry : next.userDictionary) {
        if (entry.confirmationStatus != ConfirmationStatus::confirmed)
            continue;
        // Global entries apply in every space, and text in the global space is checked against the
        // entries of all spaces. Otherwise the two spaces must agree.
        if (entry.space != AssistantSpace::global && entry.space != space && space != AssistantSpace::global)
            continue;
        for (const QString& form : QStringList{entry.term} + entry.spokenForms) {
            const QString needle = normalizedComparableText(form);
            if (needle.isEmpty())
                continue;
            if (haystack.contains(QLatin1Char(' ') + needle + QLatin1Char(' '))) {
                entry.hitCount += 1;
                entry.lastMatchedAt = at;
                matched.append(entry.term);
                // The first matching form ends the search, so a text raises an entry's count by
                // one at most, even if the term and several spoken forms all occur in it.
                break;
            }
        }
    }
    if (matched.isEmpty())
        return;
    next.updatedAt = now();
    setSnapshot(next);
    appendDebug([&] { return QStringLiteral("dictionaryMatch terms=") + matched.join(QLatin1Char(',')); });
}

// MARK: model request records

void AssistantStore::updateModelRequestAssembly(const QUuid& noteID, const ModelRequestAssemblySnapshot& assembly)
{
    if (!m_diagnosticLoggingEnabled)
        return;
    AssistantSnapshot next = m_snapshot;
    // An id that is not in the snapshot changes nothing, which is the case for a dictation note
    // that was returned but not stored.
    for (AssistantNote& note : next.notes) {
        if (note.id == noteID) {
            note.modelRequestAssembly = assembly;
            setSnapshot(next);
            next.updatedAt = now();
            setSnapshot(next);
            persist();
            return;
        }
    }
}

std::optional<ModelRequestAssemblySnapshot> AssistantStore::requestBodyAssembly(const AssistantNote& note) const
{
    if (note.modelRequestAssembly)
        return note.modelRequestAssembly;
    if (!note.needFrameID)
        return std::nullopt;
    // Notes born from the same need frame can share one request record, so a note without its own
    // borrows the first one found in list order. The needFrameID check above keeps notes that both
    // lack a frame from matching each other.
    for (const AssistantNote& other : m_snapshot.notes) {
        if (other.needFrameID == note.needFrameID && other.modelRequestAssembly)
            return other.modelRequestAssembly;
    }
    return std::nullopt;
}

// MARK: metrics and classifier samples

void AssistantStore::recordTranscriptionMetric(const TranscriptionMetricSample& sample)
{
    if (!m_diagnosticLoggingEnabled)
        return;
    AssistantSnapshot next = m_snapshot;
    auto& metrics = next.transcriptionMetrics;
    const auto existing = std::find_if(metrics.begin(), metrics.end(), [&](const auto& s) { return s.id == sample.id; });
    // Kept as a flag because the append, sort and resize that follow can invalidate the iterator.
    const bool replacing = existing != metrics.end();
    if (replacing)
        *existing = sample;
    else
        metrics.append(sample);
    // Past the limit the list is sorted with the newest voiceEndedAt first, so the resize cuts off
    // the oldest samples. Below the limit the samples stay in the order they were added.
    if (metrics.size() > transcriptionMetricLimit) {
        std::stable_sort(metrics.begin(), metrics.end(),
                         [](const auto& a, const auto& b) { return a.voiceEndedAt > b.voiceEndedAt; });
        metrics.resize(transcriptionMetricLimit);
    }
    // A new sample becomes pending for the next user note. An updated one refreshes the pending
    // copy just while that same sample is still waiting; if a note has already taken it, a late
    // update must not attach itself to the following note.
    if (!replacing || (m_pendingTranscriptionMetric && m_pendingTranscriptionMetric->id == sample.id))
        m_pendingTranscriptionMetric = sample;
    next.updatedAt = now();
    setSnapshot(next);
    appendDebug([&] {
        QStringList stages;
        for (const TranscriptionStageMetric& stage : sample.stages) {
            QString text = QStringLiteral("%1:%2ms").arg(stage.name).arg(stage.durationMs);
            if (stage.detail && !stage.detail->isEmpty())
                text += QLatin1Char('[') + *stage.detail + QLatin1Char(']');
            stages.append(text);
        }
        return QStringLiteral("transcriptionMetric provider=%1 model=%2 timeToTextMs=%3 audioMs=%4 length=%5 stages=%6")
            .arg(sample.provider, sample.model)
            .arg(sample.timeToTextMs)
            .arg(sample.audioDurationMs)
            .arg(sample.transcriptLength)
            .arg(stages.isEmpty() ? QStringLiteral("none") : stages.join(QStringLiteral(", ")));
    });
    persist();
}

void AssistantStore::clearTranscriptionMetrics()
{
    AssistantSnapshot next = m_snapshot;
    next.transcriptionMetrics.clear();
    setSnapshot(next);
    // Pending values go as well, or the next user note would bring back a metric that has just
    // been cleared.
    m_pendingTranscriptionMetric.reset();
    m_pendingTranscriptionContext.reset();
    m_pendingIntentClassifierContext.reset();
    m_pendingAssistantImageRouting.reset();
    next.updatedAt = now();
    setSnapshot(next);
    appendDebug([] { return QStringLiteral("clearTranscriptionMetrics"); });
    persist();
}

void AssistantStore::recordIntentTrainingCorrection(const QUuid& sampleID, const QString& actualMode)
{
    // Just the latest sample can be corrected. An outdated id is ignored, and so is a second
    // correction, because the sample is reset after the first.
    if (!m_lastIntentTrainingSample || m_lastIntentTrainingSample->id != sampleID)
        return;
    const QString predicted = m_lastIntentTrainingSample->predictedPrimaryMode;
    IntentTrainingSample corrected = *m_lastIntentTrainingSample;
    corrected.actualPrimaryMode = actualMode;
    IntentTrainingLog::shared().append(corrected.toJson());
    appendDebug([&] {
        return QStringLiteral("intentTrainingCorrection id=%1 predicted=%2 actual=%3")
            .arg(upperID(sampleID), predicted, actualMode);
    });
    m_lastIntentTrainingSample.reset();
    emit trainingSamplesChanged();
    setLastCaptureMessage(L10n::fill(QStringLiteral(L10N_MARK("已记录这次真实意图：{0}。")), actualMode));
}

void AssistantStore::dismissIntentTrainingSample()
{
    if (!m_lastIntentTrainingSample)
        return;
    // The message reads the sample's id, so it has to be written before the reset.
    appendDebug([&] { return QStringLiteral("intentTrainingDismissed id=") + upperID(m_lastIntentTrainingSample->id); });
    m_lastIntentTrainingSample.reset();
    emit trainingSamplesChanged();
}

void AssistantStore::recordAssistantImageRoutingCorrection(const QUuid& sampleID, AssistantImageDisposition actual)
{
    if (!m_lastAssistantImageRoutingSample || m_lastAssistantImageRoutingSample->id != sampleID)
        return;
    const AssistantImageDisposition predicted = m_lastAssistantImageRoutingSample->predictedDisposition;
    AssistantImageRoutingSample corrected = *m_lastAssistantImageRoutingSample;
    corrected.actualDisposition = actual;
    // The corrected sample is logged before any note is searched, so the correction is recorded
    // even if no stored note carries this sample.
    AssistantImageRoutingLog::shared().append(corrected.toJson());
    appendDebug([&] {
        return QStringLiteral("assistantImageRoutingCorrection id=%1 predicted=%2 actual=%3")
            .arg(upperID(sampleID), toString(predicted), toString(actual));
    });
    m_lastAssistantImageRoutingSample.reset();
    emit trainingSamplesChanged();
    AssistantSnapshot next = m_snapshot;
    // Searches from the end of the list, where the latest notes are appended, and stops at the
    // first note with this sampleID. Snapshot and disk are touched just when one is found.
    for (auto it = next.notes.rbegin(); it != next.notes.rend(); ++it) {
        if (it->assistantImageRouting && it->assistantImageRouting->sampleID == sampleID) {
            it->assistantImageRouting->actualDisposition = actual;
            setSnapshot(next);
            next.updatedAt = now();
            setSnapshot(next);
            persist();
            break;
        }
    }
    setLastCaptureMessage(L10n::fill(QStringLiteral(L10N_MARK("已记录这次带图判断：{0}。")), decisionTitle(actual)));
}

void AssistantStore::dismissAssistantImageRoutingSample()
{
    // Dismissing adds nothing to the sample log and leaves the note's actualDisposition unchanged.
    if (!m_lastAssistantImageRoutingSample)
        return;
    appendDebug([&] {
        return QStringLiteral("assistantImageRoutingDismissed id=") + upperID(m_lastAssistantImageRoutingSample->id);
    });
    m_lastAssistantImageRoutingSample.reset();
    emit trainingSamplesChanged();
}

// MARK: the dictionary diary

QUuid AssistantStore::beginDictionaryDiary()
{
    // The id comes back even with logging off, since captureDraft needs one in any case. Inserting
    // the empty list opens the buffer; appendDictionaryReviewLogs drops lines for an id that has
    // neither a note nor a buffer.
    const QUuid id = QUuid::createUuid();
    if (m_diagnosticLoggingEnabled)
        m_pendingDictionaryReviewLogs.insert(id, {});
    return id;
}

void AssistantStore::appendDictionaryReviewLogs(const QStringList& lines, std::optional<QUuid> noteID)
{
    if (!m_diagnosticLoggingEnabled || !noteID)
        return;
    QStringList cleaned;
    for (const QString& line : lines) {
        const QString trimmed = line.trimmed();
        if (!trimmed.isEmpty())
            cleaned.append(trimmed);
    }
    if (cleaned.isEmpty())
        return;
    AssistantSnapshot next = m_snapshot;
    for (AssistantNote& note : next.notes) {
        if (note.id != *noteID)
            continue;
        bool appended = false;
        for (const QString& line : std::as_const(cleaned)) {
            // Lines already in the diary are skipped, so ending an observation twice for the same
            // reason leaves one pair of lines. If nothing new remains, neither the timestamp nor
            // the disk is touched.
            if (note.dictionaryReviewLogs.contains(line))
                continue;
            note.dictionaryReviewLogs.append(line);
            appended = true;
        }
        if (appended) {
            next.updatedAt = now();
            setSnapshot(next);
            persist();
        }
        return;
    }
    // No note has this id yet, so the lines wait in the buffer until captureDraft builds the note
    // and takes them over.
    if (auto it = m_pendingDictionaryReviewLogs.find(*noteID); it != m_pendingDictionaryReviewLogs.end())
        it->append(cleaned);
}

void AssistantStore::finishDictionaryObservation(const QString& reason, std::optional<QUuid> noteID)
{
    // Reasons are matched by exact text except valueUnreadable, which is matched by its start so
    // that a detail may follow it. An unknown reason gets the general closing text.
    QString description;
    if (reason == QLatin1String("timeout") || reason == QLatin1String("expired"))
        description = QStringLiteral(L10N_MARK("纠错观察时间已结束"));
    else if (reason == QLatin1String("targetNotFrontmost"))
        description = QStringLiteral(L10N_MARK("目标应用已离开前台"));
    else if (reason == QLatin1String("focusChanged"))
        description = QStringLiteral(L10N_MARK("输入框焦点已变化"));
    else if (reason == QLatin1String("nextInsertion"))
        description = QStringLiteral(L10N_MARK("已开始下一次输入"));
    else if (reason == QLatin1String("submitted"))
        description = QStringLiteral(L10N_MARK("本次发送观察已结束"));
    else if (reason == QLatin1String("cleared"))
        description = QStringLiteral(L10N_MARK("输入框已清空"));
    else if (reason == QLatin1String("internalEditor"))
        description = QStringLiteral(L10N_MARK("文字插入应用内编辑器；保存后手动改字才会触发词典学习"));
    else if (reason == QLatin1String("insertionFailed"))
        description = QStringLiteral(L10N_MARK("本次未完成外部输入框回填，未启动纠错观察"));
    else if (reason.startsWith(QLatin1String("valueUnreadable")))
        description = QStringLiteral(L10N_MARK("未能读取目标输入框中的有效文本，无法确认是否改字"));
    else
        description = QStringLiteral(L10N_MARK("本次纠错观察已结束"));
    // The second line states that no stable correction was caught, whatever the reason, so this
    // call fits an observation that ended without one. Without a noteID, or with logging off, both
    // lines are dropped.
    appendDictionaryReviewLogs({L10n::fill(QStringLiteral(L10N_MARK("观察结束：{0}。")), description),
                                QStringLiteral(L10N_MARK("触发结果：本次观察未捕获到稳定纠错，未触发词条提取，未写入词典。"))},
                               noteID);
}
