#pragma once

#include "app/ContentView.h"
#include "platform/PlatformServices.h"
#include "platform/ShellPlatform.h"
#include "platform/SingleInstance.h"
#include "voice/UndeliveredTexts.h"

#include <QAction>
#include <QCoro/QCoroTask>
#include <QMenu>
#include <QObject>
#include <QPointer>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>

class AccountSession;
class AppLogger;
class AppMenu;
class AppUpdater;
class AssistantStore;
class ChatPanelSeam;
class HotKeyHealthChecks;
class LaunchClaim;
class LocalAccountStore;
class MainTimers;
class MainWindowController;
class OnboardingSeam;
class QuitSequence;
class QMainWindow;
class StatusTrayIcon;
class ToastRouter;
class VoiceInputComposition;
struct ChatAttachmentPaths;

// The application: the launch sequence in its fixed order, the one main window, the
// answers to a later copy, a browser return and the system's sleep and session switches.
// The menu, the quit sequence, the toasts and the voice input are objects it owns.
class OrvaneApp : public QObject {
    Q_OBJECT
public:
    // What the shell calls on the voice side (hot keys, recorder warm-up, cues, HUD), at
    // its points of the launch. Empty members call the program's own voice input.
    struct VoiceHooks {
        // May run on any thread (the health queue and the main thread).
        std::function<void(const QString& reason)> ensureEventTapsAreHealthy;
        std::function<void()> prepareCues;
        std::function<void()> prepareAudioWarmUp;
        std::function<void()> invalidateAudioWarmUp;
        std::function<void()> prepareHud;
        std::function<void()> installHotKeys;
        // A voice input is recording, starting or transcribing.
        std::function<bool()> voiceInputBusy;
    };
    // Launch and exit marks and the responsiveness watchdog; empty members use the
    // process's shared instances.
    struct Diagnostics {
        std::function<void()> markLaunch;
        std::function<void(const QString& reason)> markCleanExit;
        std::function<void()> startWatchdog;
        std::function<void()> stopWatchdog;
        std::function<void(bool paused, const QString& reason)> pauseWatchdog;
    };
    // The developer harnesses, asked at their points of the launch; each answers whether
    // it takes the run over. Empty members never do.
    struct Harness {
        std::function<bool()> runConversationEvaluation;
        std::function<bool()> measuresAudioStartup;
        std::function<void()> runAudioStartupBenchmark;
        std::function<bool()> startScreenCaptureRegression;
        std::function<bool()> voiceInputRegressionEnabled;
        std::function<std::shared_ptr<QObject>()> installVoiceRegressionObserver;
        // The scripted voice-input run; the voice input reports to it and it drives the router.
        std::shared_ptr<class VoiceRegressionHarness> voiceRegression;
    };
    struct Options {
        // The launch arguments after the program's name.
        QStringList arguments;
        // Single instance and system events; empty members follow the services' backend.
        ShellPlatform shell;
        // Empty: the event loop's timers and the program's logger.
        MainTimers* timers = nullptr;
        AppLogger* logger = nullptr;
        std::shared_ptr<AppUpdater> updater;
        std::shared_ptr<ChatPanelSeam> chatPanel;
        VoiceHooks voice;
        Diagnostics diagnostics;
        Harness harness;
        // A modal alert; a message box unless a test records it.
        std::function<void(const QString& message, const QString& informative)> alert;
        // Ends the event loop with the code (QCoreApplication::exit unless a test records it).
        std::function<void(int code)> exit;
        // Ends a copy that handed over before any window exists (_exit unless a test records it).
        std::function<void(int code)> endProcess;
        // How long the end waits for work still running on the worker pools.
        std::chrono::milliseconds poolDrainDeadline {3000};
    };

    static constexpr std::chrono::milliseconds healthInterval {5000};
    static constexpr std::chrono::milliseconds healthLeeway {250};

    explicit OrvaneApp(PlatformServices services);
    OrvaneApp(PlatformServices services, Options options);
    ~OrvaneApp() override;

    // The launch sequence, then the window or the URL the program was started with.
    void start();
    // start(), then the event loop; returns the process exit code.
    int run();

