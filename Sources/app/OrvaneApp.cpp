#include "app/OrvaneApp.h"

#include "account/AccountSession.h"
#include "account/AccountView.h"
#include "account/LocalAccountStore.h"
#include "account/SecretServiceKeyVault.h"
#include "updates/AppUpdater.h"
#include "app/ChatPanelPort.h"
#include "updates/ChatPanelSeam.h"
#include "app/ContentView.h"
#include "dictionary/DictionaryView.h"
#include "app/MainWindowController.h"
#include "onboarding/OnboardingSeam.h"
#include "app/PlaceholderPage.h"
#include "app/QuitSequence.h"
#include "app/StatusTrayIcon.h"
#include "assistant/routing/ContextEngine.h"
#include "configuration/AppConfiguration.h"
#include "configuration/InterfaceLanguagePreferences.h"
#include "configuration/L10n.h"
#include "configuration/ServiceOrigin.h"
#include "configuration/ZenuCloudConfigurationService.h"
#include "configuration/ZenuCloudSnapshotStore.h"
#include "diagnostics/AppLifecycleDiagnostics.h"
#include "diagnostics/AppLogger.h"
#include "diagnostics/AppResponsivenessMonitor.h"
#include "diagnostics/DebugLog.h"
#include <QFile>
#include "diagnostics/JsonLinesSampleLog.h"
#include "llm/polishing/ASRContextAssembler.h"
#include "onboarding/PermissionGuidanceFactory.h"
#include "platform/MainTimers.h"
#include "screen/LocalOCRGate.h"
#include "screen/ScreenCaptureService.h"
#include "platform/SerialQueue.h"
#include "store/AssistantStore.h"
#include "store/StoreTerminationFlush.h"

#include <QApplication>
#include <QMainWindow>
#include <QMenuBar>
#include <QMessageBox>
#include <QPixmap>
#include <QPointer>
#include <QTimer>

#include <cstdio>
#include <unistd.h>

namespace {

// The store's notices reach the overlay on the next turn of the event loop, after the
// launch has built it.
class QueuedReplyToasts final : public ReplyToastPresenter {
public:
    using Show = std::function<void(const QString&, const QString&, const QUuid&)>;
    QueuedReplyToasts(QObject* context, Show show) : m_context(context), m_show(std::move(show)) {}

