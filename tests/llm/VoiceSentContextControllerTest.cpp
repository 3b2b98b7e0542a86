/*
 * Runs the whole path of a dictation through VoiceSentContextController, with a simulated locator,
 * a real history store in a temporary folder and a clock running 20 times faster. Starting a
 * recording locks a conversation from a quick reading and a slower full lookup, polishingContext()
 * checks it again and supplies earlier messages, and an insertion is stored and then follows edits
 * in the field. Tests set the locator's answers and delays first, then compare status texts, log
 * lines and stored records. A lock holds for one recording, so tests call start() again after
 * moving to another chat.
 */
#include "LogCapture.h"
#include "llm/sentcontext/SimulatedVoiceConversationLocator.h"
#include "llm/sentcontext/VoiceSentContextController.h"
#include "llm/sentcontext/VoiceSentHistoryStore.h"
#include "platform/RunningApplications.h"
#include "support/AwaitTask.h"
#include "support/FastClock.h"
#include "support/QtPrinters.h"
#include "support/TempDataRoot.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <atomic>

using namespace std::chrono_literals;

namespace {

const QString bundle = QStringLiteral("com.example.Chatter");

// The id serves both as context identifier and as displayed target. With no explicit scope the
// target is conversation-scoped, so two ids mean two histories even in the same window.
VoiceChatTarget conversation(const QString& id, const QString& window = QStringLiteral("w1"))
{
    return VoiceChatTarget::windowInput(QStringLiteral("Chatter"), bundle, QStringLiteral("me"), QStringLiteral("77"),
                                        window, id, std::nullopt, QStringLiteral("ax"), id);
}

VoiceChatTarget windowOnly(const QString& window = QStringLiteral("w1"))
{
    return VoiceChatTarget::windowInput(QStringLiteral("Chatter"), bundle, QStringLiteral("me"), QStringLiteral("77"),
                                        window, std::nullopt);
}

// The result is dereferenced unchecked, so pass a title that identifiedByTitle() accepts; a
// generic one such as Untitled would give an empty optional.
VoiceChatTarget titled(const QString& title)
{
    return *windowOnly().identifiedByTitle(title, QStringLiteral("title"));
}

// The location repeats the target's own scope, so the two agree. Tests that need a location
// without a target build one by hand.
VoiceConversationLocation at(const VoiceChatTarget& target, const QString& source = QStringLiteral("ax"),
                             std::optional<QString> reason = std::nullopt)
{
    return {target, target.scope, source, std::move(reason)};
}

// The lookups' 1.5 s bound passes in 75 ms; a "slow" lookup takes 10 s (500 ms).
constexpr double speed = 20.0;
constexpr auto slowLookup = 10s;

class SentContextTest : public ::testing::Test {
protected:
    SentContextTest()
    {
        locator->setLocation(at(conversation("A")));
    }

    // Waits for the capture when there is one, so the lock is settled on return. An empty result,
    // meaning nothing to look up, is accepted here without failing.
    void start(const std::optional<QString>& name = QStringLiteral("Chatter"),
               const std::optional<QString>& id = bundle)
    {
        std::optional<QCoro::Task<>> capture = controller.beginRecording(name, id);
        if (capture)
            awaitValue(std::move(*capture));
    }
    VoicePolishingContext context(const QString& transcript = QStringLiteral("hello"))
    {
        return awaitValue(controller.polishingContext(transcript, {}, AssistantSpace::global, QStringLiteral("Fallback")));
    }
    // For insertions that must be taken on. The ASSERT leaves just this helper, so a test carries
    // on after it and its later checks may fail as well.
    void insert(const QString& text)
    {
        std::optional<QCoro::Task<>> write = controller.observeZenuInsertion(text);
        ASSERT_TRUE(write);
        awaitValue(std::move(*write));
    }
    // Looks up by history key, and an unknown key gives an empty list.
    QList<VoiceInputMessage> stored(const VoiceChatTarget& target) const
    {
        return history.records().value(target.historyKey());
    }
    // Lets every sleeping lookup of the run reach its end.
    void settle() { awaitValue(clock.sleep(slowLookup + 2s)); }

