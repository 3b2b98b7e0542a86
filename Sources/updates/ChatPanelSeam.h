#pragma once

class AssistantStore;

// What an update asks of the chat panel: whether it is busy, and keeping its draft,
// attachments and visibility across the relaunch. No panel: nothing to keep.
class ChatPanelSeam {
public:
    virtual ~ChatPanelSeam() = default;

    virtual bool blocksAutomaticUpdate() const { return false; }
    virtual void saveForAppUpdate() {}
    virtual void restoreAfterAppUpdate(AssistantStore&) {}
};
