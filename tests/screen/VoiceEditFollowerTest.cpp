/*
 * Drives a VoiceEditFollower over a simulated desktop and clock and checks which edits it reports,
 * when it stops and what it logs. The fixture hands the follower its own lookups; these count the
 * poll, let a hook change the desktop and then answer with `location`, so a test scripts what that
 * same poll goes on to see. Reported edits gather in `edits` and log lines in `log`, which both
 * grow across repeated starts unless a test clears or slices them. The usual order is script,
 * start, ends(), then the comparison of polls, edits, log lines and simulated time.
 */
#include "platform/simulated/SimulatedAccessibilityService.h"
#include "platform/simulated/SimulatedClock.h"
#include "platform/simulated/SimulatedRunningApplications.h"
#include "screen/VoiceEditFollower.h"
#include "support/CapturedLog.h"
#include "support/WaitUntil.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>

namespace {

// A task with nothing to wait for, returned by the edit handlers. The co_return is what makes this
// a coroutine; without it there would be no task to return.
QCoro::Task<> handled()
{
    co_return;
}

// Two targets made here differ in their context alone, so "digest-1" against "digest-2" stands for
// two conversations in the same window of the same run.
VoiceChatTarget conversationTarget(const QString& context)
{
    return VoiceChatTarget::windowInput(QStringLiteral("Discord"), QStringLiteral("com.hnc.discord"), QStringLiteral("ann"),
        QStringLiteral("1700000000.5"), QStringLiteral("4242"), context);
}

// A chat application in front with a focused text field. Each poll of the follower asks
// the lookup once, so the test scripts the field poll by poll from there.
class VoiceEditFollowerTest : public ::testing::Test {
protected:
    // Tests with several rows call this again by hand to get a new input, the focus on it and the
    // original `location`. It leaves polls, edits, trust and secure input as they are, so those
    // tests reset them on their own.
    void SetUp() override
    {
        applications.launch(300, QStringLiteral("com.hnc.discord"), QStringLiteral("Discord"));
        applications.setFrontmost(300);
        applicationElement = service.addApplication(300);
        input = service.addElement(applicationElement,
            {{AccessibilityAttribute::role, QStringLiteral("AXTextArea")}, {AccessibilityAttribute::value, QString()}});
        service.set(applicationElement, AccessibilityAttribute::focusedUIElement, input);
        // The same target the tests pass to start(), so the follower finds itself in the followed
        // conversation until a test changes it.
        location = {target, VoiceConversationScope::conversation, QStringLiteral("ax_selected_conversation"), std::nullopt};
    }

    VoiceConversationLocation lookup()
    {
        if (QThread::currentThread() == QCoreApplication::instance()->thread())
            ++mainThreadLookups;
        ++polls;
        // The hook comes before the answer is returned, so what it does to `location` already
        // counts in this poll.
        if (onPoll)
            onPoll(polls);
        return location;
    }

    // Goes through lookup() as well, so one full lookup raises both counters: the title-scoped
    // test ends with 3 and 3, the first test with 480 polls and no full lookup.
    static QCoro::Task<VoiceConversationLocation> fullLookup(VoiceEditFollowerTest* test)
    {
        ++test->fullLookups;
        co_return test->lookup();
    }

    // The field's text at poll n is script[n - 1], the last one from then on.
    void scriptField(QStringList script)
    {
        // The script is captured by copy because the hook is still called long after this function
        // has returned.
        onPoll = [this, script](int poll) {
            // With three entries, poll 1 takes index 0, poll 3 index 2, and poll 10 still index 2.
            // The script needs at least one entry, as an empty one would give index -1.
            service.set(input, AccessibilityAttribute::value, script.at(std::min<qsizetype>(poll, script.size()) - 1));
        };
    }

    void start(const QString& text, const VoiceChatTarget& followed)
    {
        follower.start(text, followed, [this](QString edited) {
            edits.append(edited);
            return handled();
        });
    }

