#include "InserterDesktop.h"

#include "insertion/CorrectionObservation.h"
#include "platform/ClipboardFocus.h"
#include "platform/simulated/SimulatedClock.h"
#include "platform/wayland/PortalClipboardPasteboard.h"
#include "support/AwaitTask.h"
#include "support/ManualMainTimers.h"
#include "support/QtPrinters.h"
#include "support/WaitUntil.h"

#include <gtest/gtest.h>

#include <QCoro/QCoroTimer>
#include <QThread>
#include <QTimer>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QWidget>

#include <atomic>

using namespace InserterDesktop;
using Kind = TargetInsertionResult::Kind;

TEST(TargetAppInserter, AVerifiedPasteConfirmsAndRestoresEveryFormat)
{
    Desktop desktop;
    QList<int> keysAtSleep;
    desktop.onSleep = [&](std::chrono::milliseconds) { keysAtSleep.append(int(desktop.keys.posted().size())); };
    EXPECT_EQ(desktop.insert(QStringLiteral("  好😀 \n")).kind, Kind::scheduled);
    ASSERT_TRUE(waitUntil([&] { return desktop.finished(); }));
    ASSERT_EQ(desktop.completions.size(), 2);
    EXPECT_EQ(desktop.completions.at(0), TargetInsertionResult::dispatchedTo(QStringLiteral("Editor")));
    EXPECT_EQ(desktop.completions.at(1), TargetInsertionResult::confirmedIn(QStringLiteral("Editor")));
    EXPECT_EQ(desktop.fieldValue(), QStringLiteral("ab好😀"));
    EXPECT_EQ(desktop.keys.posted(), QStringList {QStringLiteral("ctrl+v")});
    EXPECT_EQ(desktop.pasteboard.items(), QList<PasteboardItem> {richClipboard()});
    // The target is read as soon as the clipboard is ready; the gate waits for the rest of
    // the dispatch delay since the call, then the keystroke and, after its delay, the check.
    ASSERT_EQ(desktop.sleeps.size(), 2);
    EXPECT_GT(desktop.sleeps[0], std::chrono::milliseconds(0));
    EXPECT_LE(desktop.sleeps[0], TargetAppInserter::dispatchDelay);
    EXPECT_EQ(desktop.sleeps[1], TargetAppInserter::verificationDelay);
    EXPECT_EQ(keysAtSleep, (QList<int> {0, 1}));
    EXPECT_EQ(desktop.inserter->target().targetFocusedElement(), desktop.field);
    EXPECT_EQ(desktop.inserter->target().targetAnchorRect(), QRectF(10, 20, 300, 40));
}