    // The order of these members matters. The store is built from the root, the clock and the
    // switch, and the controller from the store and the locator, so reverse destruction ends the
    // controller before what it uses.
    TempDataRoot root;
    FastClock clock{speed};
    // Both lambdas below read this at each call, so a test can flip the switch halfway through a
    // write. It is atomic so that a read from another thread is well defined.
    std::atomic<bool> enabled{true};
    VoiceSentHistoryStore history{VoiceSentHistoryStore::defaultFilePath(*root.services().dataFolders), clock,
                                  [this] { return enabled.load(); }};
    std::shared_ptr<SimulatedVoiceConversationLocator> locator = std::make_shared<SimulatedVoiceConversationLocator>(clock);
    VoiceSentContextController controller{history, {locator}, [this] { return enabled.load(); }, clock};
};

} // namespace

TEST_F(SentContextTest, NoSupportedApplicationLocksNothing)
{
    const struct {
        const char* name;
        std::optional<QString> bundle;
    } cases[] = {{"no application", std::nullopt}, {"unsupported application", QStringLiteral("org.other.App")}};
    // The supported list holds the lower-case spelling while recordings start with the mixed-case
    // one, so the match must ignore case.
    locator->setSupportedBundles(QStringList{bundle.toLower()});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A valid recording comes first, so the next call has a lock to give up and does not
        // merely start from nothing.
        start();
        LogCapture log;
        EXPECT_FALSE(controller.beginRecording(QStringLiteral("Other"), c.bundle));
        EXPECT_EQ(controller.status(), QStringLiteral("未识别目标应用，不使用本人窗口历史。"));
        // Lookups of the earlier recording are cancelled, so their answers cannot lock a target
        // for the new one.
        EXPECT_EQ(locator->calls().last(), QStringLiteral("cancelPending"));
        const VoicePolishingContext ctx = context();
        EXPECT_EQ(ctx.historyStatus, QStringLiteral("target_unavailable"));
        EXPECT_EQ(ctx.historyScope, QStringLiteral("not_attempted"));
        EXPECT_EQ(ctx.applicationName, QStringLiteral("Other"));
        EXPECT_EQ(ctx.conversationTarget, std::nullopt);
        // Comparing all lines shows that asking for the context afterwards adds no second message.
        EXPECT_EQ(log.lines(), QStringList{"voiceSentContext skipped reason=target_application_unavailable"});
    }
    // The running-application record leads to the same place.
    controller.beginRecording(std::optional<RunningApplication>());
    EXPECT_EQ(controller.status(), QStringLiteral("未识别目标应用，不使用本人窗口历史。"));
    RunningApplication chatter;
    chatter.localizedName = QStringLiteral("Chatter");
    chatter.bundleIdentifier = bundle;
    // The returned task is not awaited here, so settle() gives the lookup time to finish before
    // the status is read.
    controller.beginRecording(chatter);
    settle();
    EXPECT_EQ(controller.status(), QStringLiteral("已关联当前聊天会话，本人近期 Zenu 输入 0 条。"));
}

TEST_F(SentContextTest, SwitchedOffNothingIsLookedUpOrRecorded)
{
    enabled = false;
    LogCapture log;
    EXPECT_FALSE(controller.beginRecording(QStringLiteral("Chatter"), bundle));
    EXPECT_EQ(controller.status(), QStringLiteral("本人窗口上下文已关闭。"));
    // With the feature off the locator is not touched at all, not even to cancel.
    EXPECT_TRUE(locator->calls().isEmpty());
    const VoicePolishingContext ctx = context();
    EXPECT_EQ(ctx.historyStatus, QStringLiteral("disabled"));
    EXPECT_EQ(ctx.applicationName, QStringLiteral("Chatter"));
    EXPECT_FALSE(controller.observeZenuInsertion(QStringLiteral("hello")));
    EXPECT_TRUE(log.lines().isEmpty());
}

