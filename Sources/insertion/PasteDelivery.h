#pragma once

#include "insertion/AccessibilityFocusResolver.h"
#include "insertion/DeliveryDeadline.h"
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
    // Fixed at the insert; every wait and look of the delivery is cut to it.
    DeliveryDeadline deadline;
    // The keystroke goes out no earlier than this.
    DeliveryDeadline dispatchAt;
    CompletionHandler onCompletion;
    CorrectionHandler onExternalCorrection;
    ObservationFinishedHandler onFinished;
    std::optional<qint64> expectedProcessID;
    std::optional<AccessibleElement> expectedFocus;
    // The application in front when the delivery began, as far as it was seen.
    std::optional<qint64> frontAtStart;
    // That application is a terminal by its window class.
    bool frontIsTerminal = false;
    // The front application as this delivery last described it.
    std::optional<RunningApplication> front;
    bool dispatched = false;
    // When the target last stopped answering (or answered only late): right after, it may
    // tell a passing focus, so a change it shows then is read again for a moment.
    std::optional<double> stalledAt;
    // Insert is still running: an answer decided meanwhile is its return value.
    bool answeringInsert = false;
    std::optional<TargetInsertionResult> insertAnswer;

    QString fullID() const { return id.toString(QUuid::WithoutBraces).toUpper(); }
    QString shortID() const { return fullID().left(8); }
};

// What the delivery reads of the front application before the final gate; none of it
// depends on the text, so it may be read ahead while a dictation is transcribed.
struct TargetAppInserter::DispatchRead {
    bool secureEventInput = false;
    bool trusted = true;
    AccessibilityFocusResolver::Snapshot focus;
    std::optional<AccessibleElement> editable;
    std::optional<InsertionGuards::InputIssue> issue;
    // The end of the editable element's text before its caret; none for a password field,
    // a terminal, or a field that did not tell.
    std::optional<QString> beforeCaret;
    // Read while the text was made, not by this delivery.
    bool readAhead = false;

    // Blocking, in one read batch; any thread.
    static DispatchRead read(AccessibilityService& service, qint64 processIdentifier);
};

// The front application's focus read ahead of the delivery that will check it.
struct TargetAppInserter::PreparedFocus {
    qint64 processIdentifier = 0;
    QElapsedTimer age;
    QFuture<DispatchRead> read;
};

// The final look at the target right before the keystroke, when it holds.
struct TargetAppInserter::GateCheck {
    // The field as the gate read it (value, selection, frame).
    std::optional<FocusedElementSnapshot> field;
    // The read ahead the gate checked no longer describes the target: read it anew.
    bool readAheadOutdated = false;
};

// What the looks at the field after the keystroke found.
struct TargetAppInserter::Verification {
    bool confirmed = false;
    // The field still read as before the keystroke.
    bool notTaken = false;
    int unansweredLooks = 0;
    std::optional<QRectF> rect;
};