TEST(TargetAppInserter, RefusalsKeepTheTextSayWhyAndGiveTheClipboardBackUnlessItIsToBePastedByHand)
{
    const struct {
        const char* name;
        std::function<void(Desktop&)> arrange;
        TargetInsertionResult result;
        bool keystroke;
        // What the clipboard holds at the end: the user's again, the text to paste by
        // hand, or what another writer put there.
        const char* clipboard;
    } cases[] = {
        {"clipboard rewritten while the keyboard comes back from our window",
            [](Desktop& d) {
                d.applications.setFrontmost(d.applications.currentProcessIdentifier());
                d.onSleep = [&d](std::chrono::milliseconds) {
                    if (d.sleeps.size() == 1) {
                        d.pasteboard.writeItem(Pasteboard::textItem(QStringLiteral("manager")));
                        d.applications.setFrontmost(d.editor);
                    }
                };
            },
            TargetInsertionResult::retained(InsertionReason::clipboardChanged), false, "other"},
        {"password field",
            [](Desktop& d) { d.accessibility.set(d.field, AX::subrole, QStringLiteral("AXSecureTextField")); },
            TargetInsertionResult::blocked(InsertionReason::protectedInput), false, "user"},
        {"input method composing",
            [](Desktop& d) { d.accessibility.set(d.field, AX::markedText, QStringLiteral("ni")); },
            TargetInsertionResult::blocked(InsertionReason::composing), false, "user"},
        {"focus owned by another process",
            [](Desktop& d) {
                const auto other = d.accessibility.addApplication(77);
                d.accessibility.setSystemFocus(d.accessibility.addElement(other, {{AX::role, QStringLiteral("AXTextField")}}));
            },
            TargetInsertionResult::retained(InsertionReason::focusChanged), false, "user"},
        {"not trusted",
            [](Desktop& d) { d.accessibility.setTrusted(false); },
            TargetInsertionResult::make(Kind::missingAccessibility), false, "text"},
        {"nothing in front",
            [](Desktop& d) { d.applications.setFrontmost(std::nullopt); },
            TargetInsertionResult::make(Kind::noTargetApp), false, "text"},
        {"keys cannot be sent",
            [](Desktop& d) { d.keys.setFails(true); },
            TargetInsertionResult::blocked(InsertionReason::cannotPaste), false, "text"},
        {"paste selected text equal to itself",
            [](Desktop& d) {
                d.accessibility.set(d.field, AX::value, QStringLiteral("go"));
                d.accessibility.set(d.field, AX::selectedTextRange, AccessibleTextRange {0, 2});
            },
            TargetInsertionResult::retained(InsertionReason::unverifiedClipboardSoon), true, "user"},
        // The dispatch's last read is the field's size; the final gate reads right after.
        {"the target stops answering before the final gate",
            [](Desktop& d) {
                d.accessibility.setOnRead([&d](const QString& attribute) {
                    if (attribute == AX::size)
                        d.accessibility.setHung(42, true);
                });
            },
            TargetInsertionResult::retained(InsertionReason::gateTimedOut), false, "user"},
        // The field's second read of its state is the final gate's: a field that stops
        // answering there is a time-out, one that answers when asked again is pasted into.
        {"the field stops answering at the final gate",
            [](Desktop& d) {
                auto reads = std::make_shared<int>(0);
                d.accessibility.setOnRead([&d, reads](const QString& attribute) {
                    if (attribute == AX::enabled && ++*reads == 2)
                        d.accessibility.setHung(42, true);
                });
            },
            TargetInsertionResult::retained(InsertionReason::gateTimedOut), false, "user"},
        {"the field answers late once at the final gate",
            [](Desktop& d) {
                auto reads = std::make_shared<int>(0);
                d.accessibility.setOnRead([&d, reads](const QString& attribute) {
                    if (attribute == AX::enabled && ++*reads == 2)
                        d.accessibility.setHung(42, true);
                    else if (attribute == AX::role && *reads == 2)
                        d.accessibility.setHung(42, false);
                });
            },
            TargetInsertionResult::confirmedIn(QStringLiteral("Editor")), true, "user"},
        {"the focus moves before the final gate",
            [](Desktop& d) {
                const AccessibleElement other = d.accessibility.addElement(d.app, {{AX::role, QStringLiteral("AXTextField")}});
                d.accessibility.setOnRead([&d, other](const QString& attribute) {
                    if (attribute == AX::size)
                        d.accessibility.setSystemFocus(other);
                });
            },
            TargetInsertionResult::retained(InsertionReason::gateFailed), false, "user"},
        // The dispatch's reads end before the delay does; what moves in its last moments
        // the gate still sees.
        {"the focus moves in the last of the dispatch delay",
            [](Desktop& d) {
                const AccessibleElement other = d.accessibility.addElement(d.app, {{AX::role, QStringLiteral("AXTextField")}});
                d.onSleep = [&d, other](std::chrono::milliseconds) {
                    if (d.sleeps.size() == 1)
                        d.accessibility.setSystemFocus(other);
                };
            },
            TargetInsertionResult::retained(InsertionReason::gateFailed), false, "user"},
        // After the gate's reads of the target, the front application and the clipboard
        // are asked once more.
        {"another application comes to the front at the very end of the delay",
            [](Desktop& d) {
                d.applications.launch(77, QStringLiteral("org.example.other"), QStringLiteral("Other"), QStringLiteral("Other"));
                d.onSleep = [&d](std::chrono::milliseconds) {
                    if (d.sleeps.size() == 1)
                        d.applications.setFrontmost(77);
                };
            },
            TargetInsertionResult::retained(InsertionReason::gateFailed), false, "user"},
        {"the clipboard is rewritten at the very end of the delay",
            [](Desktop& d) {
                d.onSleep = [&d](std::chrono::milliseconds) {
                    if (d.sleeps.size() == 1)
                        d.pasteboard.writeItem(richClipboard());
                };
            },
            TargetInsertionResult::retained(InsertionReason::gateFailed), false, "other"},
        {"focus not visible: a blind paste is never confirmed",
            [](Desktop& d) { d.accessibility.setSystemFocus(std::nullopt, AccessibilityError::noValue); },
            TargetInsertionResult::retained(InsertionReason::unverifiedClipboardSoon), true, "user"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        // A target that stops answering is read again until the deadline, on this clock.
        SimulatedClock clock;
        Desktop desktop;
        desktop.useClockForReads(&clock);
        row.arrange(desktop);
        EXPECT_EQ(desktop.insert(QStringLiteral("go")).kind, Kind::scheduled);
        ASSERT_TRUE(desktop.finishOn(clock));
        EXPECT_EQ(desktop.completions.last(), row.result);
        EXPECT_EQ(desktop.keys.posted().size(), row.keystroke ? 1 : 0);
        EXPECT_FALSE(desktop.inserter->hasActiveDelivery());
        const QByteArray clipboard(row.clipboard);
        if (clipboard == "user") {
            EXPECT_TRUE(waitUntil([&] { return desktop.pasteboard.items() == QList<PasteboardItem> {richClipboard()}; }));
        } else if (clipboard == "text") {
            EXPECT_EQ(desktop.pasteboard.items().value(0).data(QStringLiteral("text/plain")), QByteArray("go"));
        }
    }
}

// xterm has no key that pastes the clipboard: no keystroke, the text stays there, and the
// message says so.
TEST(TargetAppInserter, ATerminalWithoutAClipboardPasteKeyKeepsTheTextOnTheClipboard)
{
    Desktop desktop;
    desktop.applications.launch(42, QStringLiteral("org.example.xterm"), QStringLiteral("xterm"), QStringLiteral("XTerm"));
    desktop.applications.setFrontmost(42);
    EXPECT_EQ(desktop.insert(QStringLiteral("go")).kind, Kind::scheduled);
    ASSERT_TRUE(waitUntil([&] { return desktop.finished(); }));
    EXPECT_EQ(desktop.completions.last(), TargetInsertionResult::blocked(InsertionReason::noPasteKey));
    EXPECT_TRUE(desktop.keys.posted().isEmpty());
    EXPECT_EQ(desktop.pasteboard.items().value(0).data(QStringLiteral("text/plain")), QByteArray("go"));
}

// Every write of our text is the clipboard owner's to know: a text left to be pasted by
// hand, then one written when the target changed, still leave the user's clipboard to come
// back with the next paste, never our text in its place.
TEST(TargetAppInserter, TheUsersClipboardOutlivesTextsLeftToBePastedByHand)
{
    Desktop desktop;
    desktop.applications.launch(42, QStringLiteral("org.example.xterm"), QStringLiteral("xterm"), QStringLiteral("XTerm"));
    desktop.applications.launch(77, QStringLiteral("org.example.other"));
    desktop.applications.setFrontmost(42);
    desktop.insert(QStringLiteral("one"));
    ASSERT_TRUE(waitUntil([&] { return desktop.finished(); }));
    EXPECT_EQ(desktop.completions.last(), TargetInsertionResult::blocked(InsertionReason::noPasteKey));
    desktop.inserter->target().captureTargetApp();
    desktop.applications.setFrontmost(77);
    EXPECT_EQ(desktop.insert(QStringLiteral("two"), false), TargetInsertionResult::blocked(InsertionReason::targetChanged));
    EXPECT_EQ(desktop.pasteboard.items(), QList<PasteboardItem> {Pasteboard::transientTextItem(QStringLiteral("two"))});
    desktop.applications.launch(42, QStringLiteral("org.example.editor"), QStringLiteral("Editor"), QStringLiteral("Editor"));
    desktop.applications.setFrontmost(42);
    desktop.completions.clear();
    desktop.insert(QStringLiteral("three"));
    ASSERT_TRUE(waitUntil([&] { return desktop.finished(); }));
    EXPECT_EQ(desktop.completions.last(), TargetInsertionResult::confirmedIn(QStringLiteral("Editor")));
    EXPECT_EQ(desktop.fieldValue(), QStringLiteral("abthree"));
    EXPECT_EQ(desktop.pasteboard.items(), QList<PasteboardItem> {richClipboard()});
}

TEST(TargetAppInserter, ASecondInsertRestoresTheFirstSnapshotBeforeTakingItsOwn)
{
    Desktop desktop;
    QList<TargetInsertionResult> first;
    desktop.inserter->insert(QStringLiteral("one"), true, {}, {}, [&](const TargetInsertionResult& result) { first.append(result); });
    EXPECT_EQ(desktop.insert(QStringLiteral("two")).kind, Kind::scheduled);
    ASSERT_EQ(first.size(), 1);
    EXPECT_EQ(first.at(0), TargetInsertionResult::retained(InsertionReason::cancelledBeforePaste));
    ASSERT_TRUE(waitUntil([&] { return desktop.finished(); }));
    EXPECT_EQ(desktop.completions.last().kind, Kind::confirmed);
    EXPECT_EQ(desktop.fieldValue(), QStringLiteral("abtwo"));
    EXPECT_EQ(desktop.pasteboard.items(), QList<PasteboardItem> {richClipboard()});
    EXPECT_EQ(first.size(), 1);
}

// An owner slow to hand its clipboard over costs the paste time, up to the owner's wait:
// nothing covers it while it is read (our text would end the read), and read whole it comes
// back after the paste. One that never hands it over whole, or is still being read when the
// wait ends (a pipe it never closes), does not hold the keys back: our text covers it, and
// the status says the user's clipboard was not restored.
TEST(TargetAppInserter, ASlowClipboardOwnerDelaysThePasteNoLongerThanTheOwnersWait)
{
    const struct {
        const char* name;
        std::function<void(SimulatedPasteboard&)> owner;
        // At the first poll of the wait the read ends (whole or not); otherwise it is still
        // running when the wait ends.
        bool ends;
        bool whole;
    } cases[] = {
        {"read whole late", [](SimulatedPasteboard& p) { p.setSlowOwner(true); }, true, true},
        {"never read whole", [](SimulatedPasteboard& p) { p.setSlowOwner(true); }, true, false},
        {"still being read when the wait ends", [](SimulatedPasteboard& p) { p.setSlowOwner(true); }, false, false},
        {"a snapshot still waiting on the owner when the wait ends", [](SimulatedPasteboard& p) { p.setStallsSnapshots(true); }, false,
            false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Desktop desktop;
        SimulatedClock clock;
        desktop.useClock(&clock);
        c.owner(desktop.pasteboard);
        const int writes = desktop.pasteboard.writes();
        const auto reading = [&] { return desktop.pasteboard.pendingLateReads() + desktop.pasteboard.stalledSnapshots(); };
        bool covered = false;
        desktop.onSleep = [&](std::chrono::milliseconds) {
            if (!c.ends || reading() == 0)
                return;
            covered = covered || desktop.pasteboard.writes() != writes;
            desktop.pasteboard.finishLateReads(c.whole);
        };
        // Whether the owner was still being read when the keys went out, and when that was.
        std::optional<bool> readingAtKeys;
        const double startedAt = clock.uptime();
        std::chrono::milliseconds keysAt {0};
        desktop.keys.setOnPaste([&] {
            readingAtKeys = reading() > 0;
            keysAt = std::chrono::milliseconds(std::llround((clock.uptime() - startedAt) * 1000));
            desktop.pasteIntoField();
        });
        desktop.insert(QStringLiteral("go"));
        ASSERT_TRUE(desktop.finishOn(clock));
        EXPECT_FALSE(covered) << "our text covered the clipboard while it was read";
        ASSERT_TRUE(readingAtKeys.has_value()) << "no keys went out";
        EXPECT_EQ(*readingAtKeys, !c.ends);
        // Well before a pasteboard's own read limit, which an owner that never ends its pipe runs to.
        EXPECT_LT(keysAt, PortalClipboardPasteboard::Options {}.readDeadline);
        EXPECT_EQ(desktop.completions.first(), TargetInsertionResult::dispatchedTo(QStringLiteral("Editor")));
        EXPECT_EQ(desktop.fieldValue(), QStringLiteral("abgo"));
        if (c.whole) {
            EXPECT_EQ(desktop.completions.last(), TargetInsertionResult::confirmedIn(QStringLiteral("Editor")));
            EXPECT_EQ(desktop.pasteboard.items(), QList<PasteboardItem> {richClipboard()});
        } else {
            EXPECT_EQ(desktop.completions.last(),
                (TargetInsertionResult {TargetInsertionResult::Kind::confirmed, QStringLiteral("Editor"), InsertionReason::confirmedClipboardNotRestored}));
            EXPECT_EQ(desktop.pasteboard.items().value(0).data(Pasteboard::textType), QByteArray("go"));
        }
        desktop.pasteboard.setStallsSnapshots(false);
        desktop.pasteboard.answerStalledSnapshots();
        desktop.pasteboard.finishLateReads();
    }
}

// Every wait of a delivery on a stalled desktop runs to its own bound (a slow clipboard
// owner, our window in front, a target answering nothing), and every read and look may cost
// time of its own: the delivery still ends within its deadline, below the voice run's wait
// for it, with the text landed or kept where the user can copy it, and the user's
// clipboard back.
TEST(TargetAppInserter, ADeliveryWhoseEveryWaitRunsOutEndsWithinItsDeadline)
{
    using namespace std::chrono_literals;
    // The owner hands its clipboard over at the last moment it is waited for.
    const auto readEnds = UserClipboardOwner::usersWait - 2 * UserClipboardOwner::poll;
    const auto stallAtPaste = [](Desktop& d) { d.keys.setOnPaste([&d] { d.accessibility.setHung(42, true); }); };
    const struct {
        const char* name;
        bool slowClipboard;
        // Then our window is in front until just before the wait for it ends.
        bool ownWindowAfterwards;
        std::function<void(Desktop&, SimulatedClock&)> arrange;
        int keystrokes;
        // None: confirmed.
        QString reason;
        QString field;
    } cases[] = {
        {"stalls after the keystroke", true, true, [&](Desktop& d, SimulatedClock&) { stallAtPaste(d); }, 1,
            InsertionReason::unverifiedClipboardSoon, QStringLiteral("ab")},
        // The field's size is the last read before the gate.
        {"stalls before the gate", true, true,
            [&](Desktop& d, SimulatedClock&) {
                stallAtPaste(d);
                d.accessibility.setOnRead([&d](const QString& attribute) {
                    if (attribute == AX::size)
                        d.accessibility.setHung(42, true);
                });
            },
            0, InsertionReason::gateTimedOut, QStringLiteral("ab")},
        // The owner's wait leaves the slow reads and looks their time: the paste is confirmed.
        {"every read of the target takes its time", true, false, [](Desktop& d, SimulatedClock& c) { d.useClockForReads(&c, 45ms); }, 1,
            QString(), QStringLiteral("abgo")},
        {"every look at the front takes its time", true, false, [](Desktop& d, SimulatedClock& c) { d.applications.setLookCost(&c, 900ms); },
            1, QString(), QStringLiteral("abgo")},
        // The gate finds the read ahead outdated; the second read and gate run out.
        {"slow reads and looks after an outdated read ahead", false, false,
            [](Desktop& d, SimulatedClock& c) {
                d.inserter->prepareInsertion();
                AccessibilityCalls::pool().waitForDone(5000);
                d.accessibility.setSystemFocus(d.accessibility.addElement(d.app, {{AX::role, QStringLiteral("AXTextField")}}));
                d.accessibility.useClock(&c, 45ms);
                d.applications.setLookCost(&c, 4000ms);
            },
            0, InsertionReason::gateTimedOut, QStringLiteral("ab")},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        SimulatedClock clock;
        Desktop desktop;
        desktop.useClockForReads(&clock);
        desktop.pasteboard.setSlowOwner(row.slowClipboard);
        row.arrange(desktop, clock);
        const double started = clock.uptime();
        const auto elapsed = [&] { return std::chrono::milliseconds(std::llround((clock.uptime() - started) * 1000)); };
        std::optional<std::chrono::milliseconds> endedAt;
        const auto targetBack = readEnds + TargetAppInserter::frontReturnWait - 50ms;
        bool ownInFront = false;
        desktop.onSleep = [&](std::chrono::milliseconds) {
            const auto now = elapsed();
            if (desktop.pasteboard.pendingLateReads() > 0 && now >= readEnds) {
                desktop.pasteboard.finishLateReads();
                if (row.ownWindowAfterwards) {
                    desktop.applications.setFrontmost(desktop.applications.currentProcessIdentifier());
                    ownInFront = true;
                }
            } else if (ownInFront && now >= targetBack) {
                desktop.applications.setFrontmost(42);
                ownInFront = false;
            }
        };
        desktop.inserter->insert(QStringLiteral("go"), true, {}, {}, [&](const TargetInsertionResult& result) {
            desktop.completions.append(result);
            if (result.isFinal())
                endedAt = elapsed();
        });
        ASSERT_TRUE(desktop.finishOn(clock));
        EXPECT_EQ(desktop.keys.posted().size(), row.keystrokes);
        if (row.reason.isEmpty()) {
            EXPECT_EQ(desktop.completions.last(), TargetInsertionResult::confirmedIn(QStringLiteral("Editor")));
        } else {
            EXPECT_EQ(desktop.completions.last(), TargetInsertionResult::retained(row.reason));
            EXPECT_TRUE(row.reason.contains(QStringLiteral("可在{0}中复制")));
        }
        ASSERT_TRUE(endedAt);
        EXPECT_LE(*endedAt, TargetAppInserter::deliveryLimit);
        EXPECT_TRUE(waitUntil([&] { return desktop.pasteboard.items() == QList<PasteboardItem> {richClipboard()}; }));
        desktop.accessibility.setHung(42, false);
        desktop.accessibility.useClock(nullptr);
        EXPECT_EQ(desktop.fieldValue(), row.field);
    }
}

// A target that stops answering for a moment around the paste (a busy or briefly frozen
// program) is waited for: the gate reads it again while time is left, and the text lands
// and is confirmed within the deadline.
TEST(TargetAppInserter, ATargetFrozenForAMomentAroundThePasteGetsTheText)
{
    using namespace std::chrono_literals;
    const struct {
        const char* name;
        std::chrono::milliseconds frozenFor;
        // From the keystroke; otherwise from the last read before the gate (the field's size).
        bool fromTheKeystroke;
        // Back, it tells its window as the focus for a moment, as a resumed target can.
        bool passingFocus = false;
    } cases[] = {
        {"1 s before the gate", 1000ms, false},
        {"1 s from the keystroke", 1000ms, true},
        {"1 s before the gate, then a passing focus", 1000ms, false, true},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        SimulatedClock clock;
        Desktop desktop;
        desktop.useClockForReads(&clock);
        const double started = clock.uptime();
        std::optional<double> frozenAt;
        const auto freeze = [&] {
            frozenAt = clock.uptime();
            desktop.accessibility.setHung(42, true);
        };
        const AccessibleElement window = desktop.accessibility.addElement(desktop.app, {{AX::role, QStringLiteral("AXWindow")}});
        std::optional<double> backAt;
        desktop.accessibility.setOnRead([&](const QString& attribute) {
            if (!frozenAt && !row.fromTheKeystroke && attribute == AX::size) {
                freeze();
            } else if (frozenAt && !backAt && clock.uptime() - *frozenAt >= std::chrono::duration<double>(row.frozenFor).count()) {
                desktop.accessibility.setHung(42, false);
                backAt = clock.uptime();
                if (row.passingFocus)
                    desktop.accessibility.setSystemFocus(window);
            } else if (backAt && row.passingFocus && clock.uptime() - *backAt >= 0.2) {
                desktop.accessibility.setSystemFocus(desktop.field);
            }
        });
        desktop.keys.setOnPaste([&] {
            desktop.pasteIntoField();
            if (row.fromTheKeystroke)
                freeze();
        });
        desktop.insert(QStringLiteral("go"));
        ASSERT_TRUE(desktop.finishOn(clock));
        ASSERT_TRUE(frozenAt);
        EXPECT_EQ(desktop.completions.last(), TargetInsertionResult::confirmedIn(QStringLiteral("Editor")));
        EXPECT_EQ(desktop.fieldValue(), QStringLiteral("abgo"));
        EXPECT_EQ(desktop.keys.posted().size(), 1);
        EXPECT_LE(clock.uptime() - started, std::chrono::duration<double>(TargetAppInserter::deliveryLimit).count());
        EXPECT_TRUE(waitUntil([&] { return desktop.pasteboard.items() == QList<PasteboardItem> {richClipboard()}; }));
    }
}

// Dictations one after another never take our own earlier text for the user's clipboard:
// a delivery that left its text there hands the user's on (even while it is still being
// read), and one whose clipboard could not be read leaves nothing to take.
TEST(TargetAppInserter, ASeriesOfDeliveriesNeverTakesOurOwnTextForTheUsersClipboard)
{
    {
        SCOPED_TRACE("the second starts while the first still reads a slow owner's clipboard");
        Desktop desktop;
        desktop.pasteboard.setSlowOwner(true);
        // The owner's wait goes on only once both reads have ended: however long the test takes.
        *desktop.heldSleep = UserClipboardOwner::poll;
        QList<TargetInsertionResult> first;
        desktop.inserter->insert(QStringLiteral("one"), true, {}, {}, [&](const TargetInsertionResult& result) { first.append(result); });
        ASSERT_TRUE(waitUntil([&] { return desktop.pasteboard.pendingLateReads() == 1; }));
        desktop.insert(QStringLiteral("two"));
        EXPECT_EQ(first.last(), TargetInsertionResult::retained(InsertionReason::cancelledBeforePaste));
        ASSERT_TRUE(waitUntil([&] { return desktop.pasteboard.pendingLateReads() == 2; }));
        desktop.pasteboard.finishLateReads();
        desktop.heldSleep->reset();
        ASSERT_TRUE(waitUntil([&] { return desktop.finished(); }));
        EXPECT_EQ(desktop.completions.last(), TargetInsertionResult::confirmedIn(QStringLiteral("Editor")));
        EXPECT_EQ(desktop.fieldValue(), QStringLiteral("abtwo"));
        EXPECT_EQ(first.size(), 1);
        EXPECT_TRUE(waitUntil([&] { return desktop.pasteboard.items() == QList<PasteboardItem> {richClipboard()}; }));
    }
    {
        SCOPED_TRACE("the second starts while the first's unverified text has not been read yet");
        Desktop desktop;
        *desktop.heldSleep = TargetAppInserter::pasteReadPoll;
        desktop.keys.setOnPaste([] {});
        desktop.accessibility.setSystemFocus(std::nullopt, AccessibilityError::noValue);
        desktop.insert(QStringLiteral("one"));
        ASSERT_TRUE(waitUntil([&] { return desktop.finished(); }));
        EXPECT_EQ(desktop.completions.last(), TargetInsertionResult::retained(InsertionReason::unverifiedClipboardSoon));
        EXPECT_EQ(desktop.pasteboard.items().value(0).data(QStringLiteral("text/plain")), QByteArray("one"));
        desktop.keys.setOnPaste([&] { desktop.pasteIntoField(); });
        desktop.accessibility.setSystemFocus(desktop.field);
        desktop.completions.clear();
        desktop.insert(QStringLiteral("two"));
        ASSERT_TRUE(waitUntil([&] { return desktop.finished(); }));
        EXPECT_EQ(desktop.completions.last(), TargetInsertionResult::confirmedIn(QStringLiteral("Editor")));
        EXPECT_EQ(desktop.pasteboard.items(), QList<PasteboardItem> {richClipboard()});
    }
    {
        SCOPED_TRACE("the first could not read the user's text");
        Desktop desktop;
        desktop.pasteboard.setMissesText(true);
        desktop.insert(QStringLiteral("one"));
        ASSERT_TRUE(waitUntil([&] { return desktop.finished(); }));
        EXPECT_EQ(desktop.completions.last().reason, InsertionReason::confirmedClipboardNotRestored);
        desktop.pasteboard.setMissesText(false);
        desktop.completions.clear();
        desktop.insert(QStringLiteral("two"));
        ASSERT_TRUE(waitUntil([&] { return desktop.finished(); }));
        // Said once: the second has nothing of the user's to give back.
        EXPECT_EQ(desktop.completions.last(), TargetInsertionResult::confirmedIn(QStringLiteral("Editor")));
        EXPECT_NE(desktop.pasteboard.items().value(0).data(QStringLiteral("text/plain")), QByteArray("one"));
    }
}

// A busy target takes the keystroke late: its field is looked at again a few times. One
// that never changes ends the delivery as not pasted, with the user's clipboard back.
TEST(TargetAppInserter, AFieldThatTakesThePasteLateIsWaitedForAndOneThatNeverDoesGetsTheClipboardBack)
{
    for (const bool eventually : {true, false}) {
        SCOPED_TRACE(eventually ? "pasted at the third look" : "never pasted");
        Desktop desktop;
        int looks = 0;
        desktop.keys.setOnPaste([] {});
        desktop.onSleep = [&](std::chrono::milliseconds duration) {
            if (duration == TargetAppInserter::verificationDelay && ++looks == 3 && eventually)
                desktop.pasteIntoField();
        };
        desktop.insert(QStringLiteral("go"));
        ASSERT_TRUE(waitUntil([&] { return desktop.finished(); }));
        if (eventually) {
            EXPECT_EQ(desktop.completions.last(), TargetInsertionResult::confirmedIn(QStringLiteral("Editor")));
            EXPECT_EQ(looks, 3);
        } else {
            EXPECT_EQ(desktop.completions.last(), TargetInsertionResult::retained(InsertionReason::pasteNotTakenClipboardSoon));
            EXPECT_EQ(looks, 1 + TargetAppInserter::lateVerifications);
            EXPECT_EQ(desktop.fieldValue(), QStringLiteral("ab"));
        }
        EXPECT_TRUE(waitUntil([&] { return desktop.pasteboard.items() == QList<PasteboardItem> {richClipboard()}; }));
    }
}

// A loaded target answers late after the keystroke: reads that ran out of time say nothing
// of the field, so it is looked at again until it answers. The user's clipboard comes
// back whether the paste is then confirmed or never can be.
TEST(TargetAppInserter, AVerificationThatRunsOutOfTimeLooksAgainAndTheClipboardAlwaysComesBack)
{
    const struct {
        const char* name;
        // The look at which the target answers again; 0: never.
        int answersAt;
        TargetInsertionResult result;
    } cases[] = {
        {"answers at the third look", 3, TargetInsertionResult::confirmedIn(QStringLiteral("Editor"))},
        {"answers at the last look", 1 + TargetAppInserter::lateVerifications, TargetInsertionResult::confirmedIn(QStringLiteral("Editor"))},
        {"never answers", 0, TargetInsertionResult::retained(InsertionReason::unverifiedClipboardSoon)},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        Desktop desktop;
        int looks = 0;
        desktop.keys.setOnPaste([&] {
            desktop.pasteIntoField();
            desktop.accessibility.setHung(42, true);
        });
        desktop.onSleep = [&](std::chrono::milliseconds duration) {
            if (duration == TargetAppInserter::verificationDelay && ++looks == row.answersAt)
                desktop.accessibility.setHung(42, false);
        };
        desktop.insert(QStringLiteral("go"));
        ASSERT_TRUE(waitUntil([&] { return desktop.finished(); }, std::chrono::seconds(10)));
        EXPECT_EQ(desktop.completions.last(), row.result);
        EXPECT_EQ(looks, row.answersAt ? row.answersAt : 1 + TargetAppInserter::lateVerifications);
        EXPECT_EQ(desktop.keys.posted().size(), 1);
        EXPECT_TRUE(waitUntil([&] { return desktop.pasteboard.items() == QList<PasteboardItem> {richClipboard()}; }));
    }
}

// A busy target may read our text long after its keystroke: until some program has read it
// the user's clipboard stays away, or that late paste would paste the user's clipboard. A
// text never read gives the clipboard back after the last poll.
TEST(TargetAppInserter, TheUsersClipboardComesBackOnlyOnceThePastedTextWasRead)
{
    for (const bool read : {true, false}) {
        SCOPED_TRACE(read ? "read late" : "never read");
        Desktop desktop;
        *desktop.heldSleep = TargetAppInserter::pasteReadPoll;
        desktop.keys.setOnPaste([] {});
        desktop.insert(QStringLiteral("go"));
        ASSERT_TRUE(waitUntil([&] { return desktop.finished(); }));
        EXPECT_EQ(desktop.completions.last(), TargetInsertionResult::retained(InsertionReason::pasteNotTakenClipboardSoon));
        waitUntil([] { return false; }, std::chrono::milliseconds(50));
        EXPECT_EQ(desktop.pasteboard.items().value(0).data(QStringLiteral("text/plain")), QByteArray("go"));
        if (read)
            desktop.pasteIntoField();
        desktop.heldSleep->reset();
        EXPECT_TRUE(waitUntil([&] { return desktop.pasteboard.items() == QList<PasteboardItem> {richClipboard()}; }));
        EXPECT_EQ(desktop.sleeps.count(TargetAppInserter::pasteReadPoll), read ? 1 : TargetAppInserter::pasteReadPolls);
    }
}

// Where the clipboard cannot tell whether the target has read our text (Wayland), a target
// that takes the paste well after the verification gave up still pastes our text: the
// user's clipboard comes back only once such a late paste has had its time.
TEST(TargetAppInserter, WhereReadsCannotBeToldTheUsersClipboardWaitsOutALatePaste)
{
    for (const bool late : {true, false}) {
        SCOPED_TRACE(late ? "pasted 1.5 s after the keystroke" : "never pasted");
        Desktop desktop;
        UncountedPasteboard face(desktop.pasteboard);
        desktop.useClipboardFace(&face);
        std::optional<std::chrono::milliseconds> sinceKeystroke;
        bool pasted = false;
        desktop.keys.setOnPaste([&] { sinceKeystroke = std::chrono::milliseconds(0); });
        desktop.onSleep = [&](std::chrono::milliseconds duration) {
            if (!sinceKeystroke)
                return;
            *sinceKeystroke += duration;
            if (late && !pasted && *sinceKeystroke >= std::chrono::milliseconds(1500)) {
                pasted = true;
                desktop.pasteIntoField();
            }
        };
        desktop.insert(QStringLiteral("go"));
        ASSERT_TRUE(waitUntil([&] { return desktop.finished(); }));
        EXPECT_EQ(desktop.completions.last(), TargetInsertionResult::retained(InsertionReason::pasteNotTakenClipboardSoon));
        EXPECT_TRUE(waitUntil([&] { return desktop.pasteboard.items() == QList<PasteboardItem> {richClipboard()}; }));
        EXPECT_EQ(desktop.fieldValue(), late ? QStringLiteral("abgo") : QStringLiteral("ab"));
        EXPECT_GE(sinceKeystroke.value_or(std::chrono::milliseconds(0)), TargetAppInserter::pasteReadPolls * TargetAppInserter::pasteReadPoll);
    }
}

TEST(TargetAppInserter, CancelAfterTheKeystrokeLeavesTheClipboardAndSkipsVerification)
{
    Desktop desktop;
    QList<PasteboardItem> atCancel;
    desktop.keys.setOnPaste([&] {
        desktop.pasteIntoField();
        QTimer::singleShot(0, [&] {
            desktop.inserter->cancelPendingInsertion();
            atCancel = desktop.pasteboard.items();
        });
    });
    desktop.insert(QStringLiteral("go"));
    ASSERT_TRUE(waitUntil([&] { return desktop.finished(); }));
    EXPECT_EQ(desktop.completions.last(), TargetInsertionResult::retained(InsertionReason::cancelledAfterPaste));
    waitUntil([] { return false; }, std::chrono::milliseconds(50));
    EXPECT_EQ(desktop.completions.size(), 2);
    // The target may still be reading the paste: the text stays until it has had its time.
    EXPECT_EQ(QString::fromUtf8(*atCancel.value(0).data(QStringLiteral("text/plain"))), QStringLiteral("go"));
}

// Our own window in front when the paste looks (a panel the desktop activated, the keyboard
// on its way back on a busy machine), or none, costs time, not the paste, whether the paste
// has a fixed target or follows the focus (dictation); once the target is back it is pasted
// into. Another application in front, or ours for good, is a change.
TEST(TargetAppInserter, OurOwnWindowInFrontForAMomentCostsTimeNotThePaste)
{
    const struct {
        const char* name;
        std::optional<qint64> frontAfterInsert;
        bool targetComesBack;
        TargetInsertionResult fixedTarget;
        TargetInsertionResult followingFocus;
        QString field;
    } cases[] = {
        {"our window a moment", std::nullopt, true, TargetInsertionResult::confirmedIn(QStringLiteral("Editor")),
            TargetInsertionResult::confirmedIn(QStringLiteral("Editor")), QStringLiteral("abgo")},
        {"no window a moment", -1, true, TargetInsertionResult::confirmedIn(QStringLiteral("Editor")),
            TargetInsertionResult::confirmedIn(QStringLiteral("Editor")), QStringLiteral("abgo")},
        // No other application in front (this desktop does not list our own as one).
        {"our window for good", std::nullopt, false, TargetInsertionResult::blocked(InsertionReason::targetChanged),
            TargetInsertionResult::make(Kind::noTargetApp), QStringLiteral("ab")},
        {"another application", 77, false, TargetInsertionResult::blocked(InsertionReason::targetChanged),
            TargetInsertionResult::retained(InsertionReason::focusChanged), QStringLiteral("ab")},
    };
    for (const bool followsFocus : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (followsFocus ? ", following the focus" : ", fixed target"));
            Desktop desktop;
            desktop.applications.launch(77, QStringLiteral("org.example.other"));
            desktop.inserter->target().captureTargetApp();
            // The front changes once the insert has looked at it, while the clipboard is read.
            const qint64 front = c.frontAfterInsert.value_or(desktop.applications.currentProcessIdentifier());
            desktop.pasteboard.setOnSnapshot([&desktop, front] { desktop.applications.setFrontmost(front < 0 ? std::nullopt : std::optional<qint64>(front)); });
            EXPECT_EQ(desktop.insert(QStringLiteral("go"), followsFocus).kind, Kind::scheduled);
            QObject returns;
            if (c.targetComesBack)
                QTimer::singleShot(150, &returns, [&] { desktop.applications.setFrontmost(42); });
            ASSERT_TRUE(waitUntil([&] { return desktop.finished(); }));
            EXPECT_EQ(desktop.completions.last(), followsFocus ? c.followingFocus : c.fixedTarget) << desktop.completions.last().description().toStdString();
            EXPECT_EQ(desktop.fieldValue(), c.field);
        }
    }
    // Dictating while our own window, without an editor focused, is in front for a moment.
    Desktop desktop;
    QWidget panel;
    desktop.applications.setFrontmost(desktop.applications.currentProcessIdentifier());
    desktop.ownWindow = &panel;
    QObject returns;
    QTimer::singleShot(150, &returns, [&] { desktop.applications.setFrontmost(42); });
    QTimer::singleShot(150, &returns, [&] { desktop.ownWindow = nullptr; });
    EXPECT_EQ(desktop.insert(QStringLiteral("go"), true).kind, Kind::scheduled);
    ASSERT_TRUE(waitUntil([&] { return desktop.finished(); }));
    EXPECT_EQ(desktop.completions.last(), TargetInsertionResult::confirmedIn(QStringLiteral("Editor")));
    EXPECT_EQ(desktop.fieldValue(), QStringLiteral("abgo"));
}

