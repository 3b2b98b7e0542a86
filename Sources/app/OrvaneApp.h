#pragma once

#include "platform/PlatformServices.h"

#include <QMainWindow>

#include <memory>

class AccountSession;
class AssistantStore;
class QStackedWidget;

// The application: picks the platform backend, wires the services and shows the main window.
class OrvaneApp {
public:
    explicit OrvaneApp(PlatformServices services);
    ~OrvaneApp();

    // Shows the window and starts the services that talk to the network.
    void start();
    // start(), then the event loop; returns the process exit code.
    int run();

    const PlatformServices& services() const { return m_services; }
    QMainWindow* mainWindow() const { return m_mainWindow.get(); }
    AccountSession& account() const { return *m_account; }
    AssistantStore& store() const { return *m_store; }

private:
    // The voice input: hot keys, recorder, cues, HUD, inserter and the flow (OrvaneAppVoice.cpp).
    struct VoiceInput;
    struct VoiceInputDeleter {
        void operator()(VoiceInput* voice) const;
    };
    void installVoiceInput();
    void installHotKeys();
    void attachVoiceInput();

    void showMainWindow(const QString& reason);

    PlatformServices m_services;
    std::unique_ptr<QMainWindow> m_mainWindow;
    std::unique_ptr<AccountSession> m_account;
    std::unique_ptr<AssistantStore> m_store;
    QStackedWidget* m_root = nullptr;
    // Last: it goes before the store and the account it uses.
    std::unique_ptr<VoiceInput, VoiceInputDeleter> m_voice;
};
