#pragma once

#include "insertion/AccessibilityFocusResolver.h"
#include "insertion/FocusedElementSnapshot.h"
#include "insertion/TargetAppInserter.h"

#include <QElapsedTimer>
#include <QFuture>
#include <QUuid>

// One prepared paste: its identity decides whether a late step still applies.
struct TargetAppInserter::PasteDelivery {
    QUuid id = QUuid::createUuid();
    QString text;
    QElapsedTimer started;
    // The services' clock (uptime seconds) at the insert: the deadline counts from here.
    double startedAt = 0;
    CompletionHandler onCompletion;
    std::optional<qint64> expectedProcessID;
    std::optional<AccessibleElement> expectedFocus;
    bool dispatched = false;
    // Insert is still running: an answer decided meanwhile is its return value.
    bool answeringInsert = false;
    std::optional<TargetInsertionResult> insertAnswer;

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

// The front application's focus read ahead of the dispatch that will check it.
struct TargetAppInserter::PreparedFocus {
    qint64 processIdentifier = 0;
    QElapsedTimer age;
    QFuture<DispatchRead> read;
};
