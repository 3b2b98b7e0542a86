#pragma once

#include "updates/ChatPanelSeam.h"
#include "voice/VoiceFlowSeams.h"

#include <QMutex>
#include <QMutexLocker>
#include <QSet>

#include <functional>

class AssistantStore;
class ChatPanelController;
class UserDefaults;

// The chat panel's attachment files as the screenshot prune reads them on its worker
// thread; until the panel exists, those a relaunch for an update keeps.
struct ChatAttachmentPaths {
    // Seeds the reader from the update's saved attachments (none without defaults).
    explicit ChatAttachmentPaths(UserDefaults* defaults = nullptr);
    QSet<QString> read()
    {
        const QMutexLocker lock(&mutex);
        return reader ? reader() : QSet<QString>();
    }
    void setReader(std::function<QSet<QString>()> source)
    {
        const QMutexLocker lock(&mutex);
        reader = std::move(source);
    }

private:
    QMutex mutex;
    std::function<QSet<QString>()> reader;
};

// The chat panel as the voice flow and the updater use it, over the one panel controller
// and the program's store.
class ChatPanelPort final : public ChatPanelControl, public ChatPanelSeam {
public:
    ChatPanelPort(ChatPanelController& panel, AssistantStore& store) : m_panel(panel), m_store(store) {}

    bool isPickingAttachment() const override;
    bool captureComposerVoiceTargetIfFocused() override;
    bool hasCapturedComposerVoiceDestination() const override;
    void clearCapturedComposerVoiceTarget() override;
    void captureScreenshotAttachment() override;
    void showPendingInteraction(const QString& prompt, const QString& status) override;
    void showPendingInteractionError(const QString& prompt, const QString& message) override;
    void toggleExpandedState(const QString& source) override;
    void ensureLauncher() override;
    void revealForAppActivation() override;
    void hide() override;
    std::optional<TargetInsertionResult> insertDictation(const QString& text) override;

    bool blocksAutomaticUpdate() const override;
    void saveForAppUpdate() override;
    void restoreAfterAppUpdate(AssistantStore& store) override;

private:
    ChatPanelController& m_panel;
    AssistantStore& m_store;
};