TEST(TargetAppInserter, FixedTargetsMustStayInFrontWithTheSameFocus)
{
    {
        Desktop desktop;
        desktop.applications.launch(77, QStringLiteral("org.example.other"));
        desktop.inserter->target().captureTargetApp();
        desktop.applications.setFrontmost(77);
        EXPECT_EQ(desktop.insert(QStringLiteral("go"), false), TargetInsertionResult::blocked(InsertionReason::targetChanged));
        EXPECT_EQ(desktop.pasteboard.items(), QList<PasteboardItem> {Pasteboard::transientTextItem(QStringLiteral("go"))});
    }
    {
        // No focus visible at insertion, one visible at dispatch (once our window in front
        // for a moment has given the keyboard back).
        Desktop desktop;
        desktop.accessibility.setSystemFocus(std::nullopt, AccessibilityError::noValue);
        desktop.onSleep = [&](std::chrono::milliseconds) {
            if (desktop.sleeps.size() == 1) {
                desktop.accessibility.setSystemFocus(desktop.field);
                desktop.applications.setFrontmost(desktop.editor);
            }
        };
        // Our window comes in front while the clipboard is taken: after the first look at the
        // front, whenever the looks answer, and before the wait for the keyboard's return.
        desktop.pasteboard.setOnSnapshot([&] { desktop.applications.setFrontmost(desktop.applications.currentProcessIdentifier()); });
        desktop.insert(QStringLiteral("go"), false);
        ASSERT_TRUE(waitUntil([&] { return desktop.finished(); }));
        EXPECT_EQ(desktop.completions.last(), TargetInsertionResult::blocked(InsertionReason::focusChanged));
    }
}

