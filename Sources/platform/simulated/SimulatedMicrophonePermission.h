#pragma once

#include "platform/audio/MicrophonePermission.h"

#include <QMutex>

#include <optional>
#include <vector>

// A microphone permission that a test sets. Requests are answered at once with the
// scripted answer, or held until `answerPending` when no answer is scripted.
class SimulatedMicrophonePermission final : public MicrophonePermission {
public:
    explicit SimulatedMicrophonePermission(MicrophoneAuthorization status = MicrophoneAuthorization::authorized);

    MicrophoneAuthorization status() const override;
    void requestAccess(std::function<void(bool granted)> completion) override;
    std::optional<MicrophoneAbsence> absence() const override;

    // Test face.
    void setStatus(MicrophoneAuthorization status);
    void setAbsence(std::optional<MicrophoneAbsence> absence);
    void setRequestAnswer(std::optional<bool> answer);
    int requests() const;
    // Answers every held request; the status follows the answer.
    void answerPending(bool granted);

private:
    mutable QMutex m_mutex;
    MicrophoneAuthorization m_status;
    std::optional<MicrophoneAbsence> m_absence;
    std::optional<bool> m_answer;
    int m_requests = 0;
    std::vector<std::function<void(bool)>> m_pending;
};
