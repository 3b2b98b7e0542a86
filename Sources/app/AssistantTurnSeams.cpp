#include "app/AssistantTurnSeams.h"

#include "assistant/AIChatConversationService.h"
#include "configuration/L10n.h"
#include "store/AssistantStore.h"

PipelineAssistantTurnSubmitter::PipelineAssistantTurnSubmitter(AssistantTurnContext context, AssistantStore& store)
    : m_context(std::move(context)), m_store(store)
{
}

QCoro::Task<> PipelineAssistantTurnSubmitter::submit(QString prompt, QList<QUrl> screenshotURLs, QString wakeSource)
{
    AssistantSubmission submission {.prompt = prompt, .screenshotURLs = screenshotURLs, .wakeSource = wakeSource};
    if (wakeSource == QLatin1String("assistant_voice_hotkey"))
        submission.automaticScreenshotURLs = screenshotURLs;
    auto submitting = AIChatConversationService::submit(m_context, m_store, submission);
    co_await std::move(submitting);
}

void AssistantPanelControl::showPendingInteraction(const QString& prompt, const QString& status)
{
    m_panel.showPendingInteraction(m_store, prompt, status, std::nullopt);
}

void AssistantPanelControl::showPendingInteractionError(const QString& prompt, const QString& message)
{
    m_panel.showPendingInteractionError(m_store, prompt, message);
}

void OverlayReplyToasts::showReplyToast(const QString& message, const QString& prompt)
{
    m_overlays.showReplyToast(message, prompt, QUuid::createUuid());
}

void OverlayReplyToasts::showReplyErrorToast(const QString& message, const QString& prompt)
{
    m_overlays.showReplyToast(L10n::message(message), prompt, QUuid::createUuid());
}
