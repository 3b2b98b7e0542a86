#pragma once

#include "voice/VoiceFlowSeams.h"
#include "assistant/conversation/AssistantChatPanel.h"
#include "assistant/conversation/AssistantTurnContext.h"

class AssistantStore;

// The voice flow's assistant hand-off: one assistant turn per utterance. A hot-key
// utterance's screenshots were captured automatically, so the routing may drop them.
class PipelineAssistantTurnSubmitter final : public AssistantTurnSubmitter {
public:
    PipelineAssistantTurnSubmitter(AssistantTurnContext context, AssistantStore& store);
    QCoro::Task<> submit(QString prompt, QList<QUrl> screenshotURLs, QString wakeSource) override;
    QCoro::Task<> submitTyped(QString prompt, QList<QUrl> images, std::optional<RunningApplication> target) override;

private:
    AssistantTurnContext m_context;
    AssistantStore& m_store;
};

// The assistant key's screenshots: the store's screenshot sessions (a pending one from the
// key-down, adopted when the recording starts, else a fresh screenshot).
class StoreAssistantScreenshots final : public AssistantScreenshots {
public:
    explicit StoreAssistantScreenshots(AssistantStore& store) : m_store(store) {}
    void preparePendingScreenshotSession(std::optional<qint64> preferredProcessID) override;
    void discardPendingScreenshotSession(const QString& reason) override;
    QCoro::Task<bool> adoptPendingScreenshotSession(int waitMilliseconds, IsCurrent isCurrent) override;
    QCoro::Task<> requestScreenshotVoiceInput(std::optional<qint64> preferredProcessID, IsCurrent isCurrent) override;
    void discardCurrentInputScreenshots(const QString& reason) override;
    std::optional<QUrl> currentInputScreenshotURL() const override;
    QCoro::Task<QList<QUrl>> finalizeCurrentInputScreenshotURLs(int waitMilliseconds) override;

private:
    AssistantStore& m_store;
};
