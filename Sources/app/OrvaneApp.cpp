#include "app/OrvaneApp.h"

#include "account/AccountSession.h"
#include "app/AppMenu.h"
#include "app/ChatPanelPort.h"
#include "app/composition/AccountComposition.h"
#include "app/composition/AppPages.h"
#include "app/composition/OnboardingComposition.h"
#include "app/composition/StoreComposition.h"
#include "app/composition/VoiceInputComposition.h"
#include "app/ContentView.h"
#include "app/HotKeyHealthChecks.h"
#include "app/KeptTextsView.h"
#include "app/LaunchClaim.h"
#include "app/MainWindowController.h"
#include "app/QuitSequence.h"
#include "insertion/TargetAppInserter.h"
#include "app/StatusTrayIcon.h"
#include "app/ToastRouter.h"
#include "configuration/AppConfiguration.h"
#include "configuration/InterfaceLanguagePreferences.h"
#include "configuration/ZenuCloudConfigurationService.h"
#include "diagnostics/AppLifecycleDiagnostics.h"
#include "diagnostics/AppLogger.h"
#include "diagnostics/AppResponsivenessMonitor.h"
#include "diagnostics/DebugLog.h"
#include "diagnostics/JsonLinesSampleLog.h"
#include "onboarding/OnboardingCoordinator.h"
#include "platform/BackgroundPools.h"
#include "platform/MainTimers.h"
#include "screen/ocr/LocalOCRGate.h"
#include "store/AssistantStore.h"
#include "store/StoreTerminationFlush.h"
#include "updates/AppUpdater.h"
#include "updates/ChatPanelSeam.h"

#include <QApplication>
#include <QMainWindow>
#include <QMessageBox>
#include <QPixmap>
#include <QPointer>
#include <QTimer>

#include <vector>
#include <unistd.h>