    // Two minutes of following pass on the simulated clock, so twenty seconds are enough here. It
    // is also true when the follower gave up at once, which is why the tests check polls and log
    // lines besides.
    bool ends() { return waitUntil([this] { return !follower.isFollowing(); }, std::chrono::seconds(20)); }

    CapturedLog log;
    SimulatedAccessibilityService service;
    SimulatedRunningApplications applications;
    SimulatedClock clock;
    AccessibleElement applicationElement;
    AccessibleElement input;
    VoiceChatTarget target = conversationTarget(QStringLiteral("digest-1"));
    VoiceConversationLocation location;
    std::function<void(int)> onPoll;
    int polls = 0;
    int fullLookups = 0;
    QStringList edits;
    // The immediate lookup runs on the main thread, or with the poll's reads off it.
    bool detachedLookup = false;
    int mainThreadLookups = 0;
    // Declared last, so it is built after the members its callbacks use and destroyed before them.
    VoiceEditFollower follower {service, applications, clock,
        {[this] { return lookup(); }, [this] { return fullLookup(this); },
            [this]() -> std::function<VoiceConversationLocation()> {
                // An empty function tells the follower there is no lookup to run off the main
                // thread, and it falls back to the immediate one on it.
                if (!detachedLookup)
                    return {};
                return [this] { return lookup(); };
            }},
        log.logger()};
};

} // namespace

TEST_F(VoiceEditFollowerTest, AnUntouchedTextIsBoundOnceAndFollowedForTwoMinutes)
{
    // The field holds more than the followed text: the "Hi: " in front belongs to the user and
    // must not count as an edit.
    scriptField({QStringLiteral("Hi: hello world")});
    start(QStringLiteral("hello world"), target);
    ASSERT_TRUE(ends());
    EXPECT_TRUE(edits.isEmpty());
    EXPECT_EQ(log.linesWith(QStringLiteral("edit_tracking")),
        QStringList {QStringLiteral("voiceSentContext edit_tracking_bound scope=conversation")});
    // 0.25 s apart for 120 s, the immediate lookup only.
    EXPECT_EQ(polls, 480);
    EXPECT_EQ(fullLookups, 0);
    EXPECT_EQ(clock.totalSlept(), std::chrono::seconds(120));
}

TEST_F(VoiceEditFollowerTest, EachDistinctEditIsReportedOnceUntilTheFieldIsEmptied)
{
    // Polls 1 and 2 show the text as sent, poll 3 brings the first edit, poll 4 repeats it and is
    // not reported, poll 5 brings the second, and the empty field at poll 6 ends the following.
    // The reported edits come without the "Hi: ".
    scriptField({QStringLiteral("Hi: hello world"), QStringLiteral("Hi: hello world"), QStringLiteral("Hi: hello there"),
        QStringLiteral("Hi: hello there"), QStringLiteral("Hi: hello there!"), QString()});
    start(QStringLiteral("hello world"), target);
    ASSERT_TRUE(ends());
    EXPECT_EQ(edits, (QStringList {QStringLiteral("hello there"), QStringLiteral("hello there!")}));
    // An emptied field is logged as a stop, unlike the end of the two minutes or a change of
    // conversation, which leave the bound line alone.
    EXPECT_EQ(log.linesWith(QStringLiteral("edit_tracking")),
        (QStringList {QStringLiteral("voiceSentContext edit_tracking_bound scope=conversation"),
            QStringLiteral("voiceSentContext edit_tracking_stopped reason=input_cleared_or_unrelated original_retained=true")}));
    EXPECT_EQ(polls, 6);
}