TEST(TargetAppInserter, WaitingForTheOutcomeNeverGivesDispatched)
{
    Desktop desktop;
    EXPECT_EQ(awaitValue(desktop.inserter->insertAndWaitForOutcome(QStringLiteral("go"))), TargetInsertionResult::confirmedIn(QStringLiteral("Editor")));
    EXPECT_EQ(awaitValue(desktop.inserter->insertAndWaitForOutcome(QStringLiteral(" \n "))), TargetInsertionResult::make(Kind::emptyText));
}

// A target that never answers is read again until the delivery's deadline, never pasted
// into blind.
TEST(TargetAppInserter, AHungTargetEndsAtItsDeadlinesWhileTheMainThreadRuns)
{
    SimulatedClock clock;
    Desktop desktop;
    desktop.useClockForReads(&clock);
    desktop.keys.setOnPaste({});
    desktop.accessibility.setHung(42, true);
    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start(5);
    desktop.insert(QStringLiteral("go"));
    ASSERT_TRUE(desktop.finishOn(clock));
    EXPECT_EQ(desktop.completions.last(), TargetInsertionResult::retained(InsertionReason::gateTimedOut));
    EXPECT_TRUE(desktop.keys.posted().isEmpty());
    EXPECT_GT(ticks, 3);
}

