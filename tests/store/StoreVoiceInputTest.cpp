/*
 * Follows a dictation through AssistantStore: a voice request opens the session, transcripts fill
 * either the draft or a separate result, and captureDraft() turns the text into a note. Along the
 * way the store holds pending values, such as the original text, a timing metric, diary lines and
 * a speech context, which the capture attaches to the note. Diagnostic logging decides whether the
 * note and those diagnostics are kept, so tests that need it switch it on before building the
 * store.
 */
#include "StoreFixture.h"

namespace {

// The status is not set here, so the entry relies on the type's default for it.
DictionaryEntry confirmedEntry(const QString& term, QStringList forms = {})
{
    DictionaryEntry made;
    made.term = term;
    made.spokenForms = std::move(forms);
    return made;
}

TranscriptionMetricSample metric(const QDateTime& voiceEndedAt, const QString& provider = QStringLiteral("doubao"))
{
    TranscriptionMetricSample sample;
    sample.provider = provider;
    sample.voiceEndedAt = voiceEndedAt;
    // The total of 900 differs on purpose from the 700 of the asr_wait stage, so a test can tell
    // which of the two ends up in a note.
    sample.timeToTextMs = 900;
    sample.stages = {{QUuid::createUuid(), QStringLiteral("asr_wait"), 700, std::nullopt}};
    return sample;
}

} // namespace

class StoreVoiceInput : public StoreTest {};

TEST_F(StoreVoiceInput, PrefixMergingIntoTheDraft)
{
    const struct {
        const char* name;
        std::optional<QString> initial;
        QString transcript;
        QString expected;
    } cases[] = {
        {"prefix", QStringLiteral("  word \n"), QStringLiteral(" spoken "), QStringLiteral("word\nspoken")},
        {"no prefix", std::nullopt, QStringLiteral(" spoken "), QStringLiteral("spoken")},
    };
    AssistantStore& store = makeStore();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // With false the transcript goes into the draft, with true into a separate result. The
        // same store serves both cases, so the second request must also clear the "word\nspoken"
        // that the first one left.
        store.requestVoiceInput(c.initial, false);
        EXPECT_EQ(store.draftText(), c.initial ? QStringLiteral("word") : QString());
        EXPECT_EQ(store.currentInputStatus(), QStringLiteral("正在启动语音输入..."));
        store.beginVoiceRecognition();
        store.applyVoiceTranscript(QStringLiteral("first"));
        store.applyVoiceTranscript(c.transcript);
        // The prefix is remembered apart from the transcript: "word" and "spoken" are trimmed and
        // joined by a line break, and "first" leaves no trace.
        EXPECT_EQ(store.draftText(), c.expected) << "a second transcript replaces the first";
        EXPECT_EQ(store.voiceTextForCompletion(), c.expected);
        EXPECT_EQ(store.currentInputStatus(), QStringLiteral("已识别到语音内容。"));
        store.stopVoiceRecognition();
        EXPECT_EQ(store.currentInputMode(), InputMode::idle);
        // Stopping ends the mode and restores the ready status but must leave the recognized text
        // for the user.
        EXPECT_EQ(store.draftText(), c.expected);
        EXPECT_EQ(store.currentInputStatus(), QStringLiteral("按下热键开始说话"));
    }
}

TEST_F(StoreVoiceInput, SeparateResultLeavesTheDraftAndResetClears)
{
    AssistantStore& store = makeStore();
    store.setDraftText(QStringLiteral("typed by hand"));
    store.requestVoiceInput(std::nullopt, true);
    // A separate session answers with its own result, empty so far, even though the draft holds
    // text.
    EXPECT_EQ(store.voiceTextForCompletion(), QString()) << "the draft is not the result";
    store.applyVoiceTranscript(QStringLiteral("   "));
    EXPECT_EQ(store.currentInputStatus(), QStringLiteral("正在启动语音输入...")) << "a blank transcript changes nothing";
    EXPECT_FALSE(store.peekPendingOriginalTranscriptionText().has_value());
    store.applyVoiceTranscript(QStringLiteral("result"), QStringLiteral("  "));
    EXPECT_EQ(store.voiceTextForCompletion(), QStringLiteral("result"));
    // The original passed along was blank, so the transcript itself stands in for it. Peeking
    // leaves the value pending, which is why the reset below has something to clear.
    EXPECT_EQ(store.peekPendingOriginalTranscriptionText(), QStringLiteral("result"));
    EXPECT_EQ(store.draftText(), QStringLiteral("typed by hand"));
    store.resetDraft();
    // Resetting a separate session clears its result and pending original, but text typed by hand
    // survives.
    EXPECT_EQ(store.draftText(), QStringLiteral("typed by hand"));
    EXPECT_EQ(store.voiceResultText(), QString());
    EXPECT_FALSE(store.peekPendingOriginalTranscriptionText().has_value());
    EXPECT_EQ(store.currentInputStatus(), QStringLiteral("输入已清空。"));
}

