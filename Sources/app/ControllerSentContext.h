#pragma once

#include "voice/VoiceFlowSeams.h"

class VoiceSentContextController;

// The voice flow's sent context, carried by the controller that locks the conversation at
// recording start and records what was pasted into it. The controller's tasks run on
// detached: the flow never waits for a lookup or a history write.
class ControllerSentContext final : public VoiceSentContext {
public:
    explicit ControllerSentContext(VoiceSentContextController& controller) : m_controller(controller) {}

    void beginRecording(std::optional<RunningApplication> application) override;
    QCoro::Task<VoicePolishingContext> polishingContext(QString transcript, QList<DictionaryEntry> entries,
        AssistantSpace space, std::optional<QString> fallbackApplicationName) override;
    void observeInsertion(const QString& text) override;

private:
    VoiceSentContextController& m_controller;
};