// Keys and trust reads that take the desktop its time never hold the main thread: its timer
// fires while the keys are on their way (on a blocked thread none would), no trust read is
// made there, and the delivery ends as it would with quick ones.
TEST(TargetAppInserter, SlowKeysAndTrustReadsLeaveTheMainThreadRunning)
{
    const struct {
        const char* name;
        bool trusted;
        bool keysFail;
        TargetInsertionResult result;
    } cases[] = {
        {"keys that paste", true, false, TargetInsertionResult::confirmedIn(QStringLiteral("Editor"))},
        {"keys that fail", true, true, TargetInsertionResult::blocked(InsertionReason::cannotPaste)},
        {"accessibility off", false, false, TargetInsertionResult::make(Kind::missingAccessibility)},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        Desktop desktop;
        desktop.keys.setDelay(std::chrono::milliseconds(300));
        desktop.keys.setFails(row.keysFail);
        desktop.accessibility.setTrustDelay(std::chrono::milliseconds(50));
        desktop.accessibility.setTrusted(row.trusted);
        int ticksWithKeysOut = 0;
        QTimer ticker;
        QObject::connect(&ticker, &QTimer::timeout, [&] { ticksWithKeysOut += desktop.keys.inFlight() > 0 ? 1 : 0; });
        ticker.start(5);
        desktop.insert(QStringLiteral("go"));
        ASSERT_TRUE(waitUntil([&] { return desktop.finished(); }, std::chrono::seconds(10)));
        EXPECT_EQ(desktop.completions.last(), row.result);
        if (row.trusted) {
            EXPECT_GE(ticksWithKeysOut, 3) << "the main thread waited for the keys";
        } else {
            EXPECT_TRUE(waitUntil([&] { return desktop.accessibility.trustRequests() == 1; })) << "asked once";
            EXPECT_TRUE(desktop.keys.posted().isEmpty());
        }
        EXPECT_EQ(desktop.accessibility.trustReadsOnMainThread(), 0);
    }
}

// A delivery cancelled while its keys are on their way ends once, with the cancel: the keys'
// answer, whichever it is, comes to a delivery that is over.
TEST(TargetAppInserter, ACancelWhileTheKeysAreOnTheirWayEndsTheDeliveryOnce)
{
    for (const bool keysFail : {false, true}) {
        SCOPED_TRACE(keysFail ? "keys that fail" : "keys that paste");
        Desktop desktop;
        desktop.keys.setDelay(std::chrono::milliseconds(300));
        desktop.keys.setFails(keysFail);
        desktop.insert(QStringLiteral("go"));
        ASSERT_TRUE(waitUntil([&] { return desktop.keys.inFlight() == 1; }));
        desktop.inserter->cancelPendingInsertion();
        ASSERT_TRUE(waitUntil([&] { return desktop.keys.inFlight() == 0; }));
        // Whatever the answer set going comes within a turn of the event loop.
        waitUntil([] { return false; }, std::chrono::milliseconds(50));
        EXPECT_EQ(desktop.completions, QList<TargetInsertionResult> {TargetInsertionResult::retained(InsertionReason::cancelledAfterPaste)});
        EXPECT_FALSE(desktop.inserter->hasActiveDelivery());
    }
}