namespace {

// A kept text put on the clipboard as the user's own copy; true once it is there.
// A kept text copied as the user's own copy (under the clipboard's keyboard where it needs one).
std::function<QCoro::Task<bool>(QString)> keptTextCopy(std::shared_ptr<Pasteboard> pasteboard)
{
    return [pasteboard](QString text) { return Pasteboard::copyForUser(pasteboard.get(), Pasteboard::textItem(text)); };
}


QString flag(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

// Before anything uses them, the process-wide instances take the facilities this run
// chose, so a simulated run never reaches the real data folder or user defaults.
const PlatformServices& handedToSharedInstances(const PlatformServices& services)
{
    const QString dataFolder = services.dataFolders->orvaneFolder();
    DebugLog::useFolderForShared(dataFolder);
    JsonLinesSampleLog::useFolderForShared(dataFolder);
    InterfaceLanguagePreferences::useDefaultsForShared(services.userDefaults);
    AppLifecycleDiagnostics::useServicesForShared(services);
    AppResponsivenessMonitor::useServicesForShared(services);
    LocalOCRGate::useRecognizerForShared(services.textRecognizer);
    return services;
}

} // namespace

// MARK: initialiser

OrvaneApp::OrvaneApp(PlatformServices services)
    : OrvaneApp(std::move(services), Options())
{
}

OrvaneApp::OrvaneApp(PlatformServices services, Options options)
    : m_services(handedToSharedInstances(services))
    , m_options(std::move(options))
    , m_toasts(std::make_unique<ToastRouter>())
    , m_healthChecks(std::make_unique<HotKeyHealthChecks>())
{
    if (!m_options.timers)
        m_options.timers = &MainTimers::eventLoop();
    if (!m_options.logger)
        m_options.logger = &AppLogger::shared();
    ShellPlatform& shell = m_options.shell;
    const ShellPlatform fallback = ShellPlatform::forBackend(m_services.backend);
    if (!shell.singleInstance)
        shell.singleInstance = fallback.singleInstance;
    if (!shell.systemLifecycle)
        shell.systemLifecycle = fallback.systemLifecycle;
    Diagnostics& diagnostics = m_options.diagnostics;
    if (!diagnostics.markLaunch)
        diagnostics.markLaunch = [] { AppLifecycleDiagnostics::shared().markLaunch(); };
    if (!diagnostics.markCleanExit)
        diagnostics.markCleanExit = [](const QString& reason) { AppLifecycleDiagnostics::shared().markCleanExit(reason); };
    if (!diagnostics.startWatchdog)
        diagnostics.startWatchdog = [] { AppResponsivenessMonitor::shared().start(); };
    if (!diagnostics.stopWatchdog)
        diagnostics.stopWatchdog = [] { AppResponsivenessMonitor::shared().stop(); };
    if (!diagnostics.pauseWatchdog)
        diagnostics.pauseWatchdog = [](bool paused, const QString& reason) {
            AppResponsivenessMonitor::shared().setPaused(paused, reason);
        };
    if (!m_options.exit)
        m_options.exit = [](int code) { QCoreApplication::exit(code); };
    if (!m_options.endProcess)
        m_options.endProcess = [](int code) { ::_exit(code); };
    if (!m_options.alert) {
        m_options.alert = [this](const QString& message, const QString& informative) {
            QMessageBox box(mainWindow());
            box.setWindowTitle(QStringLiteral("Vocari"));
            box.setText(message);
            box.setInformativeText(informative);
            box.exec();
        };
    }

    const Harness& harness = m_options.harness;
    if (harness.runConversationEvaluation && harness.runConversationEvaluation()) {
        m_endedAtLaunch = true;
        return;
    }
    m_launchClaim = std::make_unique<LaunchClaim>(LaunchClaim::Context {
        .singleInstance = m_options.shell.singleInstance.get(),
        .bundleIdentifier = bundleIdentifier(),
        .dataFolder = m_services.dataFolders->orvaneFolder(),
        .arguments = m_options.arguments,
        .appBuild = [this] { return AppConfiguration(m_services).appBuild(); },
        .log = [this](const QString& line) { log(line); },
        .endProcess = m_options.endProcess,
    });
    const bool measuresAudio = harness.measuresAudioStartup && harness.measuresAudioStartup();
    if (!measuresAudio) {
        if (!m_launchClaim->claimName(QStringLiteral("singleInstance terminateDuplicateEarly"))
            || !m_launchClaim->holdDataFolder()) {
            m_endedAtLaunch = true;
            return;
        }
    }
    // Only the copy that runs opens the desktop's sessions.
    m_services.startSessions();
    m_options.diagnostics.markLaunch();

    // The one store of the process: notes, dictionary and sessions every view reads.
    auto chatAttachmentPaths = std::make_shared<ChatAttachmentPaths>(m_services.userDefaults.get());
    m_store = StoreComposition::make(m_services, StoreComposition::Inputs {
        // The hot keys are made later in the launch; until then the prompt is empty.
        .idlePrompt = [self = QPointer<OrvaneApp>(this)] { return self ? self->idlePromptText() : QString(); },
        .chatAttachmentPaths = chatAttachmentPaths,
        .toast = m_toasts->queued(),
        .reviewTarget = [self = QPointer<OrvaneApp>(this)]() -> const TargetAppInserter* {
            return self && self->m_voice ? self->m_voice->targetInserter() : nullptr;
        },
    });
    // SIGTERM takes the same way out as a quit from the menu.
    StoreTerminationFlush::install(m_store->persistenceQueue(), std::chrono::milliseconds(1000),
                                   [self = QPointer<OrvaneApp>(this)] {
                                       if (self)
                                           self->requestQuit();
                                       else
                                           QCoreApplication::quit();
                                   });

    AccountComposition::Parts account = AccountComposition::make(m_services);
    std::shared_ptr<LocalAccountStore> accountStore = account.store;
    m_account = std::move(account.session);
    connect(m_account.get(), &AccountSession::mainWindowRequested, this, &OrvaneApp::showMainWindow);
    // The guide comes with it: it practises on the voice input's recorder and HUD.
    installVoiceInput(std::move(chatAttachmentPaths));

    m_updater = m_options.updater;
    if (!m_updater)
        m_updater = makeUpdater(accountStore);
    m_menu = std::make_unique<AppMenu>(AppMenu::Services {
        .updater = m_updater.get(),
        .onboarding = m_onboarding,
        .account = m_account.get(),
        .showMainWindow = [this](const QString& reason) { showMainWindow(reason); },
        .alert = m_options.alert,
        .quit = [this] { requestQuit(); },
    });
    QuitSequence::Steps quitSteps;
    quitSteps.stopHealthChecks = [this] { m_healthChecks->stop(); };
    quitSteps.stopWatchdog = m_options.diagnostics.stopWatchdog;
    quitSteps.markCleanExit = m_options.diagnostics.markCleanExit;
    quitSteps.giveBackClipboard = [this] { return giveBackClipboardAtQuit(); };
    quitSteps.exit = m_options.exit;
    m_quit = std::make_unique<QuitSequence>(*m_updater, *m_store, *m_options.timers, *m_options.logger,
                                            std::move(quitSteps));

    m_windowController = std::make_unique<MainWindowController>([this] { return makeRootView(); },
                                                                [this](QMainWindow& window) { m_menu->install(window); },
                                                                *m_onboarding, *m_options.logger);
}

// The parts go in the reverse order of their wiring: each one before the parts it points
// at, so none is left holding a freed collaborator, whatever the members' order.
OrvaneApp::~OrvaneApp()
{
    // The launch's last steps first: no reopen request, scripted run or health check (it
    // runs on its own queue and reaches the hot keys) may reach a part that is going.
    if (m_options.shell.singleInstance)
        m_options.shell.singleInstance->setReopenHandler({});
    m_voiceRegressionObserver.reset();
    m_healthChecks.reset();
    // The cloud service outlives the session it asked for tokens.
    ZenuCloudConfigurationService::setAccountToken({});
    // The tray icon uses the menu's actions; the window's pages show the store, the account,
    // the guide and the voice input; the menu and the quit reach the updater and the guide.
    m_statusIcon.reset();
    m_windowController.reset();
    m_quit.reset();
    m_menu.reset();
    // It shows the voice input's chat panel.
    m_updater.reset();
    // Jobs still on the worker pools read the voice input's services and the platform's.
    drainPools();
    m_toasts->setOverlays(nullptr);
    // The guide practises on the voice input's recorder and HUD: it goes with them.
    m_onboarding = nullptr;
    m_voice.reset();
    // The hooks filled in to call it would reach nothing.
    m_options.voice = {};
    m_account.reset();
    m_store.reset();
    m_launchClaim.reset();
    m_toasts.reset();
}

void OrvaneApp::drainPools()
{
    const BackgroundPools::Drained drained = BackgroundPools::drainForQuit(m_options.poolDrainDeadline);
    if (drained.idle)
        return;
    log(QStringLiteral("app quit poolsBusy deadlineMs=%1 pools=").arg(m_options.poolDrainDeadline.count())
        + drained.busy.join(QLatin1Char(',')));
    // What still runs reads the platform's services (the voice input's own services hold
    // their copies): they stay for the rest of the process.
    static auto* kept = new std::vector<PlatformServices>;
    kept->push_back(m_services);
}

void OrvaneApp::log(const QString& message)
{
    m_options.logger->log([&] { return message; });
}

void OrvaneApp::ensureTaps(const QString& reason)
{
    if (m_options.voice.ensureEventTapsAreHealthy)
        m_options.voice.ensureEventTapsAreHealthy(reason);
}

QString OrvaneApp::bundleIdentifier() const
{
    return m_services.bundle->identifier();
}

// MARK: launch

void OrvaneApp::start()
{
    if (m_endedAtLaunch || m_started)
        return;
    m_started = true;
    applicationWillFinishLaunching();
    if (m_endedAtLaunch)
        return;
    applicationDidFinishLaunching();
    // A harness that took the run over shows its own window, if any.
    if (terminated() || m_harnessRun)
        return;
    const QStringList urls = LaunchClaim::launchURLs(m_options.arguments);
    if (urls.isEmpty())
        showMainWindow(QStringLiteral("userOpenApplication"));
    else
        openURLs(urls);
}

void OrvaneApp::applicationWillFinishLaunching()
{
    const Harness& harness = m_options.harness;
    if (!(harness.measuresAudioStartup && harness.measuresAudioStartup())
        && !m_launchClaim->claimName(QStringLiteral("singleInstance terminateDuplicate"))) {
        m_endedAtLaunch = true;
        return;
    }
    setApplicationIcon();
}

void OrvaneApp::setApplicationIcon()
{
    const QVariant name = m_services.bundle->infoValue(QStringLiteral("CFBundleIconFile"));
    const QString resources = m_services.bundle->resourcesDirectory();
    if (name.typeId() == QMetaType::QString && !resources.isEmpty()) {
        QString file = name.toString();
        if (!file.endsWith(QLatin1String(".png")))
            file += QStringLiteral(".png");
        const QPixmap icon(resources + QLatin1Char('/') + file);
        if (!icon.isNull()) {
            QApplication::setWindowIcon(QIcon(icon));
            return;
        }
    }
    log(QStringLiteral("appIcon resourceMissing bundle=") + resources);
}

void OrvaneApp::showStatusIcon()
{
    QAction* openAction = m_menu->openAction();
    QAction* quitAction = m_menu->quitAction();
    if (!openAction || !quitAction)
        return;
    StatusTrayIcon::Hooks hooks;
    hooks.windowVisible = [this] { return mainWindow() && mainWindow()->isVisible(); };
    hooks.showMainWindow = [this](const QString& reason) { showMainWindow(reason); };
    hooks.log = [this](const QString& line) { log(line); };
    hooks.undelivered = m_undelivered.get();
    hooks.copyText = keptTextCopy(m_services.pasteboard);
    m_statusIcon = std::make_unique<StatusTrayIcon>(std::move(hooks), openAction, quitAction);
}

void OrvaneApp::applicationDidFinishLaunching()
{
    AppLifecycleDiagnostics::installUncaughtExceptionHandler();
    const Harness& harness = m_options.harness;
    if (harness.startScreenCaptureRegression && harness.startScreenCaptureRegression()) {
        m_harnessRun = true;
        return;
    }
    if (harness.measuresAudioStartup && harness.measuresAudioStartup()) {
        m_harnessRun = true;
        if (harness.runAudioStartupBenchmark)
            harness.runAudioStartupBenchmark();
        return;
    }
    const VoiceHooks& voice = m_options.voice;
    if (voice.prepareCues)
        voice.prepareCues();
    if (voice.prepareAudioWarmUp)
        voice.prepareAudioWarmUp();
    ensureWindow(QStringLiteral("applicationDidFinishLaunching"));
    showStatusIcon();
    m_updater->start(m_store.get());
    if (voice.prepareHud)
        QMetaObject::invokeMethod(this, voice.prepareHud, Qt::QueuedConnection);
    if (m_onboarding->isPresented())
        showMainWindow(QStringLiteral("onboardingLaunch"));
    m_account->start();
    ZenuCloudConfigurationService::setAccountToken([account = m_account.get()] { return account->accessToken(); });
    ZenuCloudConfigurationService::shared().start();
    if (voice.installHotKeys)
        voice.installHotKeys();
    startHotKeyHealthTimer();
    m_options.diagnostics.startWatchdog();
    observeSystemLifecycle();
    if (harness.installVoiceRegressionObserver)
        m_voiceRegressionObserver = harness.installVoiceRegressionObserver();
    observeReopenRequests();
    QMetaObject::invokeMethod(
        this,
        [this] {
            ensureTaps(QStringLiteral("launchActivation"));
            const bool active = QGuiApplication::applicationState() == Qt::ApplicationActive;
            log(QStringLiteral("appActivation launch completed active=") + flag(active) + QStringLiteral(" windows=")
                + QString::number(QApplication::topLevelWidgets().size()));
        },
        Qt::QueuedConnection);
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive)
            applicationDidBecomeActive();
    });
    // A desktop logout asks to save: the notes are flushed and the session manager decides
    // whether the session really ends; a real end comes as a quit or SIGTERM.
    connect(qApp, &QGuiApplication::commitDataRequest, this, &OrvaneApp::commitDataRequested);
    // The hot keys work from the end of the launch, whether or not a window was shown.
    attachVoiceInput();
}