TEST_F(VoiceEditFollowerTest, ATextNotYetInTheFieldIsAwaitedForTwoSeconds)
{
    const struct {
        int appearsAtPoll;
        int polls;
        bool bound;
    } cases[] = {
        {7, 9, true},   // found at 1.75 s, sent (emptied) two polls later
        {8, 10, true},  // found at 2 s, in the poll that would have given up
        {99, 8, false}, // still missing at 2 s: given up
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.appearsAtPoll);
        // The script is indexed by the poll count, so each row has to start again from zero.
        polls = 0;
        // Row 7 gets six other texts, the awaited one at polls 7 and 8 and the empty field at poll
        // 9. Row 99 would show it at poll 99, but the follower stops at poll 8.
        QStringList script(row.appearsAtPoll - 1, QStringLiteral("typing…"));
        script << QStringLiteral("see you") << QStringLiteral("see you") << QString();
        scriptField(script);
        const qsizetype linesBefore = log.lines().size();
        start(QStringLiteral("see you"), target);
        ASSERT_TRUE(ends());
        EXPECT_EQ(polls, row.polls);
        const QStringList lines = log.lines().mid(linesBefore);
        EXPECT_EQ(lines.filter(QStringLiteral("edit_tracking_bound")).size(), row.bound ? 1 : 0);
        // Giving up on a missing text and seeing a found one emptied share the same reason word,
        // so the bound line above is what tells the rows apart.
        EXPECT_EQ(lines.filter(QStringLiteral("input_cleared_or_unrelated")).size(), 1);
    }
}

TEST_F(VoiceEditFollowerTest, LeavingTheConversationOrTheFieldEndsFollowingSilently)
{
    const AccessibleElement otherField = service.addElement(applicationElement, {{AccessibilityAttribute::role, QStringLiteral("AXTextField")}});
    const struct {
        const char* name;
        std::function<void()> change;
    } cases[] = {
        {"another conversation", [&] { location.target = conversationTarget(QStringLiteral("digest-2")); }},
        {"no conversation", [&] { location = {}; }},
        {"secure input", [&] { service.setSecureEventInput(true); }},
        {"focus moved", [&] { service.set(applicationElement, AccessibilityAttribute::focusedUIElement, otherField); }},
        {"input gone", [&] { service.set(applicationElement, AccessibilityAttribute::focusedUIElement, std::monostate()); }},
    };
    for (const bool detached : {false, true})
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        SCOPED_TRACE(detached ? "lookup with the poll's reads" : "lookup on the main thread");
        // The previous row has changed the location or the focus, and this puts them back. Secure
        // input is not part of it and is switched off separately.
        SetUp();
        service.setSecureEventInput(false);
        detachedLookup = detached;
        mainThreadLookups = 0;
        polls = 0;
        edits.clear();
        const qsizetype linesBefore = log.lines().size();
        // Poll 3 changes the text and the place together. The edit "ok than" must not be reported,
        // so the follower has to notice the new place before it hands out the text.
        onPoll = [&](int poll) {
            service.set(input, AccessibilityAttribute::value, poll < 3 ? QStringLiteral("ok then") : QStringLiteral("ok than"));
            if (poll == 3)
                row.change();
        };
        start(QStringLiteral("ok then"), target);
        ASSERT_TRUE(ends());
        EXPECT_EQ(polls, 3);
        // The same three lookups in both modes, but none on the main thread once the follower is
        // given the detached one.
        EXPECT_EQ(mainThreadLookups, detached ? 0 : 3);
        EXPECT_TRUE(edits.isEmpty());
        EXPECT_EQ(log.lines().mid(linesBefore).filter(QStringLiteral("edit_tracking")),
            QStringList {QStringLiteral("voiceSentContext edit_tracking_bound scope=conversation")});
    }
}

