#pragma once

#include "insertion/TargetAppInserter.h"

#include <QElapsedTimer>
#include <QFuture>
#include <QUuid>

// One prepared paste: its identity decides whether a late step still applies.
struct TargetAppInserter::PasteDelivery {
    QUuid id = QUuid::createUuid();
    QString text;
    QElapsedTimer started;
    PasteboardSnapshot clipboard;
    // The owner was slow: `clipboard` is empty until this read ends with the whole.
    std::optional<QFuture<PasteboardSnapshot>> lateRead;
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

    QString fullID() const { return id.toString(QUuid::WithoutBraces).toUpper(); }
    QString shortID() const { return fullID().left(8); }
};
