#pragma once

#include "voice/VoiceFlowSeams.h"
#include "assistant/turns/AssistantReplyToasts.h"
#include "store/ReplyToastPresenter.h"

class ScreenOverlayController;

// The voice flow's, the store's and the assistant's toasts on the program's overlay
// controller.
class ScreenOverlayPort final : public ScreenOverlays, public ReplyToastPresenter, public AssistantReplyToasts {
public:
    explicit ScreenOverlayPort(ScreenOverlayController& controller) : m_controller(controller) {}

    void hide() override;
    void showReplyToast(const QString& message, const QString& prompt, const QUuid& id) override;
    void showTranslationEchoToast(const QString& text, AnchorProvider anchor, const QUuid& id) override;
    void hideTranslationEchoToast(const QUuid& id, const QString& reason) override;
    void showReplyToast(const QString& message, const QString& prompt) override;
    // In the error style; the controller translates the message.
    void showReplyErrorToast(const QString& message, const QString& prompt) override;

private:
    ScreenOverlayController& m_controller;
};