void OrvaneApp::startHotKeyHealthTimer()
{
    // The check itself runs off the main thread on the health queue.
    m_healthChecks->start(*m_options.timers, healthInterval, healthLeeway, m_options.voice.ensureEventTapsAreHealthy);
}

void OrvaneApp::observeSystemLifecycle()
{
    if (!m_options.shell.systemLifecycle)
        return;
    QPointer<OrvaneApp> self(this);
    m_options.shell.systemLifecycle->start(
        [self](SystemLifecycle::Event event) {
            if (!self)
                return;
            const QString word = eventWord(event);
            self->log(QStringLiteral("lifecycle workspace event=") + word);
            const bool paused = event == SystemLifecycle::Event::willSleep
                || event == SystemLifecycle::Event::sessionDidResignActive;
            self->m_options.diagnostics.pauseWatchdog(paused, word);
            const VoiceHooks& voice = self->m_options.voice;
            if (event == SystemLifecycle::Event::willSleep && voice.invalidateAudioWarmUp)
                voice.invalidateAudioWarmUp();
            if (event == SystemLifecycle::Event::didWake && voice.prepareAudioWarmUp)
                voice.prepareAudioWarmUp();
            if (!paused && voice.ensureEventTapsAreHealthy) {
                self->m_healthChecks->run(voice.ensureEventTapsAreHealthy, word);
            }
        },
        [self](const QString& reason) {
            if (self)
                self->log(QStringLiteral("lifecycle systemEvents unavailable reason=") + reason);
        });
}

