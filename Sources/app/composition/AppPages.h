#pragma once

#include "model/AppSection.h"

class AccountSession;
class AppUpdater;
class AssistantStore;
class OnboardingSeam;
class QWidget;
class VoiceInputComposition;
struct PlatformServices;

// The main window's pages, each over the owners it shows.
class AppPages {
public:
    struct Owners {
        const PlatformServices* services = nullptr;
        AssistantStore* store = nullptr;
        AccountSession* account = nullptr;
        AppUpdater* updater = nullptr;
        OnboardingSeam* onboarding = nullptr;
        // None before the voice input is installed.
        VoiceInputComposition* voice = nullptr;
    };

    explicit AppPages(Owners owners) : m_owners(owners) {}

    QWidget* make(AppSection section) const;

private:
    QWidget* makeSettingsPage() const;
    // None without a voice input or a clipboard.
    QWidget* makeCapturePage() const;

    Owners m_owners;
};
