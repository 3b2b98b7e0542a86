/*
 * Declares an adapter that lets code written against VoiceTextInserter drive the real inserter and
 * its target. The overrides only forward, so keeping captures, insertions and clearing in the
 * right order is up to the caller.
 */
#pragma once

#include "voice/VoiceFlowSeams.h"

class CorrectionObservation;
class RememberedTarget;
class TargetAppInserter;

// The voice flow's inserter face over the program's TargetAppInserter and its remembered
// target.
class TargetAppInserterPort final : public VoiceTextInserter {
public:
    // `observation`: the watch of pasted texts for corrections, if any.
    explicit TargetAppInserterPort(TargetAppInserter& inserter, CorrectionObservation* observation = nullptr);

    QCoro::Task<> captureTargetApp(bool resolveFocus) override;
    std::optional<qint64> targetProcessIdentifier() const override;
    std::optional<RunningApplication> targetApplicationSnapshot() const override;
    bool hasCapturedFocusedTextInput() const override;
    QCoro::Task<bool> resolvedFocusedTextInput() override;
    void cancelTargetFocusPreparation() override;
    void cancelPendingInsertion() override;
    void prepareInsertion() override;
    void clearTargetApp() override;
    void cancelDeferredCorrectionObservation(const QString& reason) override;
    std::optional<QRectF> overlayAnchorRect() const override;
    std::optional<OverlayAnchorProvider> makeOverlayAnchorProvider() override;
    void startTrackingUserFocus() override;
    TargetInsertionResult insert(const QString& text, bool followsCurrentFocus, CorrectionHandler onExternalCorrection,
        ObservationFinishedHandler onCorrectionObservationFinished, CompletionHandler onCompletion) override;

private:
    // Not owned: the inserter, and the target taken from it, must outlive this object.
    TargetAppInserter& m_inserter;
    RememberedTarget& m_target;
    // Null when pasted texts are not watched, so it is tested before use.
    CorrectionObservation* m_observation;
};