void OrvaneApp::observeReopenRequests()
{
    if (!m_options.shell.singleInstance)
        return;
    QPointer<OrvaneApp> self(this);
    m_options.shell.singleInstance->setReopenHandler([self](const SingleInstance::ReopenRequest& request) {
        if (self)
            self->reopenRequested(request);
    });
}

void OrvaneApp::reopenRequested(const SingleInstance::ReopenRequest& request)
{
    const QString identifier = bundleIdentifier();
    if (!identifier.isEmpty() && request.bundleIdentifier != identifier)
        return;
    if (!request.command.isEmpty()) {
        runDesktopCommand(request.command);
        return;
    }
    // A later copy started with URLs (the browser's return) opens them here instead.
    if (request.urls.isEmpty())
        showMainWindow(QStringLiteral("distributedReopenRequest"));
    else
        openURLs(request.urls);
}

void OrvaneApp::applicationDidBecomeActive()
{
    ensureTaps(QStringLiteral("applicationDidBecomeActive"));
    m_account->refresh();
}

void OrvaneApp::openURLs(const QStringList& urls)
{
    for (const QString& text : urls) {
        // The scheme is compared as written: QUrl would fold its case.
        const QUrl url(text);
        if (text.section(QLatin1Char(':'), 0, 0) == QLatin1String("vocari") && url.host() == QLatin1String("auth-complete")) {
            showMainWindow(QStringLiteral("accountBrowserReturn"));
            return;
        }
    }
}

