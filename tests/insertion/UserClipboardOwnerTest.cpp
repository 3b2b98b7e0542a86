#include "insertion/UserClipboardOwner.h"
#include "platform/wayland/PortalClipboardPasteboard.h"

#include "InserterDesktop.h"
#include "support/WaitUntil.h"

#include <QCoro/QCoroTask>
#include <QCoreApplication>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using State = UserClipboardOwner::State;
using Outcome = UserClipboardOwner::Outcome;
using Took = UserClipboardOwner::Took;

namespace {

PasteboardItem text(const char* value)
{
    PasteboardItem item;
    item.setData(Pasteboard::textType, value);
    return item;
}

// The clipboard's keyboard on a desktop that lends it only on request: a take waits until
// the test answers it.
struct GatedFocus final : ClipboardFocus {
    bool grants = true;
    bool waits = false;
    int pending = 0;
    int holds = 0;
    QCoro::Task<bool> take() override
    {
        ++holds;
        ++pending;
        while (waits)
            co_await QCoro::sleepFor(2ms);
        --pending;
        co_return grants;
    }
    void giveBack() override { --holds; }
};

// One owner over a simulated clipboard that holds the user's rich content, on a clock that
// runs the owner's polls at once.
struct Owner {
    SimulatedPasteboard pasteboard;
    SimulatedClock clock;
    GatedFocus focus;
    std::unique_ptr<UserClipboardOwner> owner;

    explicit Owner(bool needsKeyboard = false)
    {
        pasteboard.writeItem(InserterDesktop::richClipboard());
        UserClipboardOwner::Services services;
        services.pasteboard = &pasteboard;
        services.clipboardFocus = needsKeyboard ? &focus : nullptr;
        services.clock = &clock;
        services.sleep = [this](std::chrono::milliseconds duration) { return clock.sleep(duration); };
        owner = std::make_unique<UserClipboardOwner>(services);
    }

    // A delivery's take and write of "ours", awaited.
    UserClipboardOwner::Taken deliver(bool wanted = true)
    {
        std::function<std::optional<bool>()> write = [this, wanted]() -> std::optional<bool> {
            if (!wanted)
                return std::nullopt;
            return pasteboard.writeItem(Pasteboard::transientTextItem(QStringLiteral("ours")));
        };
        return QCoro::waitFor(owner->takeAndWrite(1s, write));
    }
    void end(Outcome outcome) { QCoro::waitFor(owner->end(outcome)); }
    // A delivery whose keys went out and whose field never showed the text.
    void pasteUnverified()
    {
        deliver();
        owner->keystrokeGoingOut();
        end(Outcome::pastedUnverified);
    }
    // The restore after the target's read has had its polls.
    bool settles() { return waitUntil([&] { return owner->state() != State::awaitingTargetRead && owner->state() != State::restoring; }, 10s); }
    QByteArray clipboardText() const { return pasteboard.items().value(0).data(Pasteboard::textType).value_or(QByteArray()); }
    bool isUsers() const { return pasteboard.items() == QList<PasteboardItem> {InserterDesktop::richClipboard()}; }
};

} // namespace