TEST(TargetAppInserter, EmptyTextStillCancelsThePendingDelivery)
{
    Desktop desktop;
    desktop.insert(QStringLiteral("one"));
    EXPECT_EQ(desktop.insert(QStringLiteral("  \n\t")).kind, Kind::emptyText);
    ASSERT_EQ(desktop.completions.size(), 1);
    EXPECT_EQ(desktop.completions.at(0), TargetInsertionResult::retained(InsertionReason::cancelledBeforePaste));
    EXPECT_EQ(desktop.pasteboard.items(), QList<PasteboardItem> {richClipboard()});
}

TEST(TargetAppInserter, APostedPasteHandsItsFieldAndPredictionToTheCorrectionWatch)
{
    Desktop desktop;
    SimulatedClock clock;
    ManualMainTimers timers;
    CorrectionObservation::Services services;
    services.accessibility = &desktop.accessibility;
    services.applications = &desktop.applications;
    services.timers = &timers;
    services.clock = &clock;
    services.latestClick = [] { return std::nullopt; };
    CorrectionObservation observation(services);
    desktop.inserter->setCorrectionObservationStarter(
        [&observation](TargetAppInserter::CorrectionObservationRequest request) { observation.start(std::move(request)); });
    QList<ExternalCorrectionObservation> corrections;
    desktop.inserter->insert(QStringLiteral("好"), true,
        [&](const ExternalCorrectionObservation& correction) { corrections.append(correction); }, {},
        [&](const TargetInsertionResult& result) { desktop.completions.append(result); });
    ASSERT_TRUE(waitUntil([&] { return desktop.finished(); }));

    const auto session = observation.activeSession();
    ASSERT_TRUE(session);
    EXPECT_EQ(session->targetApp.processIdentifier, 42);
    EXPECT_EQ(session->preferredFocusedElement, desktop.field);
    EXPECT_EQ(session->observationAnchorRect, QRectF(10, 20, 300, 40));
    // The field's value before the paste with the pasted text at the caret.
    EXPECT_EQ(session->draftCapture.baselineValue(), QStringLiteral("ab好"));
    EXPECT_EQ(session->insertedRange, (AccessibleTextRange {2, 1}));

    // The user edits the pasted text once a reading has seen it.
    for (int step = 0; step < 120; ++step) {
        if (step == 4)
            desktop.accessibility.set(desktop.field, AX::value, QStringLiteral("ab坏"));
        clock.advance(std::chrono::milliseconds(50));
        timers.advance(std::chrono::milliseconds(50));
        ASSERT_TRUE(waitUntil([&] { return observation.readsInFlight() == 0; }));
    }
    ASSERT_EQ(corrections.size(), 1);
    EXPECT_EQ(corrections[0].originalText, QStringLiteral("好"));
    EXPECT_EQ(corrections[0].correctedText, QStringLiteral("坏"));
    EXPECT_EQ(corrections[0].fullOriginalText, QStringLiteral("ab好"));
    EXPECT_EQ(corrections[0].fullCorrectedText, QStringLiteral("ab坏"));
}