// Without logging mode a dictation is returned, not kept, but its dictionary hit is written.
TEST_F(StoreVoiceInput, LoggingOffReturnsTheNoteAndWritesTheHitCount)
{
    AssistantSnapshot snapshot;
    snapshot.userDictionary = {confirmedEntry(QStringLiteral("GitHub"))};
    writeStoreFile(snapshot);
    AssistantStore& store = makeStore();
    store.requestVoiceInput(std::nullopt, true);
    // The lower-case word followed by a comma must still count as a hit for the stored term, so
    // matching ignores case and copes with punctuation.
    store.applyVoiceTranscript(QStringLiteral("push it to github, please"));
    store.recordTranscriptionMetric(metric(clock().now()));
    store.stopVoiceRecognition();
    const QUuid id = store.beginDictionaryDiary();
    // The result is not in the draft, so it is handed over as textOverride. It can still be read
    // here because stopping the recognition does not discard it.
    const auto captured = store.captureDraft(id, NoteRole::user, {.textOverride = store.voiceTextForCompletion()});
    ASSERT_TRUE(captured.has_value());
    EXPECT_EQ(captured->text, QStringLiteral("push it to github, please"));
    EXPECT_EQ(captured->activity, NoteActivity::transcription);
    EXPECT_FALSE(captured->transcriptionProvider.has_value()) << "no metric outside logging mode";
    EXPECT_TRUE(store.snapshot().notes.isEmpty());
    EXPECT_EQ(store.lastCaptureMessage(), QStringLiteral("输入已完成。"));
    EXPECT_EQ(store.currentInputStatus(), QStringLiteral("输入已完成。"));
    const AssistantSnapshot disk = onDisk();
    EXPECT_TRUE(disk.notes.isEmpty());
    ASSERT_EQ(disk.userDictionary.size(), 1);
    // The entry started without hits, so one dictation gives 1. The count reaches the disk
    // although the note itself is not stored.
    EXPECT_EQ(disk.userDictionary.first().hitCount, 1);
}

TEST_F(StoreVoiceInput, LoggingOnKeepsMetricContextAndDiary)
{
    DiagnosticLogging::setEnabled(true);
    AssistantStore& store = makeStore();
    store.requestVoiceInput(std::nullopt, true);
    EXPECT_FALSE(store.dictionaryTranscriptionContext().has_value()) << "no assembler given";

    // The second argument is the text before any change; it ends up in the note's
    // originalTranscriptionText, while "hello" becomes its text.
    store.applyVoiceTranscript(QStringLiteral("hello"), QStringLiteral("hallo"));
    store.recordTranscriptionMetric(metric(clock().now()));
    const QUuid id = store.beginDictionaryDiary();
    // No note with this ID exists yet, so the lines wait under the ID and are attached when
    // captureDraft() is called with it.
    store.finishDictionaryObservation(QStringLiteral("valueUnreadableEmpty"), id);
    store.stopVoiceRecognition();
    const auto captured = store.captureDraft(id, NoteRole::user, {.textOverride = store.voiceTextForCompletion()});
    ASSERT_TRUE(captured.has_value());
    EXPECT_EQ(captured->transcriptionProvider, QStringLiteral("doubao"));
    // Taken from the asr_wait stage of 700 ms, not from the sample's total of 900 ms.
    EXPECT_EQ(captured->transcriptionASRTimeToTextMs, 700);
    EXPECT_EQ(captured->originalTranscriptionText, QStringLiteral("hallo"));
    EXPECT_EQ(captured->dictionaryReviewLogs,
              (QStringList{QStringLiteral("初始状态：尚未触发词典学习，等待语音输入后的稳定纠错；尚未提取新词。"),
                           QStringLiteral("观察结束：未能读取目标输入框中的有效文本，无法确认是否改字。"),
                           QStringLiteral("触发结果：本次观察未捕获到稳定纠错，未触发词条提取，未写入词典。")}));
    EXPECT_EQ(store.lastCaptureMessage(), QStringLiteral("已保存输入。"));
    EXPECT_EQ(store.currentInputStatus(), QStringLiteral("输入已保存。"));
    const AssistantSnapshot disk = onDisk();
    ASSERT_EQ(disk.notes.size(), 1);
    // The ID given out for the diary becomes the note's ID, which is what lets later diary lines
    // find the stored note.
    EXPECT_EQ(disk.notes.first().id, id);
    EXPECT_EQ(disk.transcriptionMetrics.size(), 1);

    // Lines for the stored note go straight into it, once.
    store.finishDictionaryObservation(QStringLiteral("timeout"), id);
    store.finishDictionaryObservation(QStringLiteral("timeout"), id);
    // Three lines came with the capture and the first timeout adds a fourth; repeating the same
    // reason adds nothing.
    EXPECT_EQ(store.snapshot().notes.first().dictionaryReviewLogs.size(), 4);
}