// Every way through the owner's table: where it ends, what the clipboard holds then, and
// that the user's clipboard is in memory only while it is to be given back.
TEST(UserClipboardOwner, EveryTransitionEndsInItsStateWithTheClipboardItPromises)
{
    const struct {
        const char* name;
        std::function<void(Owner&)> steps;
        State state;
        // The text on the clipboard at the end: the user's ("earlier", all formats) or ours.
        const char* clipboard;
        bool heldInMemory;
    } cases[] = {
        {"delivered: the user's comes back at once",
            [](Owner& o) {
                ASSERT_EQ(o.deliver().took, Took::written);
                EXPECT_EQ(o.owner->state(), State::oursHoldingUsers);
                EXPECT_TRUE(o.owner->holdsUsersInMemory());
                o.end(Outcome::delivered);
            },
            State::restored, "earlier", false},
        {"unverified: back once the target has read ours",
            [](Owner& o) {
                o.deliver();
                o.owner->keystrokeGoingOut();
                EXPECT_EQ(o.owner->fateNow(Outcome::pastedUnverified), UserClipboardOwner::Fate::restoreAfterTargetRead);
                o.end(Outcome::pastedUnverified);
                EXPECT_EQ(o.owner->state(), State::awaitingTargetRead);
                EXPECT_EQ(o.clipboardText(), "ours");
                o.pasteboard.readByTheFrontApplication();
                ASSERT_TRUE(o.settles());
            },
            State::restored, "earlier", false},
        {"unverified and never read: back after the polls",
            [](Owner& o) {
                o.pasteUnverified();
                ASSERT_TRUE(o.settles());
            },
            State::restored, "earlier", false},
        {"to paste by hand: kept, and given back after the next delivery",
            [](Owner& o) {
                o.deliver();
                o.end(Outcome::toPasteByHand);
                EXPECT_EQ(o.owner->state(), State::keptForNextDelivery);
                EXPECT_EQ(o.clipboardText(), "ours");
                ASSERT_EQ(o.deliver().took, Took::written);
                EXPECT_EQ(o.owner->state(), State::oursHoldingUsers);
                o.end(Outcome::delivered);
            },
            State::restored, "earlier", false},
        {"the text missed in the read: ours stays, nothing to give back",
            [](Owner& o) {
                o.pasteboard.setMissesText(true);
                ASSERT_EQ(o.deliver().took, Took::written);
                EXPECT_EQ(o.owner->state(), State::oursCoveringUnread);
                EXPECT_TRUE(o.owner->coversUnreadUsers());
                EXPECT_EQ(o.owner->fateNow(Outcome::pastedUnverified), UserClipboardOwner::Fate::leaveOurs);
                o.end(Outcome::delivered);
            },
            State::oursAlone, "ours", false},
        {"a delivery over our own text covers nothing of the user's",
            [](Owner& o) {
                o.pasteboard.setMissesText(true);
                o.deliver();
                o.end(Outcome::delivered);
                ASSERT_EQ(o.deliver().took, Took::written);
                EXPECT_EQ(o.owner->state(), State::oursOverOurs);
                EXPECT_FALSE(o.owner->coversUnreadUsers());
                o.end(Outcome::pastedUnverified);
            },
            State::oursAlone, "ours", false},
        {"a slow owner that never hands over: ours covers it, nothing to give back",
            [](Owner& o) {
                o.pasteboard.setSlowOwner(true);
                ASSERT_EQ(o.deliver().took, Took::written);
                EXPECT_TRUE(o.owner->coversUnreadUsers());
                EXPECT_EQ(o.owner->fateNow(Outcome::pastedUnverified), UserClipboardOwner::Fate::leaveOurs);
                o.pasteboard.finishLateReads(false);
                o.end(Outcome::delivered);
            },
            State::oursAlone, "ours", false},
        {"a write that fails gives the user's back at once",
            [](Owner& o) {
                o.pasteboard.setRefusesWrites(true);
                EXPECT_EQ(o.deliver().took, Took::writeFailed);
                o.pasteboard.setRefusesWrites(false);
                // The simulated clipboard drops a refused write's content: written back.
                EXPECT_EQ(o.pasteboard.restores(), 1);
            },
            State::users, "", false},
        {"another writer while the restore waits: theirs stays",
            [](Owner& o) {
                o.pasteUnverified();
                o.pasteboard.writeItem(text("theirs"));
                ASSERT_TRUE(o.settles());
            },
            State::leftToAnotherWriter, "theirs", false},
        {"another writer before the end",
            [](Owner& o) {
                o.deliver();
                o.pasteboard.writeItem(text("theirs"));
                EXPECT_EQ(o.owner->fateNow(Outcome::pastedUnverified), UserClipboardOwner::Fate::leaveTheirs);
                o.end(Outcome::delivered);
            },
            State::leftToAnotherWriter, "theirs", false},
        {"a text to paste by hand over a held clipboard keeps it for the next delivery",
            [](Owner& o) {
                o.deliver();
                o.end(Outcome::toPasteByHand);
                o.owner->writeAlone([&] { return o.pasteboard.writeItem(text("by hand")); });
            },
            State::keptForNextDelivery, "by hand", true},
        {"a text to paste by hand with nothing held",
            [](Owner& o) { o.owner->writeAlone([&] { return o.pasteboard.writeItem(text("by hand")); }); },
            State::oursAlone, "by hand", false},
        {"a quit while the restore waits gives the user's back at once",
            [](Owner& o) {
                o.pasteUnverified();
                QCoro::waitFor(o.owner->giveBackAtQuit());
                EXPECT_EQ(o.deliver().took, Took::gone);
            },
            State::quit, "earlier", false},
        {"a quit while kept for the next delivery",
            [](Owner& o) {
                o.deliver();
                o.end(Outcome::toPasteByHand);
                QCoro::waitFor(o.owner->giveBackAtQuit());
            },
            State::quit, "earlier", false},
        {"a quit with nothing held leaves the clipboard",
            [](Owner& o) {
                o.pasteboard.setMissesText(true);
                o.deliver();
                o.end(Outcome::delivered);
                QCoro::waitFor(o.owner->giveBackAtQuit());
            },
            State::quit, "ours", false},
        {"a read ahead, then the delivery that takes it",
            [](Owner& o) {
                o.owner->prepare();
                EXPECT_TRUE(o.owner->holdsReadAhead());
                ASSERT_TRUE(waitUntil([&] { return o.owner->state() == State::users; }));
                ASSERT_EQ(o.deliver().took, Took::written);
                EXPECT_FALSE(o.owner->holdsReadAhead());
                o.end(Outcome::delivered);
            },
            State::restored, "earlier", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Owner o;
        ASSERT_NO_FATAL_FAILURE(c.steps(o));
        EXPECT_EQ(toString(o.owner->state()), toString(c.state));
        EXPECT_EQ(o.clipboardText(), QByteArray(c.clipboard));
        if (QByteArray(c.clipboard) == "earlier") {
            EXPECT_TRUE(o.isUsers()) << "not every format came back";
        }
        EXPECT_EQ(o.owner->holdsUsersInMemory(), c.heldInMemory);
    }
}

// Where the clipboard needs the keyboard: a delivery that ends while it waits for the
// keyboard leaves the earlier delivery's restore running, whenever that restore comes.
TEST(UserClipboardOwner, ADeliveryCancelledWhileWaitingForTheKeyboardLeavesThePendingRestore)
{
    const struct {
        const char* name;
        // The pending restore gets the keyboard before the second take does.
        bool restoreFirst;
    } cases[] = {{"the take is answered first", false}, {"the restore is answered first", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Owner o(true);
        ASSERT_EQ(o.deliver().took, Took::written);
        o.owner->keystrokeGoingOut();
        o.end(Outcome::pastedUnverified);
        ASSERT_EQ(o.owner->state(), State::awaitingTargetRead);

        // The next dictation's take waits for the keyboard; its delivery is cancelled meanwhile.
        o.focus.waits = true;
        bool wanted = true;
        std::function<std::optional<bool>()> write = [&]() -> std::optional<bool> {
            if (!wanted)
                return std::nullopt;
            return o.pasteboard.writeItem(Pasteboard::transientTextItem(QStringLiteral("second")));
        };
        auto taking = o.owner->takeAndWrite(1s, write);
        if (c.restoreFirst) {
            o.pasteboard.readByTheFrontApplication();
            ASSERT_TRUE(waitUntil([&] { return o.focus.pending == 2; }));
        }
        wanted = false;
        o.focus.waits = false;
        EXPECT_EQ(QCoro::waitFor(std::move(taking)).took, Took::gone);
        ASSERT_TRUE(o.settles());
        // Restored, or read again by the take that came after the restore.
        EXPECT_TRUE(o.owner->state() == State::restored || o.owner->state() == State::users) << toString(o.owner->state()).toStdString();
        EXPECT_TRUE(o.isUsers());
        EXPECT_FALSE(o.owner->holdsUsersInMemory());
        EXPECT_EQ(o.focus.holds, 0);
    }
}

// The keyboard that never comes for the write-back leaves our text and says so in its
// state; nothing of the user's stays in memory.
TEST(UserClipboardOwner, ARestoreWithoutTheKeyboardLeavesOurTextAlone)
{
    Owner o(true);
    ASSERT_EQ(o.deliver().took, Took::written);
    o.focus.grants = false;
    o.end(Outcome::delivered);
    EXPECT_EQ(toString(o.owner->state()), toString(State::oursAlone));
    EXPECT_EQ(o.clipboardText(), "ours");
    EXPECT_FALSE(o.owner->holdsUsersInMemory());
    EXPECT_EQ(o.focus.holds, 0);
}

// An owner that does not hand its clipboard over (a pipe it never ends, a read still asking
// it) costs a delivery no more than the owner's wait on the clock, whichever read it waits
// for: then our text covers it and nothing of it is held. One that answers within the wait
// is held whole; a read ahead that already found the owner silent costs no wait at all.
TEST(UserClipboardOwner, AnOwnerThatDoesNotHandItsClipboardOverCostsAtMostTheWait)
{
    const struct {
        const char* name;
        std::function<void(Owner&)> arrange;
        // Called at each of the owner's polls while the delivery waits.
        std::function<void(Owner&)> atPoll;
        State state;
        // The delivery's wait on the clock: none, or up to the owner's wait.
        bool waits;
    } cases[] = {
        {"a late read that ends within the wait is held whole", [](Owner& o) { o.pasteboard.setSlowOwner(true); },
            [](Owner& o) { o.pasteboard.finishLateReads(); }, State::oursHoldingUsers, true},
        {"a late read still running at the end of the wait", [](Owner& o) { o.pasteboard.setSlowOwner(true); }, {},
            State::oursCoveringUnread, true},
        {"a snapshot that has not come back by the end of the wait", [](Owner& o) { o.pasteboard.setStallsSnapshots(true); }, {},
            State::oursCoveringUnread, true},
        {"a read ahead still waiting on the owner",
            [](Owner& o) {
                o.pasteboard.setStallsSnapshots(true);
                o.owner->prepare();
                ASSERT_EQ(o.pasteboard.stalledSnapshots(), 1);
            },
            {}, State::oursCoveringUnread, true},
        {"a read ahead that found the owner silent",
            [](Owner& o) {
                o.pasteboard.setSlowOwner(true);
                o.owner->prepare();
                o.pasteboard.finishLateReads(false);
                ASSERT_TRUE(waitUntil([&] { return o.owner->state() == State::users; }));
            },
            {}, State::oursCoveringUnread, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Owner o;
        UserClipboardOwner::Services services;
        services.pasteboard = &o.pasteboard;
        services.clock = &o.clock;
        services.sleep = [&o, atPoll = c.atPoll](std::chrono::milliseconds duration) {
            if (atPoll)
                atPoll(o);
            return o.clock.sleep(duration);
        };
        o.owner = std::make_unique<UserClipboardOwner>(services);
        ASSERT_NO_FATAL_FAILURE(c.arrange(o));
        const int lateReads = o.pasteboard.pendingLateReads();
        const double startedAt = o.clock.uptime();
        std::function<std::optional<bool>()> write = [&]() -> std::optional<bool> {
            return o.pasteboard.writeItem(Pasteboard::transientTextItem(QStringLiteral("ours")));
        };
        // The delivery has far more time left than the owner's wait.
        ASSERT_EQ(QCoro::waitFor(o.owner->takeAndWrite(10s, write)).took, Took::written);
        const auto waited = std::chrono::milliseconds(std::llround((o.clock.uptime() - startedAt) * 1000));
        EXPECT_EQ(toString(o.owner->state()), toString(c.state));
        EXPECT_EQ(o.clipboardText(), "ours");
        EXPECT_EQ(o.owner->holdsUsersInMemory(), c.state == State::oursHoldingUsers);
        // A read ahead still running polls the same clock meanwhile. Well below a
        // pasteboard's own read limit, which an owner that never ends its pipe runs to.
        EXPECT_LE(waited, UserClipboardOwner::usersWait + UserClipboardOwner::poll);
        EXPECT_LT(waited, PortalClipboardPasteboard::Options {}.readDeadline);
        if (c.waits) {
            EXPECT_GT(waited, 0ms);
        } else {
            EXPECT_EQ(waited, 0ms);
            EXPECT_EQ(o.pasteboard.pendingLateReads(), lateReads) << "the owner was asked again";
        }
        // What the owner hands over after the wait changes nothing.
        o.pasteboard.setStallsSnapshots(false);
        o.pasteboard.answerStalledSnapshots();
        o.pasteboard.finishLateReads();
        QCoreApplication::processEvents();
        EXPECT_EQ(toString(o.owner->state()), toString(c.state));
        o.end(Outcome::delivered);
        EXPECT_EQ(o.clipboardText(), c.state == State::oursHoldingUsers ? "earlier" : "ours");
    }
}