void OrvaneApp::drainHealthQueue()
{
    m_healthChecks->drain();
}

// MARK: voice input

void OrvaneApp::installVoiceInput(std::shared_ptr<ChatAttachmentPaths> chatAttachmentPaths)
{
    m_voice = std::make_unique<VoiceInputComposition>(VoiceInputComposition::Context {
        .services = m_services,
        .store = *m_store,
        .account = *m_account,
        .logger = *m_options.logger,
        .timers = m_options.timers,
        .regression = m_options.harness.voiceRegression.get(),
        .screenCaptureRegression = bool(m_options.harness.startScreenCaptureRegression),
        .chatAttachmentPaths = std::move(chatAttachmentPaths),
        .showMainWindow = [this](const QString& reason) { showMainWindow(reason); },
        // The launch's own answer (the recorder's state unless the launch was given one).
        .voiceInputBusy = [this] { return m_options.voice.voiceInputBusy && m_options.voice.voiceInputBusy(); },
        .undelivered = m_undelivered.get(),
        .places = KeptTextPlaces([] { return StatusTrayIcon::hostAvailable(); }),
    });
    m_onboarding = m_voice->onboarding->guide.get();
    m_toasts->setOverlays(m_voice->toastOverlays());
    fillVoiceHooks();
}

void OrvaneApp::fillVoiceHooks()
{
    VoiceHooks& hooks = m_options.voice;
    VoiceInputComposition* voice = m_voice.get();
    if (!hooks.prepareCues)
        hooks.prepareCues = [voice] { voice->prepareCues(); };
    if (!hooks.prepareAudioWarmUp)
        hooks.prepareAudioWarmUp = [voice] { voice->prepareAudioWarmUp(); };
    if (!hooks.invalidateAudioWarmUp)
        hooks.invalidateAudioWarmUp = [voice] { voice->invalidateAudioWarmUp(); };
    if (!hooks.prepareHud)
        hooks.prepareHud = [voice] { voice->prepareHud(); };
    if (!hooks.installHotKeys)
        hooks.installHotKeys = [voice] { voice->installHotKeys(); };
    // Runs on the health queue too; the app drains that queue before the voice input goes.
    if (!hooks.ensureEventTapsAreHealthy)
        hooks.ensureEventTapsAreHealthy = [voice](const QString& reason) { voice->ensureEventTapsAreHealthy(reason); };
    if (!hooks.voiceInputBusy)
        hooks.voiceInputBusy = [voice] { return voice->busy(); };
}