TEST_F(SentContextTest, SlowLookupTimesOutOnceAndItsLateAnswerIsDropped)
{
    // 10 s is far beyond the 1.5 s bound, so start() returns on the timeout while the lookup
    // itself is still asleep.
    locator->setFullLookupDelay(slowLookup);
    LogCapture log;
    start();
    EXPECT_EQ(controller.status(), QStringLiteral("未锁定目标窗口，不使用本人窗口历史。"));
    // The quick reading's lock stays; the polishing lookup times out too and gives it up.
    EXPECT_EQ(context().historyStatus, QStringLiteral("target_changed"));
    // Waits 12 s of simulated time, 600 ms in real time, so both late answers have arrived before
    // the log is counted.
    settle();
    const QStringList lookups = log.linesStartingWith(QStringLiteral("voiceConversation recognition"));
    // The two lines are one timeout from the recording start and one from the polishing lookup. A
    // late answer that was still handled could show up as further lines.
    EXPECT_EQ(lookups, QStringList(2, "voiceConversation recognition stage=target_lookup scope=unavailable "
                                      "reason=target_lookup_timeout timeoutMs=1500"));
    EXPECT_EQ(log.linesStartingWith(QStringLiteral("voiceSentContext skipped reason=target_unavailable")).size(), 1);
    EXPECT_EQ(log.linesStartingWith(QStringLiteral("voiceSentContext skipped reason=target_changed")).size(), 1);
}

TEST_F(SentContextTest, ConversationSwitchedDuringRecordingStart)
{
    // The quick reading and the full lookup of the same start disagree, which is how a switch
    // between them is noticed.
    locator->scriptQuickLocations({at(conversation("A"))});
    locator->scriptFullLocations({at(conversation("B"))});
    LogCapture log;
    start();
    EXPECT_EQ(controller.status(), QStringLiteral("录音开始时聊天已切换，本次不带入旧上下文。"));
    // The refusal lasts for the whole recording: the context reports the switch at the start, and
    // the insertion below gets no task.
    const VoicePolishingContext ctx = context();
    EXPECT_EQ(ctx.historyStatus, QStringLiteral("target_changed_at_recording_start"));
    EXPECT_TRUE(ctx.ownMessages.isEmpty());
    EXPECT_FALSE(controller.observeZenuInsertion(QStringLiteral("hello")));
    // The window and digest in the line belong to B, the conversation the full lookup found, and
    // not to the one read first.
    EXPECT_EQ(log.linesStartingWith(QStringLiteral("voiceSentContext skipped")),
              QStringList{"voiceSentContext skipped reason=target_changed_at_recording_start initialScope=conversation "
                          "resolvedScope=conversation source=ax window=w1 scopeDigest="
                          + conversation("B").scopeDigest()});
}

TEST_F(SentContextTest, WindowScopeGivesNoMessages)
{
    // The quick reading knows the window scope but has no target, so the full lookup alone
    // decides.
    locator->scriptQuickLocations({{std::nullopt, VoiceConversationScope::window, "ax", "no_title"}});
    locator->scriptFullLocations({at(windowOnly())});
    LogCapture log;
    start();
    EXPECT_EQ(controller.status(), QStringLiteral("当前聊天会话无法可靠确认，本次不带入旧上下文。"));
    // The polishing context looks again, so the locator must keep reporting this window after the
    // scripted answers.
    locator->setLocation(at(windowOnly()));
    const VoicePolishingContext ctx = context();
    EXPECT_EQ(ctx.historyStatus, QStringLiteral("window_only"));
    EXPECT_EQ(ctx.historyScope, QStringLiteral("window"));
    // The scope and digest of the window are still reported, so a log can be matched to it, while
    // the messages stay empty.
    EXPECT_EQ(ctx.historyScopeDigest, windowOnly().scopeDigest());
    EXPECT_EQ(ctx.historyWindowIdentifier, QStringLiteral("w1"));
    EXPECT_TRUE(ctx.ownMessages.isEmpty());
    EXPECT_EQ(log.linesStartingWith(QStringLiteral("voiceSentContext ready")),
              QStringList{"voiceSentContext ready count=0 chars=0 scope=window source=window "
                          "reason=conversation_unavailable window=w1 scopeDigest=" + windowOnly().scopeDigest()});

    // Nor is a dictation into a window kept: nothing is recorded and no history file is made.
    LogCapture insertionLog;
    EXPECT_FALSE(controller.observeZenuInsertion(QStringLiteral("a raw transcript")));
    EXPECT_TRUE(stored(windowOnly()).isEmpty());
    EXPECT_FALSE(QFileInfo::exists(VoiceSentHistoryStore::defaultFilePath(*root.services().dataFolders)));
    EXPECT_EQ(insertionLog.linesStartingWith(QStringLiteral("voiceSentContext skipped")),
              QStringList{"voiceSentContext skipped reason=window_only_at_insertion"});
}

