#include "app/composition/ChatComposition.h"

#include "app/ChatPanelPort.h"
#include "chat/messages/ChatAttachmentThumbnail.h"
#include "chat/panel/ChatComposerBar.h"
#include "chat/messages/ChatImagePreview.h"
#include "chat/panel/ChatPanelContainer.h"
#include "chat/panel/ChatPanelController.h"
#include "hotkeys/HotKeyAudioPreparationRelay.h"
#include "hotkeys/HotKeyManager.h"
#include "platform/linux/QtPointerScreens.h"
#include "platform/linux/x11/X11ClickMonitor.h"
#include "platform/linux/x11/X11EscapeMonitor.h"
#include "platform/linux/x11/X11PointerLocation.h"
#include "platform/linux/x11/X11RunningApplications.h"
#include "platform/MotionPreference.h"
#include "platform/PlatformServices.h"
#include "platform/simulated/input/SimulatedClickMonitor.h"
#include "platform/simulated/input/SimulatedEscapeMonitor.h"
#include "platform/simulated/input/SimulatedPointerScreens.h"
#include "screen/ScreenCaptureService.h"
#include "store/AssistantStore.h"
#include "voice/VoiceFlowSeams.h"

#include <QApplication>

namespace {

// A typed turn, for the application the user was in; that one is looked up without
// waiting on the main thread.
QCoro::Task<> submitTypedForFront(AssistantTurnSubmitter* submitter, QPointer<ChatPanelController> chat, QString prompt,
                                  QList<QUrl> images)
{
    std::optional<RunningApplication> target;
    if (chat) {
        auto looking = chat->preferredExternalApplicationForAction();
        target = co_await std::move(looking);
    }
    auto submitting = submitter->submitTyped(prompt, images, target);
    co_await std::move(submitting);
}

std::unique_ptr<ChatPanelController> makePanel(const PlatformServices& services, AssistantStore& store,
                                               std::shared_ptr<ScreenCaptureService> screenCapture,
                                               const ChatComposition::Inputs& inputs)
{
    // Escape, the screenshot chords and presses in other applications: on X11 only (on
    // Wayland only what reaches our own windows).
    const bool simulated = services.backend == PlatformServices::Backend::Simulated;
    ChatPanelController::Services panel {
        .pasteboard = services.pasteboard.get(),
        .defaults = services.userDefaults.get(),
        .setPreparationBlocked = [](bool blocked) { HotKeyAudioPreparationRelay::shared().setBlocked(blocked); },
        .attachmentFolder = screenCapture->screenshotStorageFolder(),
        .captureRegion = [screenCapture](QString folder) { return screenCapture->captureInteractiveRegion(folder); },
        .copyScreenshotToClipboard = [screenCapture](const CapturedScreenshot& shot) {
            return screenCapture->copyScreenshotToClipboard(shot);
        },
        .voiceInputRunning = [store = &store] { return store->currentInputMode() != InputMode::idle; },
        .applicationWindows = [] { return QApplication::topLevelWidgets(); },
    };
    if (simulated) {
        panel.screens = std::make_shared<SimulatedPointerScreens>();
        panel.escapeMonitor = std::make_shared<SimulatedEscapeMonitor>();
        panel.clickMonitor = std::make_shared<SimulatedClickMonitor>();
    } else {
        panel.screens = std::make_shared<QtPointerScreens>();
        if (!PlatformServices::isWaylandSession()) {
            panel.escapeMonitor = std::make_shared<X11EscapeMonitor>();
            panel.clickMonitor = std::make_shared<X11ClickMonitor>(QByteArray(), X11ClickMonitor::Buttons::any);
        }
    }
    // A region capture is taken over the application that was in front before the panel.
    panel.applications = services.runningApplications;
    if (services.bundle && !services.bundle->identifier().isEmpty())
        panel.ownBundleIdentifier = services.bundle->identifier();
    if (auto* x11 = dynamic_cast<X11RunningApplications*>(services.runningApplications.get()))
        panel.activateApplication = [x11](RunningApplication application) { return x11->activateAsync(std::move(application)); };
    panel.insertionTarget = inputs.insertionTarget;
    if (auto* pointer = dynamic_cast<X11PointerLocation*>(services.pointerLocation.get()))
        panel.leftButtonDown = [pointer] { return pointer->leftButtonDown().value_or(false); };
    auto controller = std::make_unique<ChatPanelController>(std::move(panel));
    if (inputs.attachmentPaths)
        inputs.attachmentPaths->setReader(controller->protectedAttachmentPathsReader());
    return controller;
}

} // namespace