TEST_F(VoiceEditFollowerTest, AComposingOrUnreadableFieldIsLoggedOnceAndPolledAgain)
{
    // Two polls of composing, two of a value that is no text, then the sent text at poll 5 and its
    // edit from poll 6 on. The two causes share one log line, and neither ends the following.
    onPoll = [&](int poll) {
        if (poll <= 2) {
            service.set(input, AccessibilityAttribute::value, QStringLiteral("nihao"));
            service.set(input, AccessibilityAttribute::markedTextRange, AccessibleTextRange {0, 5});
        } else if (poll <= 4) {
            // An empty marked range means no composition is going on, so that the number below is
            // the sole reason the field can't be used.
            service.set(input, AccessibilityAttribute::markedTextRange, AccessibleTextRange {0, 0});
            service.set(input, AccessibilityAttribute::value, 3.0);
        } else if (poll == 5) {
            service.set(input, AccessibilityAttribute::value, QStringLiteral("你好"));
        } else {
            service.set(input, AccessibilityAttribute::value, QStringLiteral("你好呀"));
        }
    };
    start(QStringLiteral("你好"), target);
    ASSERT_TRUE(waitUntil([&] { return !edits.isEmpty(); }));
    // The field still holds the edited text and the two minutes are not over, so the following has
    // to be ended by hand. It must read as ended at once, without another wait.
    follower.cancel();
    EXPECT_FALSE(follower.isFollowing());
    EXPECT_EQ(edits, QStringList {QStringLiteral("你好呀")});
    EXPECT_EQ(log.linesWith(QStringLiteral("edit_tracking")),
        (QStringList {QStringLiteral("voiceSentContext edit_tracking_unavailable reason=input_unreadable_or_composing original_retained=true"),
            QStringLiteral("voiceSentContext edit_tracking_bound scope=conversation")}));
}

TEST_F(VoiceEditFollowerTest, ATitleScopedTargetIsPolledEverySecondWithTheFullLookup)
{
    const auto titled = conversationTarget(QStringLiteral("digest-1")).identifiedByTitle(QStringLiteral("设计评审"), QStringLiteral("ocr_header"));
    ASSERT_TRUE(titled);
    // The lookup has to answer with the titled target too; with the plain one the follower would
    // see another conversation and stop.
    location.target = titled;
    scriptField({QStringLiteral("好的"), QStringLiteral("好的"), QString()});
    start(QStringLiteral("好的"), *titled);
    ASSERT_TRUE(ends());
    // Three polls one second apart, each through the full lookup; the emptied field at the third
    // ends it after 3 s of simulated time, where four polls a second would have needed 0.75 s.
    EXPECT_EQ(fullLookups, 3);
    EXPECT_EQ(polls, 3);
    EXPECT_EQ(clock.totalSlept(), std::chrono::seconds(3));
}

TEST_F(VoiceEditFollowerTest, FollowingNeedsTrustNoSecureInputAndAFocusedTextInput)
{
    const struct {
        const char* name;
        std::function<void()> prepare;
        QString reason;
    } cases[] = {
        {"untrusted", [&] { service.setTrusted(false); }, QStringLiteral("accessibility_or_secure_input")},
        {"secure input", [&] { service.setSecureEventInput(true); }, QStringLiteral("accessibility_or_secure_input")},
        {"nothing in front", [&] { applications.setFrontmost(std::nullopt); }, QStringLiteral("focused_input_unavailable")},
        {"a password field", [&] { service.set(input, AccessibilityAttribute::subrole, QStringLiteral("AXSecureTextField")); },
            QStringLiteral("focused_input_unavailable")},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        SetUp();
        // Trust and secure input live in the service and outlast SetUp(), so without these two
        // lines the first rows would decide the outcome of the later ones.
        service.setTrusted(true);
        service.setSecureEventInput(false);
        row.prepare();
        polls = 0;
        const qsizetype linesBefore = log.lines().size();
        start(QStringLiteral("hello"), target);
        ASSERT_TRUE(ends());
        // These conditions are checked before the first lookup, so a refused start never polls.
        EXPECT_EQ(polls, 0);
        EXPECT_EQ(log.lines().mid(linesBefore).filter(QStringLiteral("edit_tracking")),
            QStringList {QStringLiteral("voiceSentContext edit_tracking_unavailable reason=") + row.reason
                + QStringLiteral(" original_retained=true")});
    }
    // `input` is the last row's field here, the password field: its text must not have been read
    // even once on the way to the refusal.
    EXPECT_FALSE(service.reads().contains(input.objectPath + QStringLiteral(" AXValue")));
}