TEST_F(SentContextTest, DegradedLookupKeepsTheQuicklyReadConversation)
{
    const VoiceChatTarget a = conversation("A");
    // Two quick readings are needed: the first locks A, and the second confirms it after the full
    // lookup could only name the window.
    locator->scriptQuickLocations({at(a), at(a)});
    locator->scriptFullLocations({at(windowOnly(), QStringLiteral("vision"), QStringLiteral("header_unreadable"))});
    LogCapture log;
    start();
    EXPECT_EQ(controller.status(), QStringLiteral("已关联当前聊天会话，本人近期 Zenu 输入 0 条。"));
    // The line keeps the source of the conversation that was retained apart from the source and
    // reason of the lookup that fell short.
    EXPECT_EQ(log.linesStartingWith(QStringLiteral("voiceSentContext revalidated")),
              QStringList{"voiceSentContext revalidated reason=conversation_lookup_degraded scope=conversation source=ax "
                          "lookupSource=vision lookupReason=header_unreadable window=w1 scopeDigest=" + a.scopeDigest()});

    // Without the quick reading's confirmation the window-only answer stands.
    locator->scriptQuickLocations({at(a), at(conversation("B"))});
    locator->scriptFullLocations({at(windowOnly())});
    start();
    // The second quick reading now says B, so A is not confirmed. The window-only result then
    // differs from the first lock and counts as a switch.
    EXPECT_EQ(controller.status(), QStringLiteral("录音开始时聊天已切换，本次不带入旧上下文。"));
}

TEST_F(SentContextTest, NewRecordingDuringPolishingContext)
{
    start();
    locator->setFullLookupDelay(500ms);
    // The task runs up to its first wait as soon as it is created, so it is already inside the
    // delayed lookup when the next recording begins.
    QCoro::Task<VoicePolishingContext> pending =
        controller.polishingContext(QStringLiteral("hi"), {}, AssistantSpace::global, std::nullopt);
    controller.beginRecording(QStringLiteral("Chatter"), bundle);
    // The chat is the same, but the lock was replaced meanwhile. An answer prepared for the older
    // recording must not be used in the new one.
    EXPECT_EQ(awaitValue(std::move(pending)).historyStatus, QStringLiteral("target_changed"));
}

TEST_F(SentContextTest, MessagesStayInTheirConversation)
{
    start();
    insert(QStringLiteral("for A only"));
    EXPECT_EQ(controller.status(), QStringLiteral("已记录一条本人近期输入。"));

    // Moving the locator is not enough: start() has to run again to lock the new conversation.
    locator->setLocation(at(conversation("B")));
    start();
    VoicePolishingContext b = context();
    // B was found reliably but has no messages yet, a different status from having no target or a
    // window alone.
    EXPECT_EQ(b.historyStatus, QStringLiteral("empty_conversation"));
    EXPECT_TRUE(b.ownMessages.isEmpty());
    EXPECT_EQ(b.conversationTarget, QStringLiteral("B"));

    locator->setLocation(at(conversation("A")));
    start();
    // The count comes from the store at recording start, so the one message written for A is found
    // again after the visit to B.
    EXPECT_EQ(controller.status(), QStringLiteral("已关联当前聊天会话，本人近期 Zenu 输入 1 条。"));
    const VoicePolishingContext a = context();
    EXPECT_EQ(a.historyStatus, QStringLiteral("available_conversation"));
    EXPECT_EQ(a.ownMessages, QStringList{"for A only"});
    EXPECT_EQ(a.historyScope, QStringLiteral("conversation"));
    EXPECT_EQ(a.historyScopeDigest, conversation("A").scopeDigest());
    EXPECT_EQ(a.applicationName, QStringLiteral("Chatter"));
}