    void showReplyToast(const QString& text, const QString& prompt, const QUuid& id) override
    {
        if (m_context)
            QTimer::singleShot(0, m_context, [show = m_show, text, prompt, id] { show(text, prompt, id); });
    }

private:
    QPointer<QObject> m_context;
    Show m_show;
};

QCoro::Task<> refreshCloudConfiguration()
{
    co_await ZenuCloudConfigurationService::shared().refresh();
}

QString flag(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

// The URLs among the launch arguments (everything that is not an option).
QStringList launchURLs(const QStringList& arguments)
{
    QStringList urls;
    for (const QString& argument : arguments) {
        if (!argument.startsWith(QLatin1Char('-')))
            urls.append(argument);
    }
    return urls;
}

// The command a desktop shortcut sends to the running copy, or empty.
QString launchCommand(const QStringList& arguments)
{
    if (arguments.contains(QStringLiteral("--toggle-dictation")))
        return QStringLiteral("toggleDictation");
    if (arguments.contains(QStringLiteral("--cancel-dictation")))
        return QStringLiteral("cancelDictation");
    return {};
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
    , m_shell(m_options.shell)
    , m_timers(m_options.timers ? m_options.timers : &MainTimers::eventLoop())
    , m_logger(m_options.logger ? m_options.logger : &AppLogger::shared())
    , m_bundleIdentifier(m_services.bundle->identifier())
    , m_healthQueue(std::make_unique<SerialQueue>("Orvane.HotKeyHealth"))
{
    const ShellPlatform fallback = ShellPlatform::forBackend(m_services.backend);
    if (!m_shell.singleInstance)
        m_shell.singleInstance = fallback.singleInstance;
    if (!m_shell.systemLifecycle)
        m_shell.systemLifecycle = fallback.systemLifecycle;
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
    const bool measuresAudio = harness.measuresAudioStartup && harness.measuresAudioStartup();
    if (!measuresAudio) {
        terminateDuplicateIfNeeded(QStringLiteral("singleInstance terminateDuplicateEarly"));
        if (m_endedAtLaunch)
            return;
        holdDataFolder();
        if (m_endedAtLaunch)
            return;
    }
    m_options.diagnostics.markLaunch();

    // The one store of the process: notes, dictionary and sessions every view reads.
    AssistantStore::Collaborators storeCollaborators;
    storeCollaborators.platform = m_services;
    const Clock* clock = m_services.clock.get();
    storeCollaborators.assembleTranscriptionContext = [clock](AssistantSpace space, const AssistantSnapshot& snapshot) {
        return ASRContextAssembler::assemble(space, snapshot, *clock);
    };
    // The hot keys are made later in the launch; until then the prompt is empty.
    storeCollaborators.idlePrompt = [self = QPointer<OrvaneApp>(this)] {
        return self ? self->idlePromptText() : QString();
    };
    // The chat panel's pending attachments and those kept for a relaunch stay too.
    m_chatAttachmentPaths = std::make_shared<ChatAttachmentPaths>();
    storeCollaborators.pruneScreenshots = [services = m_services, chat = m_chatAttachmentPaths](QSet<QString> protectedPaths) {
        ScreenCaptureService(services).pruneScreenshotStorage(protectedPaths + chat->read());
    };
    // The permission buttons open the desktop's settings page and the guidance panel.
    storeCollaborators.makeGuidance = permissionGuidanceFactory(m_services);
    storeCollaborators.toast = std::make_shared<QueuedReplyToasts>(
        this, [this](const QString& text, const QString& prompt, const QUuid& id) { showOverlayToast(text, prompt, id); });
    // A dictionary review names the remembered target's (or the front) application and window.
    storeCollaborators.reviewEnvironment = [self = QPointer<OrvaneApp>(this), services = m_services] {
        return ContextEngine::capture(ContextEngineServices::from(services, self ? self->targetInserter() : nullptr));
    };
    m_store = std::make_shared<AssistantStore>(std::move(storeCollaborators));
    // SIGTERM takes the same way out as a quit from the menu.
    StoreTerminationFlush::install(m_store->persistenceQueue(), std::chrono::milliseconds(1000),
                                   [self = QPointer<OrvaneApp>(this)] {
                                       if (self)
                                           self->requestQuit();
                                       else
                                           QCoreApplication::quit();
                                   });

    // The simulated backend never touches the desktop's keyring.
    std::shared_ptr<SealingKeyVault> vault;
    if (m_services.backend == PlatformServices::Backend::Installed)
        vault = std::make_shared<SecretServiceKeyVault>();
    auto accountStore = std::make_shared<LocalAccountStore>(
        LocalAccountStore::defaultDirectory(*m_services.bundle, *m_services.dataFolders), std::move(vault));
    m_account = std::make_unique<AccountSession>(accountStore, ServiceOrigin::origin(), *m_services.clock,
                                                 *m_services.urlOpener);
    m_account->setCloudConfiguration(
        {refreshCloudConfiguration, [] { ZenuCloudSnapshotStore::shared().replace(std::optional<ZenuCloudSnapshot>()); }});
    connect(m_account.get(), &AccountSession::mainWindowRequested, this, &OrvaneApp::showMainWindow);
    // The guide comes with it: it practises on the voice input's recorder and HUD.
    installVoiceInput();

    followOnboarding();
    m_updater = m_options.updater;
    if (!m_updater)
        m_updater = makeUpdater(accountStore);
    connect(m_updater.get(), &AppUpdater::stateChanged, this, &OrvaneApp::updateMenu);
    QuitSequence::Steps quitSteps;
    quitSteps.stopHealthChecks = [this] { m_healthTimer.reset(); };
    quitSteps.stopWatchdog = m_options.diagnostics.stopWatchdog;
    quitSteps.markCleanExit = m_options.diagnostics.markCleanExit;
    quitSteps.exit = m_options.exit;
    m_quit = std::make_unique<QuitSequence>(*m_updater, *m_store, *m_timers, *m_logger, std::move(quitSteps));
    connect(&InterfaceLanguagePreferences::shared(), &InterfaceLanguagePreferences::resolvedLanguageChanged, this,
            &OrvaneApp::updateMenu);

    m_windowController = std::make_unique<MainWindowController>([this] { return makeRootView(); },
                                                                [this](QMainWindow& window) { configureWindow(window); },
                                                                *m_onboarding, *m_logger);
}

OrvaneApp::~OrvaneApp()
{
    // No health check may be running when the hot keys it checks go.
    m_healthTimer.reset();
    m_healthQueue.reset();
    m_voice.reset();
    if (m_shell.singleInstance)
        m_shell.singleInstance->setReopenHandler({});
    // The cloud service outlives the session it asked for tokens.
    ZenuCloudConfigurationService::setAccountToken({});
    m_windowController.reset();
}

void OrvaneApp::log(const QString& message)
{
    m_logger->log([&] { return message; });
}

void OrvaneApp::ensureTaps(const QString& reason)
{
    if (m_options.voice.ensureEventTapsAreHealthy)
        m_options.voice.ensureEventTapsAreHealthy(reason);
}

void OrvaneApp::terminateDuplicateIfNeeded(const QString& logLabel)
{
    if (m_bundleIdentifier.isEmpty() || !m_shell.singleInstance)
        return;
    const SingleInstance::Claim claim = m_shell.singleInstance->claim(m_bundleIdentifier);
    if (claim.kind == SingleInstance::Claim::Kind::owned)
        return;
    if (claim.kind == SingleInstance::Claim::Kind::unavailable) {
        log(QStringLiteral("singleInstance unavailable reason=") + claim.reason);
        return;
    }
    const qint64 pid = QCoreApplication::applicationPid();
    log(logLabel + QStringLiteral(" currentPID=%1 existingPID=%2").arg(pid).arg(claim.existingPID));
    const bool answered = m_shell.singleInstance->handOver(
        {m_bundleIdentifier, pid, claim.existingPID, launchURLs(m_options.arguments), launchCommand(m_options.arguments)},
        handOverDeadline);
    if (!answered) {
        // Opening a second window beside a copy that hangs would only hide the fault.
        std::fprintf(stderr, "orvane: Vocari (pid %lld) is running but does not answer\n",
                     static_cast<long long>(claim.existingPID));
    }
    std::fflush(stdout);
    std::fflush(stderr);
    DebugLog::shared().flush();
    m_endedAtLaunch = true;
    m_options.endProcess(answered ? 0 : 1);
}

// A copy started on another session bus does not see the first one's name: the folder's
// lock keeps it from writing the same store beside it.
void OrvaneApp::holdDataFolder()
{
    const QString folder = m_services.dataFolders->orvaneFolder();
    m_dataFolderLock = std::make_unique<DataFolderLock>(folder);
    if (m_dataFolderLock->held())
        return;
    if (!m_dataFolderLock->takenByAnother()) {
        log(QStringLiteral("dataFolder lockFailed error=") + m_dataFolderLock->error());
        return;
    }
    log(QStringLiteral("dataFolder inUse action=endLaunch"));
    std::fprintf(stderr,
                 "orvane: another copy of Vocari is already running with the data folder %s "
                 "(probably in another session); quit it before starting this one\n",
                 QFile::encodeName(folder).constData());
    std::fflush(stderr);
    DebugLog::shared().flush();
    m_endedAtLaunch = true;
    m_options.endProcess(1);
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
    const QStringList urls = launchURLs(m_options.arguments);
    if (urls.isEmpty())
        showMainWindow(QStringLiteral("userOpenApplication"));
    else
        openURLs(urls);
}

void OrvaneApp::applicationWillFinishLaunching()
{
    const Harness& harness = m_options.harness;
    if (!(harness.measuresAudioStartup && harness.measuresAudioStartup())) {
        terminateDuplicateIfNeeded(QStringLiteral("singleInstance terminateDuplicate"));
        if (m_endedAtLaunch)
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
    if (!m_openAction || !m_quitAction)
        return;
    StatusTrayIcon::Hooks hooks;
    hooks.windowVisible = [this] { return mainWindow() && mainWindow()->isVisible(); };
    hooks.showMainWindow = [this](const QString& reason) { showMainWindow(reason); };
    hooks.log = [this](const QString& line) { log(line); };
    m_statusIcon = std::make_unique<StatusTrayIcon>(std::move(hooks), m_openAction, m_quitAction);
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
    auto check = m_options.voice.ensureEventTapsAreHealthy;
    SerialQueue* queue = m_healthQueue.get();
    m_healthTimer = m_timers->every(healthInterval, healthLeeway, [queue, check] {
        if (check)
            queue->async([check] { check(QStringLiteral("watchdog")); });
    });
}

void OrvaneApp::observeSystemLifecycle()
{
    if (!m_shell.systemLifecycle)
        return;
    QPointer<OrvaneApp> self(this);
    m_shell.systemLifecycle->start(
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
                auto check = voice.ensureEventTapsAreHealthy;
                self->m_healthQueue->async([check, word] { check(word); });
            }
        },
        [self](const QString& reason) {
            if (self)
                self->log(QStringLiteral("lifecycle systemEvents unavailable reason=") + reason);
        });
}

void OrvaneApp::observeReopenRequests()
{
    if (!m_shell.singleInstance)
        return;
    QPointer<OrvaneApp> self(this);
    m_shell.singleInstance->setReopenHandler([self](const SingleInstance::ReopenRequest& request) {
        if (self)
            self->reopenRequested(request);
    });
}

void OrvaneApp::reopenRequested(const SingleInstance::ReopenRequest& request)
{
    if (!m_bundleIdentifier.isEmpty() && request.bundleIdentifier != m_bundleIdentifier)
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
    m_healthQueue->sync([] {});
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
    environment.onboarding = m_onboarding.get();
    environment.clock = m_services.clock.get();
    environment.metadata = AppConfiguration(m_services).appBuildMetadata();
    environment.harnessEnabled = m_options.harness.voiceInputRegressionEnabled;
    environment.makePage = [this](AppSection section) { return makePage(int(section)); };
    auto* view = new ContentView(std::move(environment));
    m_contentView = view;
    return view;
}

QWidget* OrvaneApp::makePage(int sectionValue)
{
    switch (AppSection(sectionValue)) {
    case AppSection::capture:
        if (QWidget* page = makeCapturePage())
            return page;
        return new PlaceholderPage(QStringLiteral(L10N_MARK("语音转文本")), QStringLiteral(L10N_MARK("这个页面将在后续版本提供。")));
    case AppSection::settings:
        return makeSettingsPage();
    case AppSection::account:
        return new AccountView(*m_account, false);
    case AppSection::assistant:
    case AppSection::dictionary:
        break;
    }
    return new DictionaryView(*m_store);
}

void OrvaneApp::configureWindow(QMainWindow& window)
{
    QMenu* menu = window.menuBar()->addMenu(QStringLiteral("Vocari"));
    m_menu = menu;
    m_checkAction = menu->addAction(QString(), this, [this] { m_updater->check(); });
    m_installAction = menu->addAction(QString(), this, [this] { m_updater->installNow(); });
    m_openAction = menu->addAction(QString(), this, &OrvaneApp::openMainWindowFromMenu);
    m_onboardingAction = menu->addAction(QString(), this, &OrvaneApp::restartOnboardingFromMenu);
    menu->addSeparator();
    m_quitAction = menu->addAction(QString(), this, &OrvaneApp::requestQuit);
    m_quitAction->setShortcut(QKeySequence::Quit);
    m_quitAction->setObjectName(QStringLiteral("quitAction"));
    updateMenu();
}

void OrvaneApp::updateMenu()
{
    if (!m_menu)
        return;
    m_checkAction->setText(L10n::text(QStringLiteral("立即检查更新")));
    m_checkAction->setEnabled(m_updater->enabled() && !m_updater->checking() && !m_updater->ready());
    m_installAction->setText(L10n::text(QStringLiteral("更新并重新打开")));
    m_installAction->setVisible(m_updater->ready());
    m_openAction->setText(L10n::text(QStringLiteral("打开主界面")));
    m_onboardingAction->setText(L10n::text(QStringLiteral("重新体验新手引导")));
    m_quitAction->setText(L10n::text(QStringLiteral("退出 Vocari")));
}

void OrvaneApp::openMainWindowFromMenu()
{
    m_onboarding->dismiss(QStringLiteral("menuOpen"));
    showMainWindow(QStringLiteral("menuOpen"));
}

void OrvaneApp::restartOnboardingFromMenu()
{
    if (m_onboarding->restart()) {
        showMainWindow(QStringLiteral("onboardingRestart"));
        // The window shows the sign-in gate first; the guide follows the sign-in.
        if (!m_account->isSignedIn())
            m_options.alert(L10n::text(QStringLiteral("新手引导会在登录后开始")),
                            L10n::text(QStringLiteral("请先在窗口中登录，登录完成后新手引导会自动出现。")));
        return;
    }
    m_options.alert(L10n::text(QStringLiteral("请先结束当前语音输入")),
                    L10n::text(QStringLiteral("结束后就可以重新体验新手引导。")));
}

// MARK: quit

void OrvaneApp::commitDataRequested()
{
    m_quit->commitDataRequested();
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
