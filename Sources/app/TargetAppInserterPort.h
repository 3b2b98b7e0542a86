#pragma once

#include "app/VoiceFlowSeams.h"

class TargetAppInserter;

// The voice flow's inserter face over the program's TargetAppInserter.
class TargetAppInserterPort final : public VoiceTextInserter {
public:
    explicit TargetAppInserterPort(TargetAppInserter& inserter);

    void captureTargetApp(bool resolveFocus) override;
    std::optional<qint64> targetProcessIdentifier() const override;
    std::optional<RunningApplication> targetApplicationSnapshot() const override;
    bool hasCapturedFocusedTextInput() const override;
    void cancelTargetFocusPreparation() override;
    void cancelPendingInsertion() override;
    void clearTargetApp() override;
    // No correction watch runs yet, so there is nothing to end.
    void cancelDeferredCorrectionObservation(const QString&) override {}
    std::optional<QRectF> overlayAnchorRect() const override;
    void startTrackingUserFocus() override;
    TargetInsertionResult insert(const QString& text, bool followsCurrentFocus, CorrectionHandler onExternalCorrection,
        ObservationFinishedHandler onCorrectionObservationFinished, CompletionHandler onCompletion) override;

private:
    TargetAppInserter& m_inserter;
};