// A delivery replaced after its keystroke but before its verification leaves our text on
// the clipboard; the user's clipboard must still come back, through the next delivery or
// once the paste has had its time, and never over another application's copy.
TEST(TargetAppInserter, TheUsersClipboardSurvivesADeliveryCancelledAfterItsKeystroke)
{
    PasteboardItem copied;
    copied.setData(QStringLiteral("text/plain"), QByteArrayLiteral("copied meanwhile"));
    const struct {
        const char* name;
        bool nextDelivery;
        bool copyAfterCancel;
        QString field;
        QList<PasteboardItem> clipboard;
    } cases[] = {
        {"the next delivery starts at once", true, false, QStringLiteral("abonetwo"), {richClipboard()}},
        {"no next delivery", false, false, QStringLiteral("abone"), {richClipboard()}},
        {"another application copies after the cancel", false, true, QStringLiteral("abone"), {copied}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Desktop desktop;
        int pastes = 0;
        desktop.keys.setOnPaste([&] {
            desktop.pasteIntoField();
            if (++pastes > 1)
                return;
            QTimer::singleShot(0, [&] {
                if (c.nextDelivery) {
                    desktop.insert(QStringLiteral("two"));
                } else {
                    desktop.inserter->cancelPendingInsertion();
                    if (c.copyAfterCancel)
                        desktop.pasteboard.writeItem(copied);
                }
            });
        });
        desktop.insert(QStringLiteral("one"));
        ASSERT_TRUE(waitUntil([&] { return desktop.pasteboard.items() == c.clipboard && desktop.fieldValue() == c.field; }))
            << desktop.fieldValue().toStdString();
        waitUntil([] { return false; }, std::chrono::milliseconds(50));
        EXPECT_EQ(desktop.pasteboard.items(), c.clipboard);
        EXPECT_TRUE(desktop.completions.contains(TargetInsertionResult::retained(InsertionReason::cancelledAfterPaste)));
    }
}

// The snapshot is the user's whole clipboard or is never written back: a copy made while
// it is read is read again, and a clipboard whose text could not be read stays ours, said so.
TEST(TargetAppInserter, OnlyAWholeAndCurrentSnapshotIsWrittenBack)
{
    PasteboardItem copied;
    copied.setData(QStringLiteral("text/plain"), QByteArrayLiteral("copied during the read"));
    const PasteboardItem dictated = Pasteboard::transientTextItem(QStringLiteral("go"));
    const struct {
        const char* name;
        int copiesDuringReads;
        bool textMissed;
        QList<PasteboardItem> clipboard;
        QString reason;
    } cases[] = {
        {"a copy during the read", 1, false, {copied}, {}},
        {"a copy during every read", 2, false, {dictated}, InsertionReason::confirmedClipboardNotRestored},
        {"the text format missed", 0, true, {dictated}, InsertionReason::confirmedClipboardNotRestored},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Desktop desktop;
        int copies = 0;
        desktop.pasteboard.setOnSnapshot([&] {
            if (copies++ < c.copiesDuringReads)
                desktop.pasteboard.writeItem(copied);
        });
        desktop.pasteboard.setMissesText(c.textMissed);
        desktop.insert(QStringLiteral("go"));
        ASSERT_TRUE(waitUntil([&] { return desktop.finished(); }));
        EXPECT_EQ(desktop.completions.last(),
            (TargetInsertionResult {Kind::confirmed, QStringLiteral("Editor"), c.reason}));
        EXPECT_EQ(desktop.fieldValue(), QStringLiteral("abgo"));
        EXPECT_EQ(desktop.pasteboard.items(), c.clipboard);
    }
}

namespace {

// The keyboard the clipboard needs on KWin: taking it brings our window to the front,
// giving it back returns the target's window `returnAfter` later. Each step notes the
// clipboard's text at that moment.
struct FakeClipboardFocus final : ClipboardFocus {
    Desktop& desktop;
    bool grants = true;
    std::chrono::milliseconds returnAfter {0};
    int holds = 0;
    QStringList steps;
    // A return still pending when the case ends is dropped with it.
    QObject returns;

    explicit FakeClipboardFocus(Desktop& desktop)
        : desktop(desktop)
    {
    }
    QString clipboardText() const
    {
        return QString::fromUtf8(desktop.pasteboard.items().value(0).data(QStringLiteral("text/plain")).value_or(QByteArray()));
    }
    QCoro::Task<bool> take() override
    {
        steps.append(QStringLiteral("take ") + clipboardText());
        ++holds;
        if (grants)
            desktop.applications.setFrontmost(desktop.applications.currentProcessIdentifier());
        co_await QCoro::sleepFor(std::chrono::milliseconds(5));
        co_return grants;
    }
    void giveBack() override
    {
        steps.append(QStringLiteral("giveBack ") + clipboardText());
        if (--holds == 0)
            QTimer::singleShot(returnAfter, &returns, [this] { desktop.applications.setFrontmost(42); });
    }
};

} // namespace

// Where only the keyboard's client may use the clipboard, the keyboard is ours while the
// clipboard is read, written and restored, and the target's again before the paste keys.
TEST(TargetAppInserter, TheClipboardIsUsedOnlyWhileItsKeyboardIsHeld)
{
    const struct {
        const char* name;
        bool grants;
        std::chrono::milliseconds returnAfter;
        TargetInsertionResult result;
        QStringList steps;
        QString field;
    } cases[] = {
        {"the target's window comes back at once", true, std::chrono::milliseconds(0),
            TargetInsertionResult::confirmedIn(QStringLiteral("Editor")),
            {"take earlier", "giveBack go", "take go", "giveBack earlier"}, QStringLiteral("abgo")},
        {"the target's window comes back late", true, std::chrono::milliseconds(300),
            TargetInsertionResult::confirmedIn(QStringLiteral("Editor")),
            {"take earlier", "giveBack go", "take go", "giveBack earlier"}, QStringLiteral("abgo")},
        {"the desktop does not hand the keyboard over", false, std::chrono::milliseconds(0),
            TargetInsertionResult::blocked(InsertionReason::clipboardUnavailable), {"take earlier", "giveBack earlier"},
            QStringLiteral("ab")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Desktop desktop;
        FakeClipboardFocus focus(desktop);
        focus.grants = c.grants;
        focus.returnAfter = c.returnAfter;
        desktop.answerFrontQuestionsWith(&desktop.applications, &focus);
        QStringList pastes;
        desktop.keys.setOnPaste([&] {
            pastes.append(QStringLiteral("holds=%1 front=%2").arg(focus.holds).arg(desktop.applications.frontmostProcessIdentifier().value_or(0)));
            desktop.pasteIntoField();
        });
        desktop.insert(QStringLiteral("go"), false);
        ASSERT_TRUE(waitUntil([&] { return desktop.finished() && focus.holds == 0; }));
        EXPECT_EQ(desktop.completions.last(), c.result);
        EXPECT_EQ(focus.steps, c.steps);
        EXPECT_EQ(pastes, c.grants ? QStringList {QStringLiteral("holds=0 front=42")} : QStringList {});
        EXPECT_EQ(desktop.fieldValue(), c.field);
        EXPECT_EQ(desktop.pasteboard.items(), QList<PasteboardItem> {richClipboard()});
    }
}

namespace {

// Every ending on every face of the clipboard: what the status says of the clipboard is what
// it holds when the status is shown, and once the wait for the target's read is over.
TEST(TargetAppInserter, TheStatusSaysWhatTheClipboardHoldsWhenShownAndAfterTheWait)
{
    enum class Face { x11, wayland, kwin };
    enum class Holds { users, ours, theirs };
    const struct {
        const char* name;
        // What the field does with the paste keys.
        std::function<void(Desktop&)> onPaste;
        bool missesText;
        TargetInsertionResult result;
        Holds whenShown;
        Holds after;
    } endings[] = {
        {"landed", [](Desktop& d) { d.pasteIntoField(); }, false, TargetInsertionResult::confirmedIn(QStringLiteral("Editor")),
            Holds::users, Holds::users},
        {"not taken", [](Desktop&) {}, false, TargetInsertionResult::retained(InsertionReason::pasteNotTakenClipboardSoon), Holds::ours,
            Holds::users},
        {"not confirmed", [](Desktop& d) { d.typeIntoField(QStringLiteral("zz")); }, false,
            TargetInsertionResult::retained(InsertionReason::unverifiedClipboardSoon), Holds::ours, Holds::users},
        {"not taken, the old clipboard not read whole", [](Desktop&) {}, true,
            TargetInsertionResult::retained(InsertionReason::pasteNotTakenOnClipboard), Holds::ours, Holds::ours},
        {"not confirmed, the old clipboard not read whole", [](Desktop& d) { d.typeIntoField(QStringLiteral("zz")); }, true,
            TargetInsertionResult::retained(InsertionReason::unverifiedOnClipboard), Holds::ours, Holds::ours},
        {"not confirmed, another copy meanwhile",
            [](Desktop& d) {
                d.typeIntoField(QStringLiteral("zz"));
                PasteboardItem theirs;
                theirs.setData(Pasteboard::textType, "theirs");
                d.pasteboard.writeItem(theirs);
            },
            false, TargetInsertionResult::retained(InsertionReason::unverifiedClipboardChanged), Holds::theirs, Holds::theirs},
    };
    for (const Face face : {Face::x11, Face::wayland, Face::kwin}) {
        for (const auto& ending : endings) {
            SCOPED_TRACE(std::string(face == Face::x11 ? "X11: " : face == Face::wayland ? "Wayland: " : "KWin: ") + ending.name);
            Desktop desktop;
            FakeClipboardFocus focus(desktop);
            UncountedPasteboard uncounted(desktop.pasteboard);
            if (face != Face::x11)
                desktop.useClipboardFace(&uncounted);
            if (face == Face::kwin)
                desktop.answerFrontQuestionsWith(&desktop.applications, &focus);
            desktop.pasteboard.setMissesText(ending.missesText);
            desktop.keys.setOnPaste([&] { ending.onPaste(desktop); });
            const auto holds = [&] {
                const QList<PasteboardItem> items = desktop.pasteboard.items();
                if (items == QList<PasteboardItem> {richClipboard()})
                    return Holds::users;
                const QByteArray text = items.value(0).data(Pasteboard::textType).value_or(QByteArray());
                return text == "go" ? Holds::ours : text == "theirs" ? Holds::theirs : Holds(-1);
            };
            // What the clipboard holds the moment the final status is handed over.
            std::optional<Holds> whenShown;
            desktop.inserter->insert(QStringLiteral("go"), false, {}, {}, [&](const TargetInsertionResult& result) {
                desktop.completions.append(result);
                if (result.isFinal())
                    whenShown = holds();
            });
            ASSERT_TRUE(waitUntil([&] { return desktop.finished(); }));
            EXPECT_EQ(desktop.completions.last(), ending.result);
            // A landed text's clipboard may still be on its way back under the keyboard.
            if (ending.whenShown != Holds::users || face != Face::kwin) {
                EXPECT_EQ(int(whenShown.value_or(Holds(-1))), int(ending.whenShown));
            }
            EXPECT_TRUE(waitUntil([&] { return holds() == ending.after && focus.holds == 0; }));
            // And it stays so: nothing comes back later over it.
            EXPECT_FALSE(waitUntil([&] { return holds() != ending.after; }, std::chrono::milliseconds(200)));
        }
    }
}

// A dictation cancelled while its paste keys are on their way (a slow desktop) is followed
// by the next one: its keys paste its own text, never the next one's, which waits for them.
TEST(TargetAppInserter, KeysStillOnTheirWayPasteTheirOwnTextNotTheNext)
{
    Desktop desktop;
    desktop.realSleeps = true;
    desktop.keys.setDelay(std::chrono::milliseconds(300));
    QList<TargetInsertionResult> first;
    desktop.inserter->insert(QStringLiteral("one"), true, {}, {}, [&](const TargetInsertionResult& result) { first.append(result); });
    ASSERT_TRUE(waitUntil([&] { return desktop.keys.inFlight() == 1; }));
    desktop.insert(QStringLiteral("two"));
    EXPECT_EQ(first.last(), TargetInsertionResult::retained(InsertionReason::cancelledAfterPaste));
    ASSERT_TRUE(waitUntil([&] { return desktop.finished(); }, std::chrono::seconds(10)));
    EXPECT_EQ(desktop.fieldValue(), QStringLiteral("abonetwo"));
    EXPECT_EQ(desktop.completions.last(), TargetInsertionResult::confirmedIn(QStringLiteral("Editor")));
    EXPECT_TRUE(waitUntil([&] { return desktop.pasteboard.items() == QList<PasteboardItem> {richClipboard()}; }));
}

// A landed text is reported as landed while the restore still waits for the clipboard's
// keyboard, and a next dictation that starts meanwhile cancels nothing of it; the restore
// comes once the keyboard does.
TEST(TargetAppInserter, ALandedTextIsReportedWhileItsRestoreWaitsForTheKeyboard)
{
    Desktop desktop;
    FakeClipboardFocus focus(desktop);
    bool keyboardComes = false;
    // The write-back's take (the second) waits until the keyboard comes.
    struct Waiting final : ClipboardFocus {
        FakeClipboardFocus& inner;
        bool& comes;
        int takes = 0;
        Waiting(FakeClipboardFocus& inner, bool& comes)
            : inner(inner)
            , comes(comes)
        {
        }
        QCoro::Task<bool> take() override
        {
            if (++takes > 1)
                while (!comes)
                    co_await QCoro::sleepFor(std::chrono::milliseconds(2));
            co_return co_await inner.take();
        }
        void giveBack() override { inner.giveBack(); }
    } waiting(focus, keyboardComes);
    desktop.answerFrontQuestionsWith(&desktop.applications, &waiting);
    desktop.insert(QStringLiteral("go"), false);
    ASSERT_TRUE(waitUntil([&] { return desktop.finished(); }));
    EXPECT_EQ(desktop.completions.last(), TargetInsertionResult::confirmedIn(QStringLiteral("Editor")));
    EXPECT_EQ(waiting.takes, 2) << "the restore is not waiting for the keyboard";
    desktop.inserter->cancelPendingInsertion();
    EXPECT_EQ(desktop.completions.size(), 2) << "a landed text was reported again";
    keyboardComes = true;
    EXPECT_TRUE(waitUntil([&] { return desktop.pasteboard.items() == QList<PasteboardItem> {richClipboard()}; }));
}

// Where the front application is found over the accessibility bus (Wayland), a look reaches
// the target, which may first read the clipboard we hold: asked from the main thread, that
// read waits for the look, and the look for its time-out. The asynchronous looks answer from
// another thread. Counts the looks made once the text is under way, by the thread they were
// made on.
class FrontLooks final : public RunningApplications {
public:
    explicit FrontLooks(SimulatedRunningApplications& desktop)
        : m_desktop(desktop)
    {
    }
    std::optional<RunningApplication> frontmost() override
    {
        count();
        if (counting)
            ++descriptions;
        return m_desktop.frontmost();
    }
    std::optional<qint64> frontmostProcessIdentifier() override
    {
        count();
        return m_desktop.frontmostProcessIdentifier();
    }
    // A desktop that keeps the front application up from its events answers at once.
    std::optional<std::optional<RunningApplication>> knownFrontmost() override
    {
        if (!knows)
            return std::nullopt;
        return std::optional<std::optional<RunningApplication>>(std::in_place, m_desktop.frontmost());
    }
    std::optional<std::optional<qint64>> knownFrontmostProcessIdentifier() override
    {
        if (!knows)
            return std::nullopt;
        return std::optional<std::optional<qint64>>(std::in_place, m_desktop.frontmostProcessIdentifier());
    }
    bool isFrontmost(qint64 processIdentifier) override
    {
        count();
        return m_desktop.frontmostProcessIdentifier() == processIdentifier;
    }
    std::optional<RunningApplication> application(qint64 processIdentifier) override { return m_desktop.application(processIdentifier); }
    bool isTerminated(const RunningApplication& application) override { return m_desktop.isTerminated(application); }
    qint64 currentProcessIdentifier() const override { return m_desktop.currentProcessIdentifier(); }
    bool asksOtherApplications() const override { return true; }
    QCoro::Task<std::optional<RunningApplication>> frontmostAsync() override
    {
        std::function<std::optional<RunningApplication>()> work = [this] { return frontmost(); };
        co_return co_await AccessibilityCalls::run(std::move(work));
    }
    QCoro::Task<std::optional<qint64>> frontmostProcessIdentifierAsync() override
    {
        std::function<std::optional<qint64>()> work = [this] { return frontmostProcessIdentifier(); };
        co_return co_await AccessibilityCalls::run(std::move(work));
    }
    QCoro::Task<bool> isFrontmostAsync(qint64 processIdentifier) override
    {
        std::function<bool()> work = [this, processIdentifier] { return isFrontmost(processIdentifier); };
        co_return co_await AccessibilityCalls::run(std::move(work));
    }

    std::atomic<bool> counting {false};
    std::atomic<bool> knows {false};
    // Whole descriptions of the front application (not only its pid) while counting.
    std::atomic<int> descriptions {0};
    std::atomic<int> onMainThread {0};
    std::atomic<int> elsewhere {0};

private:
    void count()
    {
        if (counting)
            ++(QThread::currentThread() == QCoreApplication::instance()->thread() ? onMainThread : elsewhere);
    }
    SimulatedRunningApplications& m_desktop;
};

} // namespace

TEST(TargetAppInserter, ThePasteLooksForTheFrontApplicationWithTheMainThreadFree)
{
    for (const bool keyboardHold : {false, true}) {
        SCOPED_TRACE(keyboardHold ? "with the clipboard's keyboard hold" : "without a hold");
        Desktop desktop;
        FakeClipboardFocus focus(desktop);
        FrontLooks looks(desktop.applications);
        desktop.answerFrontQuestionsWith(&looks, keyboardHold ? &focus : nullptr);
        desktop.insert(QStringLiteral("go"), false);
        looks.counting = true;
        ASSERT_TRUE(waitUntil([&] { return desktop.finished() && focus.holds == 0; }));
        EXPECT_EQ(desktop.completions.last(), TargetInsertionResult::confirmedIn(QStringLiteral("Editor")));
        EXPECT_EQ(desktop.fieldValue(), QStringLiteral("abgo"));
        EXPECT_GT(looks.elsewhere.load(), 0);
        EXPECT_EQ(looks.onMainThread.load(), 0);
    }
}

// The sentence the field ends before the caret, as read ahead while the speech was
// transcribed, decides a space before the dictated text: the pasted text carries it, and
// the verification expects the field with it.
TEST(TargetAppInserter, ADictationAfterAFinishedSentenceIsPastedWithOneSpaceBeforeIt)
{
    struct Row {
        const char* what;
        QString role;
        QString windowClass;
        QString value;
        qint64 caret;
        bool readAhead;
        QString pasted;
        QString field;
    };
    const QString text = QStringLiteral("Please send it");
    const QString terminal = QStringLiteral("AXTerminal");
    const Row rows[] = {
        {"after a full stop", QStringLiteral("AXTextArea"), QStringLiteral("Editor"), QStringLiteral("by Friday."), 10, true,
            QStringLiteral(" Please send it"), QStringLiteral("by Friday. Please send it")},
        {"nothing read ahead", QStringLiteral("AXTextArea"), QStringLiteral("Editor"), QStringLiteral("by Friday."), 10, false, text,
            QStringLiteral("by Friday.Please send it")},
        {"the caret inside the text", QStringLiteral("AXTextField"), QStringLiteral("Editor"), QStringLiteral("Done.Later"), 5, true,
            QStringLiteral(" Please send it"), QStringLiteral("Done. Please send itLater")},
        {"after a Chinese full stop", QStringLiteral("AXTextArea"), QStringLiteral("Editor"), QStringLiteral("好的。"), 3, true, text,
            QStringLiteral("好的。Please send it")},
        {"a space already there", QStringLiteral("AXTextArea"), QStringLiteral("Editor"), QStringLiteral("by Friday. "), 11, true, text,
            QStringLiteral("by Friday. Please send it")},
        {"a terminal by its role", terminal, QStringLiteral("Editor"), QStringLiteral("make done."), 10, true, text,
            QStringLiteral("make done.Please send it")},
        {"a terminal by its window class", QStringLiteral("AXTextArea"), QStringLiteral("konsole"), QStringLiteral("make done."), 10, true,
            text, QStringLiteral("make done.Please send it")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Desktop desktop;
        desktop.applications.launch(42, QStringLiteral("org.example.editor"), QStringLiteral("Editor"), row.windowClass);
        desktop.applications.setFrontmost(42);
        desktop.rebuild();
        if (row.windowClass != QStringLiteral("Editor"))
            awaitTask(desktop.inserter->target().captureTargetApp(std::nullopt, false));
        desktop.accessibility.set(desktop.field, AX::role, row.role);
        desktop.accessibility.set(desktop.field, AX::value, row.value);
        desktop.accessibility.set(desktop.field, AX::selectedTextRange, AccessibleTextRange {row.caret, 0});
        QString pasted;
        desktop.keys.setOnPaste([&] {
            pasted = QString::fromUtf8(desktop.pasteboard.readByTheFrontApplication().value(0).data(QStringLiteral("text/plain")).value_or(QByteArray()));
            desktop.typeIntoField(pasted);
        });
        if (row.readAhead) {
            desktop.inserter->prepareInsertion();
            AccessibilityCalls::pool().waitForDone(5000);
        }
        EXPECT_EQ(desktop.insert(text).kind, Kind::scheduled);
        ASSERT_TRUE(waitUntil([&] { return desktop.finished(); }));
        EXPECT_EQ(desktop.completions.last(), TargetInsertionResult::confirmedIn(QStringLiteral("Editor")));
        EXPECT_EQ(pasted, row.pasted);
        EXPECT_EQ(desktop.fieldValue(), row.field);
    }
}

// The program's own editors follow the same rule.
TEST(TargetAppInserter, OurOwnEditorsPutTheSameSpaceAfterAFinishedSentence)
{
    QLineEdit line(QStringLiteral("by Friday."));
    line.setCursorPosition(10);
    EXPECT_EQ(TargetAppInserter::insertIntoNativeEditor(QStringLiteral("Please"), &line, false), TargetInsertionResult::confirmedIn(std::nullopt));
    EXPECT_EQ(line.text(), QStringLiteral("by Friday. Please"));

    QPlainTextEdit chinese(QStringLiteral("好的。"));
    chinese.moveCursor(QTextCursor::End);
    EXPECT_EQ(TargetAppInserter::insertIntoNativeEditor(QStringLiteral("下一个"), &chinese, false), TargetInsertionResult::confirmedIn(std::nullopt));
    EXPECT_EQ(chinese.toPlainText(), QStringLiteral("好的。下一个"));
}

// A paste describes the front application once and then asks only which process is in
// front; a desktop that knows the answer at once is asked with no look on another thread.
// Either way, the front moving to another application before the keystroke stops the paste.
TEST(TargetAppInserter, ThePasteDescribesTheFrontOnceAndTakesAKnownAnswerWithoutALook)
{
    const struct {
        const char* name;
        bool knows;
        bool movesAway;
        int descriptions;
    } cases[] = {
        {"looked up", false, false, 1},
        {"looked up, the front moves away", false, true, 2},
        {"known", true, false, 0},
        {"known, the front moves away", true, true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Desktop desktop;
        FrontLooks looks(desktop.applications);
        looks.knows = c.knows;
        desktop.answerFrontQuestionsWith(&looks);
        desktop.applications.launch(77, QStringLiteral("org.example.other"));
        desktop.onSleep = [&](std::chrono::milliseconds) {
            if (c.movesAway && desktop.sleeps.size() == 1)
                desktop.applications.setFrontmost(77);
        };
        looks.counting = true;
        desktop.insert(QStringLiteral("go"), false);
        ASSERT_TRUE(waitUntil([&] { return desktop.finished(); }));
        if (c.movesAway) {
            EXPECT_EQ(desktop.completions.last(), TargetInsertionResult::retained(InsertionReason::gateFailed));
            EXPECT_EQ(desktop.fieldValue(), QStringLiteral("ab"));
            EXPECT_TRUE(desktop.keys.posted().isEmpty());
        } else {
            EXPECT_EQ(desktop.completions.last(), TargetInsertionResult::confirmedIn(QStringLiteral("Editor")));
            EXPECT_EQ(desktop.fieldValue(), QStringLiteral("abgo"));
        }
        EXPECT_EQ(looks.descriptions.load(), c.descriptions);
        if (c.knows)
            EXPECT_EQ(looks.elsewhere.load() + looks.onMainThread.load(), 0);
        else
            EXPECT_GT(looks.elsewhere.load(), c.descriptions);
    }
}
