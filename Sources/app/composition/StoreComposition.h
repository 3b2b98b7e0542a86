#pragma once

#include <QString>

#include <functional>
#include <memory>

class AssistantStore;
class ReplyToastPresenter;
class TargetAppInserter;
struct ChatAttachmentPaths;
struct PlatformServices;

// The one store of the process: notes, dictionary and sessions every view reads, with what
// it asks of the program around it.
namespace StoreComposition {

struct Inputs {
    // The hot keys' idle prompt; empty before they are installed.
    std::function<QString()> idlePrompt;
    // The chat panel's pending attachments and those kept for a relaunch, kept from the
    // screenshot prune.
    std::shared_ptr<ChatAttachmentPaths> chatAttachmentPaths;
    std::shared_ptr<ReplyToastPresenter> toast;
    // The voice input's remembered target; none without one.
    std::function<const TargetAppInserter*()> reviewTarget;
};

std::shared_ptr<AssistantStore> make(const PlatformServices& services, Inputs inputs);

} // namespace StoreComposition
