#include "app/composition/AssistantComposition.h"

#include "app/AssistantTurnSeams.h"
#include "assistant/reply/ReplyTargetServices.h"
#include "assistant/routing/ContextEngine.h"
#include "assistant/turns/AIConversationRunCoordinator.h"
#include "chat/panel/ChatPanelController.h"
#include "chat/overlay/ScreenOverlayController.h"
#include "configuration/AppConfiguration.h"
#include "platform/linux/SystemHostResolver.h"
#include "platform/PlatformServices.h"
#include "screen/KeyFrameScreenshotBurst.h"
#include "screen/ScreenCaptureService.h"
#include "store/AssistantStore.h"
#include "voice/UndeliveredTexts.h"

#include <QPointer>

AssistantComposition::AssistantComposition(const PlatformServices& services, AssistantStore& store, Inputs inputs)
{
    runs = std::make_unique<AIConversationRunCoordinator>(*inputs.panel, *services.clock);
    std::shared_ptr<ScreenCaptureService> screenCapture = inputs.screenCapture;
    AssistantTurnContext context {
        .tools = ToolContext {LLMCallContext {AppConfiguration(services), {}, {}}},
        .panel = inputs.panel,
        .coordinator = runs.get(),
        .screenshotFolder = screenCapture->screenshotStorageFolder(),
        .temporaryRoot = services.dataFolders->temporaryDirectory(),
    };
    context.tools.llm.runtime.clock = services.clock.get();
    if (services.backend != PlatformServices::Backend::Simulated)
        context.tools.resolver = std::make_shared<SystemHostResolver>();
    context.tools.screenCapture = screenCapture;
    context.tools.frameSource = std::make_shared<ServiceFrameSource>(screenCapture);
    context.routing.contextEngine = ContextEngineServices::from(services, inputs.inserter);
    if (TargetAppInserter* inserter = inputs.inserter) {
        // "帮我回复他": a verified draft pasted into the chat's composer, never sent.
        context.reply = ReplyTargetServices::make(services, *inserter, inputs.conversationLocator);
        context.reply->places = inputs.places;
        if (inputs.undelivered) {
            context.reply->keepUndelivered = [kept = QPointer<UndeliveredTexts>(inputs.undelivered)](QString text, QString reason) {
                if (kept)
                    kept->keep(text, reason);
            };
        }
        ScreenOverlayController* overlays = inputs.overlays;
        context.reply->showReplyToast = [overlays](QString message, QString prompt,
                                                   std::optional<ReplyAgentServices::AnchorProvider> anchor) {
            overlays->showReplyToast(message, prompt, anchor.value_or(ScreenOverlayController::AnchorProvider {}));
        };
        context.reply->showReplyErrorToast = [overlays](QString message, QString prompt) {
            overlays->showReplyErrorToast(message, prompt);
        };
    }
    submitter = std::make_unique<PipelineAssistantTurnSubmitter>(std::move(context), store);
    screenshots = std::make_unique<StoreAssistantScreenshots>(store);
}

AssistantComposition::~AssistantComposition() = default;