TEST_F(StoreVoiceInput, SpeechContextComesFromTheAssembler)
{
    DiagnosticLogging::setEnabled(true);
    AssistantStore::Collaborators collaborators;
    collaborators.platform = root.services();
    // Declared before the store because the callback writes to it by reference, so it has to
    // outlive the store.
    AssistantSpace askedFor = AssistantSpace::global;
    collaborators.assembleTranscriptionContext = [&](AssistantSpace space, const AssistantSnapshot&) {
        askedFor = space;
        SpeechTranscriptionContext context;
        context.debugSummary = QStringLiteral("summary");
        return std::optional(context);
    };
    // Built by hand, not with makeStore(), so that an assembler can be passed in with the
    // collaborators.
    AssistantStore store(std::move(collaborators), storePath());
    store.setSelectedSpace(AssistantSpace::work);
    // The assembler runs during the request, so the space has to be selected before this call.
    store.requestVoiceInput(std::nullopt, true);
    ASSERT_TRUE(store.dictionaryTranscriptionContext().has_value());
    EXPECT_EQ(askedFor, AssistantSpace::work);
    EXPECT_TRUE(store.takePreparedTranscriptionContext().has_value());
    store.applyVoiceTranscript(QStringLiteral("text"));
    const auto captured = store.captureDraft(QUuid::createUuid(), NoteRole::user,
                                             {.textOverride = store.voiceTextForCompletion()});
    // Taking the prepared context earlier does not cost the note its copy: the capture still
    // attaches it.
    ASSERT_TRUE(captured && captured->transcriptionContext);
    EXPECT_EQ(captured->transcriptionContext->debugSummary, QStringLiteral("summary"));
    EXPECT_FALSE(store.takePreparedTranscriptionContext().has_value()) << "taken once";
}

TEST_F(StoreVoiceInput, EightyFirstOlderMetricIsDropped)
{
    DiagnosticLogging::setEnabled(true);
    AssistantStore& store = makeStore();
    for (int i = 0; i < 80; ++i)
        store.recordTranscriptionMetric(metric(clock().now().addSecs(i)));
    // Arrives last but is the oldest by voiceEndedAt, which separates trimming by time from
    // trimming by arrival.
    const TranscriptionMetricSample oldest = metric(clock().now().addSecs(-100));
    store.recordTranscriptionMetric(oldest);
    const AssistantSnapshot disk = onDisk();
    ASSERT_EQ(disk.transcriptionMetrics.size(), 80);
    // The list is ordered newest first: the times run from now to now + 79 s, so the first is now
    // + 79 s and the late sample at now - 100 s falls off the end.
    EXPECT_EQ(disk.transcriptionMetrics.first().voiceEndedAt, clock().now().addSecs(79));
    for (const TranscriptionMetricSample& kept : disk.transcriptionMetrics)
        EXPECT_NE(kept.id, oldest.id);
}

TEST_F(StoreVoiceInput, SwitchingLoggingOffDropsPendingValues)
{
    DiagnosticLogging::setEnabled(true);
    AssistantStore& store = makeStore();
    // This section is visible only in logging mode, so switching logging off has to move the
    // selection elsewhere.
    store.setSelectedSection(AppSection::capture);
    store.requestVoiceInput(std::nullopt, true);
    store.applyVoiceTranscript(QStringLiteral("text"));
    store.recordTranscriptionMetric(metric(clock().now()));
    const QUuid id = store.beginDictionaryDiary();
    store.toggleDiagnosticLogging();
    EXPECT_FALSE(store.diagnosticLoggingEnabled());
    EXPECT_EQ(store.selectedSection(), AppSection::dictionary);
    EXPECT_TRUE(store.debugTrace().isEmpty());
    ASSERT_EQ(toast->toasts.size(), 1);
    EXPECT_EQ(toast->toasts.first().prompt, QStringLiteral("Vocari"));

    // The recognized text survives the switch; just the diagnostics gathered around it are gone,
    // so the capture still succeeds.
    const auto captured = store.captureDraft(id, NoteRole::user, {.textOverride = store.voiceTextForCompletion()});
    ASSERT_TRUE(captured.has_value());
    EXPECT_FALSE(captured->transcriptionProvider.has_value()) << "the pending metric was dropped";
    EXPECT_TRUE(captured->dictionaryReviewLogs.isEmpty());
    EXPECT_EQ(store.visibleSections(), (QList<AppSection>{AppSection::settings, AppSection::dictionary, AppSection::account}));
}

TEST_F(StoreVoiceInput, EmptyCaptureAsksForContent)
{
    AssistantStore& store = makeStore();
    store.requestVoiceInput(std::nullopt, false);
    // With no textOverride the capture falls back to the draft, which is empty here, so no note is
    // made.
    EXPECT_FALSE(store.captureDraft(QUuid::createUuid(), NoteRole::user).has_value());
    EXPECT_EQ(store.lastCaptureMessage(), QStringLiteral("先写一点内容。"));
    // A refused capture leaves the voice mode on, so the user can go on speaking without a new
    // request.
    EXPECT_EQ(store.currentInputMode(), InputMode::voice);
}
