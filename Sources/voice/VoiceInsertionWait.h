#pragma once

#include "voice/VoiceFlowSeams.h"
#include "configuration/L10n.h"

#include <QCoro/QCoroTask>
#include <QPointer>

#include <chrono>
#include <functional>

class Clock;

// The wait for one delivery of dictated text: the inserter's first answer, then its
// later ones, bounded by a time-out after which the text is kept and the delivery
// withdrawn. A real outcome that comes after the time-out still updates the status.
// Lives on the main thread; every wait ends silently once its owner is gone.
class VoiceInsertionWait {
public:
    // How long a delivery may take before its text is kept.
    static constexpr std::chrono::milliseconds limit {15000};
    static inline const QString timeoutMessage = QStringLiteral(L10N_MARK("回填等待超时；文字已保留，可在{0}中复制。"));

    struct Handlers {
        // Every result the user should be told of, late ones included.
        std::function<void(const TargetInsertionResult&)> status;
        // Every result while the wait runs, the time-out included; may be empty.
        std::function<void(const TargetInsertionResult&)> outcome;
        // The paste went out; may be empty.
        std::function<void()> dispatched;
        // The delivery failed or timed out.
        std::function<void()> failed;
    };

    VoiceInsertionWait(VoiceTextInserter& inserter, Clock& clock, QObject* owner);

    // Inserts `text` (following the current focus) and returns its final result.
    QCoro::Task<TargetInsertionResult> deliver(QString text, VoiceTextInserter::CorrectionHandler onCorrection,
                                               VoiceTextInserter::ObservationFinishedHandler onObservationFinished,
                                               Handlers handlers);

private:
    struct Wait;
    static QCoro::Task<> watch(std::shared_ptr<Wait> wait);

    VoiceTextInserter& m_inserter;
    Clock& m_clock;
    QPointer<QObject> m_owner;
};
