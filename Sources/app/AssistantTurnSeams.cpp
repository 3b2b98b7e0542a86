/*
 * Carries the voice flow's assistant work over to the conversation service and the store. The
 * submitter packs the words, pictures and origin of a turn into one submission and awaits the
 * service until that turn's task ends; the screenshot half forwards its calls to the store, where
 * the sessions are kept. Both halves hold the store by reference, so it must outlive them and the
 * tasks they start.
 */
#include "app/AssistantTurnSeams.h"

#include "assistant/turns/AIChatConversationService.h"
#include "store/AssistantStore.h"

PipelineAssistantTurnSubmitter::PipelineAssistantTurnSubmitter(AssistantTurnContext context, AssistantStore& store)
    : m_context(std::move(context)), m_store(store)
{
}

QCoro::Task<> PipelineAssistantTurnSubmitter::submit(QString prompt, QList<QUrl> screenshotURLs, QString wakeSource)
{
    AssistantSubmission submission {.prompt = prompt, .screenshotURLs = screenshotURLs, .wakeSource = wakeSource};
    // Only this wake source marks the pictures as automatic. They are then listed twice: with two
    // hot-key screenshots, screenshotURLs and automaticScreenshotURLs each hold the same two. For
    // another source the automatic list keeps its default.
    if (wakeSource == QLatin1String("assistant_voice_hotkey"))
        submission.automaticScreenshotURLs = screenshotURLs;
    auto submitting = AIChatConversationService::submit(m_context, m_store, submission);
    co_await std::move(submitting);
}

QCoro::Task<> PipelineAssistantTurnSubmitter::submitTyped(QString prompt, QList<QUrl> images,
                                                          std::optional<RunningApplication> target)
{
    // A typed turn names no wake source and marks no picture as automatic; it carries the target
    // application instead.
    AssistantSubmission submission {.prompt = prompt, .screenshotURLs = images, .targetApplication = target};
    auto submitting = AIChatConversationService::submit(m_context, m_store, submission);
    co_await std::move(submitting);
}

namespace {

std::optional<qint32> processID(std::optional<qint64> identifier)
{
    // An absent identifier stays absent instead of turning into process 0.
    if (!identifier)
        return std::nullopt;
    return qint32(*identifier);
}

} // namespace

void StoreAssistantScreenshots::preparePendingScreenshotSession(std::optional<qint64> preferredProcessID)
{
    m_store.preparePendingScreenshotSession(processID(preferredProcessID));
}

void StoreAssistantScreenshots::discardPendingScreenshotSession(const QString& reason)
{
    m_store.discardPendingScreenshotSession(reason);
}

QCoro::Task<bool> StoreAssistantScreenshots::adoptPendingScreenshotSession(int waitMilliseconds, IsCurrent isCurrent)
{
    auto adopting = m_store.adoptPendingScreenshotSession(std::nullopt, waitMilliseconds, std::move(isCurrent));
    co_return co_await std::move(adopting);
}

QCoro::Task<> StoreAssistantScreenshots::requestScreenshotVoiceInput(std::optional<qint64> preferredProcessID,
                                                                    IsCurrent isCurrent)
{
    auto capturing = m_store.requestScreenshotVoiceInput(processID(preferredProcessID), std::nullopt, false, std::move(isCurrent));
    co_await std::move(capturing);
}

void StoreAssistantScreenshots::discardCurrentInputScreenshots(const QString& reason)
{
    m_store.discardCurrentInputScreenshots(reason);
}

std::optional<QUrl> StoreAssistantScreenshots::currentInputScreenshotURL() const
{
    return m_store.currentInputScreenshotURL();
}

QCoro::Task<QList<QUrl>> StoreAssistantScreenshots::finalizeCurrentInputScreenshotURLs(int waitMilliseconds)
{
    auto finalizing = m_store.finalizeCurrentInputScreenshotURLs(waitMilliseconds);
    co_return co_await std::move(finalizing);
}
