/*
 * Forwards the voice flow's calls to two objects. Reading, tracking and forgetting the target go
 * to the remembered target; preparing, making and cancelling an insertion go to the inserter. Both
 * work on the same target, because the constructor takes it from the inserter it is given. Calls
 * about the watch for corrections go to a third, optional object.
 */
#include "app/TargetAppInserterPort.h"

#include "insertion/CorrectionObservation.h"
#include "insertion/TargetAppInserter.h"

TargetAppInserterPort::TargetAppInserterPort(TargetAppInserter& inserter, CorrectionObservation* observation)
    : m_inserter(inserter)
    , m_target(inserter.target())
    , m_observation(observation)
{
}

void TargetAppInserterPort::cancelDeferredCorrectionObservation(const QString& reason)
{
    // The watch is optional; without one there is nothing to cancel.
    if (m_observation)
        m_observation->cancelDeferredCorrectionObservation(reason);
}

QCoro::Task<> TargetAppInserterPort::captureTargetApp(bool resolveFocus)
{
    return m_target.captureTargetApp(std::nullopt, resolveFocus);
}

std::optional<qint64> TargetAppInserterPort::targetProcessIdentifier() const
{
    return m_target.targetProcessIdentifier();
}

std::optional<RunningApplication> TargetAppInserterPort::targetApplicationSnapshot() const
{
    return m_target.targetApplicationSnapshot();
}

bool TargetAppInserterPort::hasCapturedFocusedTextInput() const
{
    // Answers at once from what is already captured; resolvedFocusedTextInput is the variant that
    // waits for the focus to be read.
    return m_target.targetFocusedElement().has_value();
}

QCoro::Task<bool> TargetAppInserterPort::resolvedFocusedTextInput()
{
    // The read has short deadlines of its own; this only bounds the wait for its end.
    const std::optional<AccessibleElement> element = co_await m_target.resolvedTargetFocus(std::chrono::seconds(2));
    // Callers learn whether an element was found, not which one.
    co_return element.has_value();
}

void TargetAppInserterPort::cancelTargetFocusPreparation()
{
    m_target.cancelTargetFocusPreparation();
}

void TargetAppInserterPort::cancelPendingInsertion()
{
    m_inserter.cancelPendingInsertion();
}

void TargetAppInserterPort::prepareInsertion()
{
    m_inserter.prepareInsertion();
}

void TargetAppInserterPort::clearTargetApp()
{
    m_target.clearTargetApp();
}

void TargetAppInserterPort::startTrackingUserFocus()
{
    m_target.startTrackingUserFocus();
}

std::optional<QRectF> TargetAppInserterPort::overlayAnchorRect() const
{
    return m_target.overlayAnchorRect();
}

std::optional<OverlayAnchorProvider> TargetAppInserterPort::makeOverlayAnchorProvider()
{
    return m_target.makeOverlayAnchorProvider();
}

TargetInsertionResult TargetAppInserterPort::insert(const QString& text, bool followsCurrentFocus,
    CorrectionHandler onExternalCorrection, ObservationFinishedHandler onCorrectionObservationFinished,
    CompletionHandler onCompletion)
{
    // The handlers arrive by value and are moved on, so they must not be used here after this
    // call.
    return m_inserter.insert(text, followsCurrentFocus, std::move(onExternalCorrection),
                             std::move(onCorrectionObservationFinished), std::move(onCompletion));
}
