#include "InserterDesktop.h"

#include "support/QtPrinters.h"
#include "support/WaitUntil.h"

#include <gtest/gtest.h>

using namespace InserterDesktop;
using Kind = TargetInsertionResult::Kind;

namespace {

// Reads ahead as the voice flow does at a dictation's stop, and lets the focus read end.
void prepare(Desktop& desktop)
{
    desktop.inserter->prepareInsertion();
    AccessibilityCalls::pool().waitForDone(5000);
}

} // namespace

// Read ahead, the user's clipboard is not read again when the text comes: the text is on
// the clipboard the moment insert returns, and the dispatch spares the reads made ahead.
TEST(TargetAppInserterPreparation, TheTextGoesOutAtOnceAndTheClipboardReadAheadComesBack)
{
    int snapshots = 0;
    qsizetype readsWithout = 0;
    for (const bool prepared : {false, true}) {
        SCOPED_TRACE(prepared ? "read ahead" : "not read ahead");
        Desktop desktop;
        desktop.pasteboard.setOnSnapshot([&] { ++snapshots; });
        snapshots = 0;
        if (prepared)
            prepare(desktop);
        EXPECT_EQ(snapshots, prepared ? 1 : 0);
        const qsizetype readsBefore = desktop.accessibility.reads().size();
        EXPECT_EQ(desktop.insert(QStringLiteral("go")).kind, Kind::scheduled);
        if (prepared) {
            EXPECT_EQ(desktop.pasteboard.items(), QList<PasteboardItem> {Pasteboard::transientTextItem(QStringLiteral("go"))});
        }
        EXPECT_EQ(snapshots, 1);
        ASSERT_TRUE(waitUntil([&] { return desktop.finished(); }));
        EXPECT_EQ(desktop.completions.last(), TargetInsertionResult::confirmedIn(QStringLiteral("Editor")));
        EXPECT_EQ(desktop.fieldValue(), QStringLiteral("abgo"));
        EXPECT_EQ(desktop.pasteboard.items(), QList<PasteboardItem> {richClipboard()});
        const qsizetype reads = desktop.accessibility.reads().size() - readsBefore;
        if (prepared)
            EXPECT_LT(reads, readsWithout);
        else
            readsWithout = reads;
    }
}

// Whatever changes between the reading ahead and the text, the delivery ends as it would
// have without it: what is outdated is read anew.
TEST(TargetAppInserterPreparation, WhatChangesAfterTheReadAheadIsReadAnew)
{
    PasteboardItem copied;
    copied.setData(QStringLiteral("text/plain"), QByteArrayLiteral("copied meanwhile"));
    const struct {
        const char* name;
        std::function<void(Desktop&)> meanwhile;
        TargetInsertionResult result;
        QList<PasteboardItem> clipboard;
        QString field;
    } cases[] = {
        {"another application copies", [&](Desktop& d) { d.pasteboard.writeItem(copied); },
            TargetInsertionResult::confirmedIn(QStringLiteral("Editor")), {copied}, QStringLiteral("abgo")},
        {"the user moves to another field",
            [](Desktop& d) {
                const AccessibleElement other = d.accessibility.addElement(d.app, {{AX::role, QStringLiteral("AXTextField")},
                    {AX::value, QStringLiteral("xy")}, {AX::selectedTextRange, AccessibleTextRange {2, 0}}});
                d.accessibility.setSystemFocus(other);
                d.keys.setOnPaste([&d, other] {
                    d.accessibility.set(other, AX::value, QStringLiteral("xygo"));
                    d.accessibility.set(other, AX::selectedTextRange, AccessibleTextRange {4, 0});
                });
            },
            TargetInsertionResult::confirmedIn(QStringLiteral("Editor")), {richClipboard()}, QStringLiteral("ab")},
        {"the field becomes a password field",
            [](Desktop& d) { d.accessibility.set(d.field, AX::subrole, QStringLiteral("AXSecureTextField")); },
            TargetInsertionResult::blocked(InsertionReason::protectedInput), {richClipboard()}, QStringLiteral("ab")},
        {"an input method starts composing",
            [](Desktop& d) { d.accessibility.set(d.field, AX::markedText, QStringLiteral("ni")); },
            TargetInsertionResult::blocked(InsertionReason::composing), {richClipboard()}, QStringLiteral("ab")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Desktop desktop;
        prepare(desktop);
        c.meanwhile(desktop);
        desktop.insert(QStringLiteral("go"));
        ASSERT_TRUE(waitUntil([&] { return desktop.finished(); }));
        EXPECT_EQ(desktop.completions.last(), c.result);
        EXPECT_EQ(desktop.fieldValue(), c.field);
        EXPECT_TRUE(waitUntil([&] { return desktop.pasteboard.items() == c.clipboard; }));
    }
}

// Our own text, still on the clipboard while a delivery that could not be verified waits for
// its paste to read it, is never read ahead as the user's: the next delivery gives it back.
TEST(TargetAppInserterPreparation, OurOwnTextIsNeverReadAheadAsTheUsers)
{
    Desktop desktop;
    *desktop.heldSleep = TargetAppInserter::pasteReadPoll;
    desktop.keys.setOnPaste([] {});
    desktop.accessibility.setSystemFocus(std::nullopt, AccessibilityError::noValue);
    desktop.insert(QStringLiteral("one"));
    ASSERT_TRUE(waitUntil([&] { return desktop.finished(); }));
    ASSERT_EQ(desktop.completions.last(), TargetInsertionResult::retained(InsertionReason::unverifiedClipboardSoon));
    desktop.keys.setOnPaste([&] { desktop.pasteIntoField(); });
    desktop.accessibility.setSystemFocus(desktop.field);
    int snapshots = 0;
    desktop.pasteboard.setOnSnapshot([&] { ++snapshots; });
    prepare(desktop);
    EXPECT_EQ(snapshots, 0);
    desktop.completions.clear();
    desktop.insert(QStringLiteral("two"));
    ASSERT_TRUE(waitUntil([&] { return desktop.finished(); }));
    EXPECT_EQ(desktop.completions.last(), TargetInsertionResult::confirmedIn(QStringLiteral("Editor")));
    EXPECT_EQ(desktop.pasteboard.items(), QList<PasteboardItem> {richClipboard()});
}