TEST_F(VoiceEditFollowerTest, ASecondFollowerEndsTheFirst)
{
    QStringList firstEdits;
    // Started directly rather than through start(), so that what the first handler receives is
    // kept apart from `edits`.
    follower.start(QStringLiteral("first"), target, [&firstEdits](QString edited) {
        firstEdits.append(edited);
        return handled();
    });
    EXPECT_TRUE(follower.isFollowing());
    // The field contains both texts, so the first follower could have bound to it as well. The
    // single bound line and the empty firstEdits show that it did not go on.
    scriptField({QStringLiteral("first second"), QStringLiteral("first second!"), QString()});
    start(QStringLiteral("second"), target);
    ASSERT_TRUE(ends());
    EXPECT_TRUE(firstEdits.isEmpty());
    EXPECT_EQ(edits, QStringList {QStringLiteral("second!")});
    EXPECT_EQ(log.linesWith(QStringLiteral("edit_tracking_bound")).size(), 1);

    // Following has already ended, so both calls run with nothing left to cancel.
    follower.cancel();
    follower.cancel();
    EXPECT_FALSE(follower.isFollowing());
}

// A desktop that announces focus moves and text changes: while the focus stays, a poll
// reads the field alone (no lookup, no focus); once the field has announced a change, it
// is read only after its next one; an announced focus move is looked up at once.
TEST_F(VoiceEditFollowerTest, WhileTheFocusStaysAPollReadsTheFieldAloneAndOnlyAfterItsChanges)
{
    for (const bool focusMoves : {false, true}) {
        SCOPED_TRACE(focusMoves ? "the focus moves at the third reading" : "the focus stays");
        SetUp();
        service.setAnnounces(true);
        polls = 0;
        edits.clear();
        const AccessibleElement otherField = service.addElement(applicationElement, {{AccessibilityAttribute::role, QStringLiteral("AXTextField")}});
        // The field at its n-th read, as a user types; its first change is announced before
        // the second read.
        std::atomic<int> valueReads = 0;
        service.setOnRead([&](const QString& attribute) {
            if (attribute != AccessibilityAttribute::value)
                return;
            // Read 1 finds the sent text, read 2 the edit, and read 3 happens either because the
            // focus is about to move or at the end with nothing new. Reads of other attributes are
            // not counted.
            const int read = ++valueReads;
            if (read == 1) {
                service.set(input, AccessibilityAttribute::value, QStringLiteral("Hi: hello world"));
            } else if (read == 2) {
                service.set(input, AccessibilityAttribute::value, QStringLiteral("Hi: hello there"));
            } else if (read == 3 && focusMoves) {
                service.set(applicationElement, AccessibilityAttribute::focusedUIElement, otherField);
                service.setSystemFocus(otherField);
            }
        });
        const auto sleptBefore = clock.totalSlept();
        start(QStringLiteral("hello world"), target);
        ASSERT_TRUE(ends());
        // The hook refers to locals of this pass and has to go before they do.
        service.setOnRead({});
        EXPECT_EQ(edits, QStringList {QStringLiteral("hello there")});
        // The first poll's lookup, and the one after the move.
        EXPECT_EQ(polls, focusMoves ? 2 : 1);
        EXPECT_EQ(valueReads.load(), 3);
        // The clock runs on across both passes, so the difference is compared rather than the
        // total.
        EXPECT_EQ(clock.totalSlept() - sleptBefore, focusMoves ? std::chrono::seconds(1) : std::chrono::seconds(120));
        // The follower must give up its subscription to the field's changes when it ends,
        // whichever way it ends.
        EXPECT_EQ(service.textFollowers(input), 0);
    }
}
