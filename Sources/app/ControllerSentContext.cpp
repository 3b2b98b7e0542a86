/*
 * Hands the voice flow's three sent-context calls to the controller, which is held by reference
 * and has to outlive this object.
 */
#include "app/ControllerSentContext.h"

#include "llm/sentcontext/VoiceSentContextController.h"
#include "platform/RunningApplications.h"

void ControllerSentContext::beginRecording(std::optional<RunningApplication> application)
{
    m_controller.beginRecording(application);
}

QCoro::Task<VoicePolishingContext> ControllerSentContext::polishingContext(QString transcript,
    QList<DictionaryEntry> entries, AssistantSpace space, std::optional<QString> fallbackApplicationName)
{
    // The controller's task is returned as it is, so the caller awaits it directly and no
    // coroutine frame is added here.
    return m_controller.polishingContext(
        std::move(transcript), std::move(entries), space, std::move(fallbackApplicationName));
}

void ControllerSentContext::observeInsertion(const QString& text)
{
    // The write goes on without us; its outcome shows in the controller's status.
    std::optional<QCoro::Task<>> write = m_controller.observeZenuInsertion(text);
    (void)write;
}
