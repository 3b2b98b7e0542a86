#pragma once

#include <functional>
#include <memory>
#include <optional>

class AssistantStore;
class AssistantTurnSubmitter;
class ChatImagePreview;
class ChatPanelController;
class ChatPanelPort;
class HotKeyManager;
class MotionPreference;
class ScreenCaptureService;
struct ChatAttachmentPaths;
struct PlatformServices;
struct RunningApplication;

// The floating chat panel the assistant answers in: its window contents, the attachment
// preview, its composer and the port the voice flow and the updater reach it through.
struct ChatComposition {
    struct Inputs {
        // The panel's attachments, kept from the screenshot prune.
        std::shared_ptr<ChatAttachmentPaths> attachmentPaths;
        // The application the voice input remembered as its target.
        std::function<std::optional<RunningApplication>()> insertionTarget;
        // Read when a panel window is made: the hot keys are installed later in the launch.
        const std::unique_ptr<HotKeyManager>* hotKeys = nullptr;
        std::shared_ptr<MotionPreference> motion;
    };

    ChatComposition(const PlatformServices& services, AssistantStore& store, Inputs inputs);
    ~ChatComposition();

    // Closes the attachment preview when it is open; true when it did.
    bool dismissImagePreviewForEscape();
    // The panel's composer sends typed requests through the assistant's pipeline.
    void installComposer(AssistantTurnSubmitter& submitter);

    // The region captures of the panel, shared with the assistant's tools.
    std::shared_ptr<ScreenCaptureService> screenCapture;
    std::unique_ptr<ChatPanelController> panel;
    std::unique_ptr<ChatPanelPort> port;
    std::unique_ptr<ChatImagePreview> imagePreview;

private:
    void installViews(const PlatformServices& services, AssistantStore& store);

    Inputs m_inputs;
};