ChatComposition::ChatComposition(const PlatformServices& services, AssistantStore& store, Inputs inputs)
    : m_inputs(std::move(inputs))
{
    screenCapture = std::make_shared<ScreenCaptureService>(services);
    panel = makePanel(services, store, screenCapture, m_inputs);
    port = std::make_unique<ChatPanelPort>(*panel, store);
    std::shared_ptr<EscapeMonitor> previewEscape;
    if (services.backend == PlatformServices::Backend::Simulated)
        previewEscape = std::make_shared<SimulatedEscapeMonitor>();
    else if (!PlatformServices::isWaylandSession())
        previewEscape = std::make_shared<X11EscapeMonitor>();
    imagePreview = std::make_unique<ChatImagePreview>(*panel, std::move(previewEscape));
    installViews(services, store);
}

ChatComposition::~ChatComposition() = default;

void ChatComposition::installViews(const PlatformServices& services, AssistantStore& store)
{
    ChatPanelController* chat = panel.get();
    ChatComposition* parts = this;
    Pasteboard* pasteboard = services.pasteboard.get();
    chat->setContentInstaller([chat, store = &store, parts, pasteboard](ChatPanelWindow& window) {
        const std::unique_ptr<HotKeyManager>* hotKeys = parts->m_inputs.hotKeys;
        ChatViewServices views {
            .pasteboard = pasteboard,
            .openImage = [parts](const QUrl& url) {
                if (parts->imagePreview)
                    parts->imagePreview->show(url);
            },
            // Fn is named as the key that plays it here, or the desktop's keys (Wayland).
            .assistantShortcutText = [hotKeys] {
                return *hotKeys ? (*hotKeys)->shortcutDisplayText(HotKeyAction::assistantVoiceInput) : QString();
            },
            .assistantShortcutPressable = [hotKeys] {
                return !*hotKeys || (*hotKeys)->sessionTrigger(HotKeyAction::assistantVoiceInput).pressable();
            },
            .reduceMotion = [motion = parts->m_inputs.motion] { return motion && motion->reduceMotion(); },
        };
        auto* container = new ChatPanelContainer(window, *chat, *store, std::move(views));
        if (*hotKeys) {
            QObject::connect(hotKeys->get(), &HotKeyManager::configuredBindingsChanged, container,
                             &ChatPanelContainer::retranslate);
            QObject::connect(hotKeys->get(), &HotKeyManager::desktopKeysChanged, container,
                             &ChatPanelContainer::retranslate);
        }
    });
}

bool ChatComposition::dismissImagePreviewForEscape()
{
    return imagePreview && imagePreview->dismissForEscapeIfVisible();
}

void ChatComposition::installComposer(AssistantTurnSubmitter& submitter)
{
    ChatPanelController* chat = panel.get();
    const std::unique_ptr<HotKeyManager>* hotKeys = m_inputs.hotKeys;
    const std::unique_ptr<ChatImagePreview>* preview = &imagePreview;
    chat->setComposerFactory([chat, submitter = &submitter, hotKeys, preview] {
        auto* bar = new ChatComposerBar(*chat, ChatComposerBar::Services {
            // About the application the user was in before the panel took the keyboard.
            .submit = [submitter, chat](QString prompt, QList<QUrl> images) {
                return submitTypedForFront(submitter, QPointer<ChatPanelController>(chat), prompt, images);
            },
            .screenshotShortcutText = [hotKeys] {
                return *hotKeys ? (*hotKeys)->shortcutDisplayText(HotKeyAction::partialScreenshot) : QString();
            },
            .makeThumbnail = [preview](const QUrl& url, int size, std::function<void()> remove) {
                return new ChatAttachmentThumbnail(url, size, true, [preview](const QUrl& image) {
                    if (*preview)
                        (*preview)->show(image);
                }, std::move(remove));
            },
        });
        if (*hotKeys)
            QObject::connect(hotKeys->get(), &HotKeyManager::configuredBindingsChanged, bar, &ChatComposerBar::shortcutsChanged);
        return bar;
    });
}
