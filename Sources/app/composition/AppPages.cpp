#include "app/composition/AppPages.h"

#include "account/AccountView.h"
#include "app/AssistantTurnSeams.h"
#include "app/composition/AssistantComposition.h"
#include "app/composition/AudioCueComposition.h"
#include "app/composition/HotKeyComposition.h"
#include "app/composition/HudComposition.h"
#include "app/composition/VoiceInputComposition.h"
#include "app/PlaceholderPage.h"
#include "configuration/AppConfiguration.h"
#include "configuration/L10n.h"
#include "diagnostics/AppLogger.h"
#include "dictionary/DictionaryView.h"
#include "hotkeys/HotKeyDisplay.h"
#include "hotkeys/HotKeyManager.h"
#include "hud/AudioCuePlayer.h"
#include "hud/AudioCuePreferences.h"
#include "hud/ProcessingAnimation.h"
#include "llm/polishing/TranslationPreferences.h"
#include "platform/input/KeyPositions.h"
#include "platform/PlatformServices.h"
#include "platform/SettingsOpener.h"
#include "settings/SettingsView.h"
#include "timeline/CaptureView.h"
#include "timeline/LocalScreenshotCache.h"
#include "voice/CaptureVoiceBridge.h"
#include "voice/VoiceInputFlow.h"

namespace {

QCoro::Task<> noAssistantTurn()
{
    co_return;
}

} // namespace

QWidget* AppPages::make(AppSection section) const
{
    switch (section) {
    case AppSection::capture:
        if (QWidget* page = makeCapturePage())
            return page;
        return new PlaceholderPage(QStringLiteral(L10N_MARK("语音转文本")), QStringLiteral(L10N_MARK("这个页面将在后续版本提供。")));
    case AppSection::settings:
        return makeSettingsPage();
    case AppSection::account:
        return new AccountView(*m_owners.account, false);
    case AppSection::assistant:
    case AppSection::dictionary:
        break;
    }
    return new DictionaryView(*m_owners.store);
}

QWidget* AppPages::makeSettingsPage() const
{
    const PlatformServices& services = *m_owners.services;
    SettingsView::Owners owners;
    owners.store = m_owners.store;
    owners.updater = m_owners.updater;
    owners.onboarding = m_owners.onboarding;
    owners.appVersion = AppConfiguration(services).appVersion();
    owners.clock = services.clock.get();
    VoiceInputComposition* voice = m_owners.voice;
    if (!voice)
        return new SettingsView(std::move(owners));
    owners.hotKeys = voice->hotKeys->hotKeys.get();
    owners.capture = voice->hotKeys->captureSources(services);
    if (const std::shared_ptr<SettingsOpener> opener = services.settingsOpener)
        owners.openDesktopShortcuts = [opener](std::function<void(bool)> done) { opener->openShortcuts(std::move(done)); };
    owners.translation = voice->hud->translation.get();
    owners.audioCues = voice->cues->preferences.get();
    if (AudioCuePlayer* cues = voice->cues->cues.get()) {
        owners.previewCue = [cues](std::function<void(bool)> completion) { cues->preview(std::move(completion)); };
        owners.stopCuePreview = [cues] { cues->stopPreview(); };
    }
    owners.animation = voice->hud->animation.get();
    return new SettingsView(std::move(owners));
}

QWidget* AppPages::makeCapturePage() const
{
    VoiceInputComposition* voice = m_owners.voice;
    const PlatformServices& platform = *m_owners.services;
    if (!voice || !voice->flow || !platform.pasteboard)
        return nullptr;
    HotKeyManager* hotKeys = voice->hotKeys->hotKeys.get();
    CaptureServices services {*m_owners.store, voice->captureVoice(), *platform.pasteboard, AppLogger::shared(),
                              LocalScreenshotCache::shared(), {}, {}};
    services.voiceKeyName = [hotKeys] {
        return hotKeys ? hotKeys->displayName(hotKeys->binding(HotKeyAction::voiceInput))
                       : HotKeyDisplay::functionKeyName(KeyPositions::defaultFunctionKeyName());
    };
    // The submitter is installed later in the launch; a send before that does nothing.
    services.submitAssistantTurn = [voice](QString prompt, QList<QUrl> screenshotURLs) {
        if (!voice->assistant || !voice->assistant->submitter)
            return noAssistantTurn();
        return voice->assistant->submitter->submit(std::move(prompt), std::move(screenshotURLs),
                                                   QStringLiteral("assistant_main_typed"));
    };
    return new CaptureView(std::move(services), AppSection::capture);
}