TEST_F(SentContextTest, InsertionAndEditsShareOneReceiptInOrder)
{
    // A titled conversation checks each write with a full lookup, so the edits queue up.
    const VoiceChatTarget ops = titled(QStringLiteral("Ops"));
    locator->setLocation(at(ops));
    start();
    // Set after start(), so the recording locks at once and the delay affects just the checks made
    // for each write.
    locator->setFullLookupDelay(200ms);
    LogCapture log;
    insert(QStringLiteral("see you at 5"));
    // The first sight of the field finds the inserted text unchanged, which gives no edit. It also
    // fixes where that text sits between "Hi! " and " bye".
    EXPECT_FALSE(awaitValue(locator->showFieldText(QStringLiteral("Hi! see you at 5 bye"))));
    QCoro::Task<bool> first = locator->showFieldText(QStringLiteral("Hi! see you at 6 bye"));
    // Started while the first edit is still being checked. If the writes could overtake each
    // other, the text ending in 6 could be the one that stays.
    QCoro::Task<bool> second = locator->showFieldText(QStringLiteral("Hi! see you at 7 bye"));
    EXPECT_TRUE(awaitValue(std::move(first)));
    EXPECT_TRUE(awaitValue(std::move(second)));

    const QList<VoiceInputMessage> messages = stored(ops);
    // Edits replace the text under the receipt of the insertion and do not add messages. The text
    // around the insertion is left out of the record.
    ASSERT_EQ(messages.size(), 1);
    EXPECT_EQ(messages.first().text, QStringLiteral("see you at 7"));
    // The receipt is a UUID in upper case without braces, in groups of 8, 4, 4, 4 and 12 hex
    // digits.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}$"))
                    .match(messages.first().receiptIdentifier)
                    .hasMatch());
    EXPECT_EQ(controller.status(), QStringLiteral("已更新本人近期输入。"));
    const QString tail = QStringLiteral(" saved=true scope=conversation window=w1 scopeDigest=") + ops.scopeDigest();
    EXPECT_EQ(log.linesStartingWith(QStringLiteral("voiceSentContext input_")),
              (QStringList{"voiceSentContext input_recorded" + tail, "voiceSentContext input_updated" + tail,
                           "voiceSentContext input_updated" + tail}));
}

TEST_F(SentContextTest, InsertionIntoAnotherConversationIsNotRecorded)
{
    start();
    locator->setLocation(at(conversation("B")));
    LogCapture log;
    // The conversation in front is read off the main thread; what it finds records nothing.
    std::optional<QCoro::Task<>> wrong = controller.observeZenuInsertion(QStringLiteral("wrong chat"));
    // A task is returned because the mismatch is found inside it. The blank text below is turned
    // down at once, with no task.
    ASSERT_TRUE(wrong);
    awaitValue(std::move(*wrong));
    EXPECT_FALSE(controller.observeZenuInsertion(QStringLiteral("  \n")));
    EXPECT_TRUE(history.records().isEmpty());
    // Following the field after a refused insertion would record later edits of text that belongs
    // to another chat.
    EXPECT_FALSE(locator->isFollowingInsertion());
    EXPECT_EQ(log.lines(), QStringList{"voiceSentContext skipped reason=target_changed_at_insertion"});
}

