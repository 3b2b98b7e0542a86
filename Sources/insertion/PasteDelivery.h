#pragma once

#include "insertion/AccessibilityFocusResolver.h"
#include "insertion/FocusedElementSnapshot.h"
#include "insertion/TargetAppInserter.h"

#include <QElapsedTimer>
#include <QFuture>
#include <QPromise>
#include <QUuid>

// One prepared paste: its identity decides whether a late step still applies.
struct TargetAppInserter::PasteDelivery {
    QUuid id = QUuid::createUuid();
    QString text;
    QElapsedTimer started;
    // The services' clock (uptime seconds) at the insert: the deadline counts from here.
    double startedAt = 0;
    PasteboardSnapshot clipboard;
    qint64 clipboardRevision = 0;
    // The text is on the clipboard (and `clipboard` holds what was there before).
    bool written = false;
    // The clipboard held our own earlier text with nothing of the user's kept: there is
    // nothing to give back, and that was said before.
    bool userClipboardLostBefore = false;
    // False when `clipboard` is not the user's whole clipboard (its text was not handed
    // over, or someone copied while it was read): it is then never written back.
    bool restores = true;
    CompletionHandler onCompletion;
    std::optional<qint64> expectedProcessID;
    std::optional<AccessibleElement> expectedFocus;
    bool dispatched = false;
    // How often other programs had read our text when the keystroke went out.
    std::optional<qint64> readsAtKeystroke;

    QString fullID() const { return id.toString(QUuid::WithoutBraces).toUpper(); }
    QString shortID() const { return fullID().left(8); }
};

// What the dispatch reads of the front application before the final gate; none of it
// depends on the text, so it may be read ahead while a dictation is transcribed.
struct TargetAppInserter::DispatchRead {
    bool secureEventInput = false;
    bool trusted = true;
    AccessibilityFocusResolver::Snapshot focus;
    std::optional<AccessibleElement> editable;
    std::optional<InsertionGuards::InputIssue> issue;

    // Blocking, in one read batch; any thread.
    static DispatchRead read(AccessibilityService& service, qint64 processIdentifier);
};

// The user's clipboard as read before our text covers it.
struct TargetAppInserter::UsersClipboard {
    PasteboardSnapshot snapshot;
    // The change count it was read at.
    qint64 revision = 0;
    // False when copies kept coming while it was read: it is not the user's whole clipboard.
    bool whole = true;
    // Its owner did not hand it over whole in time: nothing may cover it.
    bool unreadable = false;
};

// The user's clipboard read ahead of the insert that will take it.
struct TargetAppInserter::PreparedClipboard {
    // The change count when the read began.
    qint64 revision = 0;
    QElapsedTimer age;
    std::optional<UsersClipboard> read;
    // Finished once `read` is set; cancelled when it never will be.
    QPromise<void> done;
};

// The front application's focus read ahead of the dispatch that will check it.
struct TargetAppInserter::PreparedFocus {
    qint64 processIdentifier = 0;
    QElapsedTimer age;
    QFuture<DispatchRead> read;
};
