/*
 * Forwards each toast call of three interfaces to the one overlay controller, which it holds by
 * reference and which must therefore outlive it. It keeps no state of its own.
 */
#include "app/ScreenOverlayPort.h"

#include "chat/overlay/ScreenOverlayController.h"

void ScreenOverlayPort::hide()
{
    m_controller.hide();
}

void ScreenOverlayPort::showReplyToast(const QString& message, const QString& prompt, const QUuid& id)
{
    // The id is the controller's fourth parameter, so the third is filled with an empty value.
    m_controller.showReplyToast(message, prompt, {}, id);
}

void ScreenOverlayPort::showTranslationEchoToast(const QString& text, AnchorProvider anchor, const QUuid& id)
{
    // The anchor arrives by value and is moved on to spare a copy.
    m_controller.showTranslationEchoToast(text, std::move(anchor), id);
}

void ScreenOverlayPort::hideTranslationEchoToast(const QUuid& id, const QString& reason)
{
    m_controller.hideTranslationEchoToast(id, reason);
}

void ScreenOverlayPort::showReplyToast(const QString& message, const QString& prompt)
{
    m_controller.showReplyToast(message, prompt);
}

void ScreenOverlayPort::showReplyErrorToast(const QString& message, const QString& prompt)
{
    m_controller.showReplyErrorToast(message, prompt);
}
