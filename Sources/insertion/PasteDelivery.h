#pragma once

#include "insertion/DeliveryDeadline.h"
#include "insertion/FocusedElementSnapshot.h"
#include "insertion/TargetAppInserter.h"

#include <QElapsedTimer>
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
