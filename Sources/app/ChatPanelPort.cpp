/*
 * Forwards the voice flow's and the updater's calls to the one chat panel controller, adding the
 * store where the controller asks for it. The port keeps nothing but its two references, so the
 * panel and the store must outlive it. Dictation is the call with a decision in it: the
 * controller's insertion outcome is turned into a result the voice flow understands.
 */
#include "app/ChatPanelPort.h"

#include "chat/panel/ChatPanelController.h"

ChatAttachmentPaths::ChatAttachmentPaths(UserDefaults* defaults)
{
    // The saved paths are read once, here, and this reader returns that copy, so a later read() on
    // the worker thread does not touch the defaults. With no defaults the reader stays empty and
    // read() gives an empty set.
    if (defaults)
        reader = [kept = ChatPanelController::pathsKeptForUpdate(*defaults)] { return kept; };
}

bool ChatPanelPort::isPickingAttachment() const
{
    return m_panel.model().isPickingAttachment();
}

bool ChatPanelPort::captureComposerVoiceTargetIfFocused()
{
    return m_panel.captureComposerVoiceTargetIfFocused();
}

bool ChatPanelPort::hasCapturedComposerVoiceDestination() const
{
    return m_panel.hasCapturedComposerVoiceDestination();
}

void ChatPanelPort::clearCapturedComposerVoiceTarget()
{
    m_panel.clearCapturedComposerVoiceTarget();
}

void ChatPanelPort::captureScreenshotAttachment()
{
    // Runs detached: nothing here waits for the capture or learns its outcome.
    QCoro::connect(m_panel.captureScreenshotAttachment(m_store), &m_panel, [] {});
}

void ChatPanelPort::showPendingInteraction(const QString& prompt, const QString& status)
{
    m_panel.showPendingInteraction(m_store, prompt, status, std::nullopt);
}

void ChatPanelPort::showPendingInteractionError(const QString& prompt, const QString& message)
{
    m_panel.showPendingInteractionError(m_store, prompt, message);
}

void ChatPanelPort::toggleExpandedState(const QString& source)
{
    m_panel.toggleExpandedState(m_store, source);
}

void ChatPanelPort::ensureLauncher()
{
    m_panel.ensureLauncher(m_store);
}

void ChatPanelPort::revealForAppActivation()
{
    m_panel.revealForAppActivation();
}

void ChatPanelPort::hide()
{
    m_panel.hide();
}

std::optional<TargetInsertionResult> ChatPanelPort::insertDictation(const QString& text)
{
    // No result at all means the dictation was not aimed at the composer, which differs from a
    // retained text.
    if (!m_panel.hasCapturedComposerVoiceDestination())
        return std::nullopt;
    using Insertion = ChatPanelController::ComposerInsertion;
    switch (m_panel.insertVoiceTextIntoFocusedComposer(text)) {
    case Insertion::inserted:
        return TargetInsertionResult::confirmedIn(std::nullopt);
    case Insertion::empty:
        return TargetInsertionResult::make(TargetInsertionResult::Kind::emptyText);
    case Insertion::composing:
        return TargetInsertionResult::retained(InsertionReason::composing);
    case Insertion::notFocused:
        break;
    }
    // The panel collapsed or lost the keyboard meanwhile: kept, never typed out of sight.
    return TargetInsertionResult::retained(InsertionReason::focusChanged);
}

bool ChatPanelPort::blocksAutomaticUpdate() const
{
    return m_panel.blocksAutomaticUpdate();
}

void ChatPanelPort::saveForAppUpdate()
{
    m_panel.saveForAppUpdate();
}

void ChatPanelPort::restoreAfterAppUpdate(AssistantStore& store)
{
    m_panel.restoreAfterAppUpdate(store);
}
