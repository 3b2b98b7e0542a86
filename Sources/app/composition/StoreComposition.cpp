#include "app/composition/StoreComposition.h"

#include "app/ChatPanelPort.h"
#include "assistant/routing/ContextEngine.h"
#include "llm/polishing/ASRContextAssembler.h"
#include "onboarding/permissions/PermissionGuidanceFactory.h"
#include "platform/PlatformServices.h"
#include "screen/ScreenCaptureService.h"
#include "store/AssistantStore.h"

std::shared_ptr<AssistantStore> StoreComposition::make(const PlatformServices& services, Inputs inputs)
{
    AssistantStore::Collaborators collaborators;
    collaborators.platform = services;
    const Clock* clock = services.clock.get();
    collaborators.assembleTranscriptionContext = [clock](AssistantSpace space, const AssistantSnapshot& snapshot) {
        return ASRContextAssembler::assemble(space, snapshot, *clock);
    };
    collaborators.idlePrompt = std::move(inputs.idlePrompt);
    collaborators.pruneScreenshots = [services, chat = inputs.chatAttachmentPaths](QSet<QString> protectedPaths) {
        ScreenCaptureService(services).pruneScreenshotStorage(protectedPaths + chat->read());
    };
    // The permission buttons open the desktop's settings page and the guidance panel.
    collaborators.makeGuidance = permissionGuidanceFactory(services);
    collaborators.toast = std::move(inputs.toast);
    // A dictionary review names the remembered target's (or the front) application and window.
    collaborators.reviewEnvironment = [services, target = std::move(inputs.reviewTarget)] {
        return ContextEngine::capture(ContextEngineServices::from(services, target()));
    };
    return std::make_shared<AssistantStore>(std::move(collaborators));
}