TEST_F(SentContextTest, TitledConversationIsCheckedAgainWhenWritten)
{
    const VoiceChatTarget ops = titled(QStringLiteral("Ops"));
    locator->setLocation(at(ops));
    start();
    // The quick reading sees only the same window; the full lookup finds another chat.
    locator->scriptQuickLocations({at(windowOnly())});
    locator->scriptFullLocations({at(titled(QStringLiteral("Dev")))});
    LogCapture log;
    // The helper still gets a task, since the title is checked while writing. The refusal shows in
    // the empty store and the log.
    insert(QStringLiteral("for ops"));
    EXPECT_TRUE(history.records().isEmpty());
    EXPECT_TRUE(log.lines().contains(QStringLiteral("voiceSentContext skipped reason=title_changed_at_insertion")));
    EXPECT_TRUE(log.linesStartingWith(QStringLiteral("voiceSentContext input_")).isEmpty());
}

TEST_F(SentContextTest, QueuedWritesDropOutAfterSwitchOffOrClearing)
{
    const struct {
        const char* name;
        bool clear;
    } cases[] = {{"switch off", false}, {"clear", true}};
    const VoiceChatTarget ops = titled(QStringLiteral("Ops"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The first case leaves the feature off and the lookup slow, so both are reset before the
        // next recording starts.
        enabled = true;
        locator->setLocation(at(ops));
        locator->setFullLookupDelay(0ms);
        start();
        locator->setFullLookupDelay(500ms);
        LogCapture log;
        // The insertion waits in its lookup, the edit behind it.
        std::optional<QCoro::Task<>> insertion = controller.observeZenuInsertion(QStringLiteral("draft"));
        ASSERT_TRUE(insertion);
        // Shows the field with the inserted text once, so that the next text counts as an edit.
        awaitValue(locator->showFieldText(QStringLiteral("draft")));
        QCoro::Task<bool> edit = locator->showFieldText(QStringLiteral("draft 2"));
        if (c.clear) {
            // Both cases act while the insertion is still in its lookup, so the write has to check
            // again after the wait and not rely on the state it began with.
            awaitValue(controller.clearHistory());
        } else {
            enabled = false;
            // Flipping the flag alone tells the controller nothing; this call makes it act on the
            // change and set its status.
            controller.preferenceChanged();
        }
        awaitValue(std::move(*insertion));
        // True means that the edit was noticed and passed on, not that it was stored.
        EXPECT_TRUE(awaitValue(std::move(edit)));
        EXPECT_TRUE(history.records().isEmpty());
        // The dropped writes set no status of their own.
        EXPECT_EQ(controller.status(), c.clear ? QStringLiteral("本人窗口输入历史已清空。") : QStringLiteral("本人窗口上下文已关闭。"));
        // Only the write that was in its title lookup says so; the queued edit is silent.
        EXPECT_EQ(log.linesStartingWith(QStringLiteral("voiceSentContext")),
                  QStringList{"voiceSentContext skipped reason=title_changed_at_insertion"});
    }
}

TEST_F(SentContextTest, FailedStorageIsReported)
{
    const QString folder = QFileInfo(history.filePath()).path();
    // Only the parent folder is made, so that a plain file can take the place of the history
    // folder.
    QDir().mkpath(QFileInfo(folder).path());
    {
        // A file under the folder's name keeps the store from creating its directory. The inner
        // block closes it before the controller runs.
        QFile blocker(folder);
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    }
    start();
    LogCapture log;
    // The insertion is accepted and its task runs to the end; the failed save shows in the status
    // and in saved=false, not as an exception.
    insert(QStringLiteral("not stored"));
    EXPECT_EQ(controller.status(), QStringLiteral("本人近期输入未保存或没有变化。"));
    EXPECT_EQ(log.linesStartingWith(QStringLiteral("voiceSentContext input_recorded saved=false")).size(), 1);
    // Clearing meets the same blocked folder and must report it, because saying the history was
    // cleared would mislead the user.
    awaitValue(controller.clearHistory());
    EXPECT_EQ(controller.status(), QStringLiteral("历史清空失败，请检查本机存储权限。"));
    // Clearing is over either way: the next recording is served.
    QFile::remove(folder);
    start();
    EXPECT_EQ(controller.status(), QStringLiteral("已关联当前聊天会话，本人近期 Zenu 输入 0 条。"));
}