    // Every quit takes this way: the updater's answer, then the orderly end.
    void requestQuit();
    // The quit's clipboard step.
    QCoro::Task<> giveBackClipboardAtQuit();
    // The desktop session asks to save before a logout it may still cancel.
    void commitDataRequested();
    // URLs opened with the program's scheme: a browser return shows the window.
    void openURLs(const QStringList& urls);

    const PlatformServices& services() const { return m_services; }
    const ShellPlatform& shellPlatform() const { return m_options.shell; }
    QMainWindow* mainWindow() const;
    MainWindowController& windowController() const { return *m_windowController; }
    ContentView* contentView() const { return m_contentView.data(); }
    AccountSession& account() const { return *m_account; }
    AssistantStore& store() const { return *m_store; }
    AppUpdater& updater() const { return *m_updater; }
    OnboardingSeam& onboarding() const { return *m_onboarding; }
    // The voice input; none when the launch ended early.
    VoiceInputComposition* voiceInput() const { return m_voice.get(); }
    QMenu* applicationMenu() const;
    // The copy ended itself at launch (it handed over to the running one).
    bool endedAtLaunch() const { return m_endedAtLaunch; }
    bool terminated() const;
    // Runs every task queued on the health queue so far before returning.
    void drainHealthQueue();
    // The voice flow takes hot-key actions (from the end of the launch).
    bool voiceInputAttached() const;
    // The hot-key manager's idle prompt, empty before the hot keys are installed.
    QString idlePromptText() const;

private:
    // The voice input with its hot keys, assistant, chat panel and guide.
    void installVoiceInput(std::shared_ptr<ChatAttachmentPaths> chatAttachmentPaths);
    // The launch's points on the voice input; hooks given in the options stay theirs.
    void fillVoiceHooks();
    void attachVoiceInput();
    // The chat panel for the updater; none without voice input.
    std::shared_ptr<ChatPanelSeam> installedChatPanel() const;

    // Launch, in the platform's order.
    QString bundleIdentifier() const;
    void applicationWillFinishLaunching();
    void applicationDidFinishLaunching();
    void applicationDidBecomeActive();
    void setApplicationIcon();
    void showStatusIcon();
    void startHotKeyHealthTimer();
    void observeSystemLifecycle();
    void observeReopenRequests();
    // A command of a later copy, for the voice input.
    void runDesktopCommand(const QString& command);
    void reopenRequested(const SingleInstance::ReopenRequest& request);

    // The window and its root view.
    void ensureWindow(const QString& reason);
    void showMainWindow(const QString& reason);
    QWidget* makeRootView();

    // Updates (OrvaneAppUpdates.cpp).
    std::shared_ptr<AppUpdater> makeUpdater(std::shared_ptr<LocalAccountStore> accountStore);

    void log(const QString& message);
    // A kept text copied from the main window's list.
    QCoro::Task<bool> copyKeptText(QString text);
    void ensureTaps(const QString& reason);
    // Waits for the worker pools before the services their jobs read go.
    void drainPools();

    PlatformServices m_services;
    Options m_options;
    bool m_endedAtLaunch = false;
    bool m_started = false;
    bool m_harnessRun = false;
    std::unique_ptr<ToastRouter> m_toasts;
    std::unique_ptr<HotKeyHealthChecks> m_healthChecks;
    std::shared_ptr<AssistantStore> m_store;
    std::unique_ptr<AccountSession> m_account;
    // The voice input's guide.
    OnboardingSeam* m_onboarding = nullptr;
    std::shared_ptr<AppUpdater> m_updater;
    std::unique_ptr<AppMenu> m_menu;
    std::unique_ptr<QuitSequence> m_quit;
    std::unique_ptr<MainWindowController> m_windowController;
    // Before the status icon and the voice input, which both show its texts.
    std::unique_ptr<UndeliveredTexts> m_undelivered = std::make_unique<UndeliveredTexts>();
    std::unique_ptr<StatusTrayIcon> m_statusIcon;
    QPointer<ContentView> m_contentView;
    std::unique_ptr<LaunchClaim> m_launchClaim;
    std::shared_ptr<QObject> m_voiceRegressionObserver;
    std::unique_ptr<VoiceInputComposition> m_voice;
};