void OrvaneApp::attachVoiceInput()
{
    if (m_voice)
        m_voice->attach(*m_updater);
}

bool OrvaneApp::voiceInputAttached() const
{
    return m_voice && m_voice->attached();
}

void OrvaneApp::runDesktopCommand(const QString& command)
{
    ORVANE_LOG(QStringLiteral("desktopCommand received command=") + command);
    if (m_voice)
        m_voice->runDesktopCommand(command);
}

QString OrvaneApp::idlePromptText() const
{
    return m_voice ? m_voice->idlePromptText() : QString();
}

std::shared_ptr<ChatPanelSeam> OrvaneApp::installedChatPanel() const
{
    if (!m_voice)
        return nullptr;
    // Owned by the voice input, which outlives the updater's use of it.
    return std::shared_ptr<ChatPanelSeam>(std::shared_ptr<void>(), m_voice->chatPanel());
}

// MARK: window

QMainWindow* OrvaneApp::mainWindow() const
{
    return m_windowController ? m_windowController->window() : nullptr;
}

void OrvaneApp::ensureWindow(const QString& reason)
{
    m_windowController->ensureWindow(reason);
}

void OrvaneApp::showMainWindow(const QString& reason)
{
    m_windowController->showForUserRequest(reason);
}

QWidget* OrvaneApp::makeRootView()
{
    ContentView::Environment environment;
    environment.store = m_store.get();
    environment.account = m_account.get();
    environment.onboarding = m_onboarding;
    environment.clock = m_services.clock.get();
    environment.metadata = AppConfiguration(m_services).appBuildMetadata();
    environment.harnessEnabled = m_options.harness.voiceInputRegressionEnabled;
    environment.makePage = [this](AppSection section) {
        return AppPages({&m_services, m_store.get(), m_account.get(), m_updater.get(), m_onboarding, m_voice.get()})
            .make(section);
    };
    environment.makeKeptTexts = [this]() -> QWidget* {
        return new KeptTextsView(*m_undelivered, [this](QString text) { return copyKeptText(std::move(text)); });
    };
    auto* view = new ContentView(std::move(environment));
    m_contentView = view;
    return view;
}

QMenu* OrvaneApp::applicationMenu() const
{
    return m_menu ? m_menu->menu() : nullptr;
}

// MARK: quit

void OrvaneApp::commitDataRequested()
{
    m_quit->commitDataRequested();
}

QCoro::Task<bool> OrvaneApp::copyKeptText(QString text)
{
    QPointer<OrvaneApp> self(this);
    const bool copied = co_await keptTextCopy(m_services.pasteboard)(std::move(text));
    if (self)
        log(QStringLiteral("mainWindow undeliveredCopied copied=") + flag(copied));
    co_return copied;
}

QCoro::Task<> OrvaneApp::giveBackClipboardAtQuit()
{
    // The inserter outlives the event loop: the quit's exit comes after this at the latest.
    if (TargetAppInserter* inserter = m_voice ? m_voice->targetInserter() : nullptr)
        co_await inserter->endForQuit(TargetAppInserter::quitSettle);
}

void OrvaneApp::requestQuit()
{
    if (m_quit)
        m_quit->request();
}

bool OrvaneApp::terminated() const
{
    return m_quit && m_quit->terminated();
}

int OrvaneApp::run()
{
    start();
    if (m_endedAtLaunch)
        return 0;
    const int code = QApplication::exec();
    m_quit->eventLoopEnded();
    StoreTerminationFlush::markMainThreadFinished();
    return code;
}
