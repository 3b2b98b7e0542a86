#pragma once

#include "settings/HotKeyCaptureField.h"
#include "settings/HotKeySettingsCard.h"
#include "settings/ProcessingAnimationPreviewButton.h"
#include "settings/TranslationTargetEditor.h"
#include "configuration/FeedbackButton.h"

#include <QComboBox>
#include <QLabel>
#include <QPointer>
#include <QWidget>

#include <functional>

class AppUpdater;
class AssistantStore;
class AudioCuePreferences;
class Clock;
class HotKeyManager;
class OnboardingSeam;
class ProcessingAnimationPreferences;
class QVBoxLayout;
class TranslationPreferences;

// The settings page: hot keys, languages, cue and animation, permissions, the guide's
// replay and updates, in one scrolling column. It keeps only view state; every value is
// changed through its owner, and shown again as the owner then holds it.
class SettingsView final : public QWidget {
    Q_OBJECT
public:
    struct Owners {
        AssistantStore* store = nullptr;
        // None: the hot keys were never installed; the card says so.
        HotKeyManager* hotKeys = nullptr;
        HotKeyCaptureField::Sources capture;
        int deactivationGraceMs = 300;
        // The desktop's shortcut settings, where a Wayland desktop assigns the keys.
        std::function<void(std::function<void(bool opened)>)> openDesktopShortcuts;
        TranslationPreferences* translation = nullptr;
        // None: no sound output; the cue row is left out.
        AudioCuePreferences* audioCues = nullptr;
        std::function<void(std::function<void(bool success)>)> previewCue;
        std::function<void()> stopCuePreview;
        ProcessingAnimationPreferences* animation = nullptr;
        const Clock* clock = nullptr;
        AppUpdater* updater = nullptr;
        OnboardingSeam* onboarding = nullptr;
        QString appVersion;
    };

    explicit SettingsView(Owners owners, QWidget* parent = nullptr);
    // Leaving the page stops a cue preview, abandons a capture and resumes the hot keys.
    ~SettingsView() override;

    HotKeySettingsCard* hotKeyCard() const { return m_hotKeys; }
    FeedbackButton* cuePreviewButton() const { return m_cuePreview; }
    QLabel* cuePreviewFailure() const { return m_cueFailure; }
    QComboBox* cueMenu() const { return m_cueMenu; }
    QComboBox* animationMenu() const { return m_animationMenu; }
    ProcessingAnimationPreviewButton* animationPreview() const { return m_animationPreview; }
    FeedbackButton* translationButton() const { return m_translationButton; }
    TranslationTargetEditor* translationEditor() const { return m_editor; }
    FeedbackButton* onboardingButton() const { return m_onboardingButton; }
    bool isPreviewingAudio() const { return m_previewingAudio; }
    bool audioPreviewFailed() const { return m_previewFailed; }
    void openTranslationEditor();

private:
    void build();
    QWidget* languageSection();
    QWidget* personalizationSection();
    QWidget* permissionSection();
    QWidget* onboardingSection();
    void renderCuePreview();
    void renderTranslationButton();
    void cuePreviewPressed();
    void replayOnboarding();

    Owners m_owners;
    bool m_previewingAudio = false;
    bool m_previewFailed = false;
    QVBoxLayout* m_column = nullptr;
    QPointer<QWidget> m_page;
    QPointer<HotKeySettingsCard> m_hotKeys;
    QPointer<FeedbackButton> m_cuePreview;
    QPointer<QLabel> m_cueFailure;
    QPointer<QComboBox> m_cueMenu;
    QPointer<QComboBox> m_animationMenu;
    QPointer<ProcessingAnimationPreviewButton> m_animationPreview;
    QPointer<FeedbackButton> m_translationButton;
    QPointer<TranslationTargetEditor> m_editor;
    QPointer<FeedbackButton> m_onboardingButton;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
