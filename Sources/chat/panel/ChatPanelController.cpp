#include "chat/panel/ChatPanelController.h"

#include "assistant/routing/VoiceInputRoutePolicy.h"
#include "chat/panel/ChatComposerTextEdit.h"
#include "chat/panel/ChatPanelGeometry.h"
#include "chat/panel/ChatPanelWindow.h"
#include "chat/overlay/OverlayScreens.h"
#include "configuration/L10n.h"
#include "diagnostics/AppLogger.h"
#include "platform/MainTimers.h"
#include "platform/UserDefaults.h"
#include "store/AssistantStore.h"

#include <QDir>
#include <QGuiApplication>

namespace {

namespace Geometry = ChatPanelGeometry;

const QString restoreDraftKey = QStringLiteral("updates.restore.chatDraft");
const QString restoreAttachmentsKey = QStringLiteral("updates.restore.chatAttachments");
const QString restoreVisibleKey = QStringLiteral("updates.restore.chatVisible");
const QString restoreMinimizedKey = QStringLiteral("updates.restore.chatMinimized");

QString boolText(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

QString idText(const QUuid& id)
{
    return id.toString(QUuid::WithoutBraces).toUpper();
}

QString trimmed(const QString& text)
{
    return text.trimmed();
}

bool isWithin(const QObject* object, const QWidget* ancestor)
{
    for (const QObject* current = object; current; current = current->parent()) {
        if (current == ancestor)
            return true;
    }
    return false;
}

} // namespace

ChatPanelController::ChatPanelController(Services services, QObject* parent)
    : QObject(parent)
    , m_services(std::move(services))
    , m_model(m_services.setPreparationBlocked)
{
    if (!m_services.timers)
        m_services.timers = &MainTimers::eventLoop();
    if (!m_services.logger)
        m_services.logger = &AppLogger::shared();
    m_placement = std::make_unique<ChatPanelPlacement>(*this);
    m_attachments = std::make_unique<ChatPanelAttachments>(*this);
    if (m_services.defaults)
        m_attachments->setSavedForUpdate(m_services.defaults->value(restoreAttachmentsKey).toStringList());
    m_runs = std::make_unique<ChatPanelResponseRuns>(*this);
    m_monitors = std::make_unique<ChatPanelMonitors>(*this);
}

ChatPanelController::~ChatPanelController()
{
    m_monitors->detach();
    delete m_panel.data();
}

ChatPanelWindow* ChatPanelController::panel() const
{
    return m_panel.data();
}

QWidget* ChatPanelController::makeComposerArea()
{
    return m_composerFactory ? m_composerFactory() : new ChatComposerTextEdit;
}

ChatComposerTextEdit* ChatPanelController::composer() const
{
    return m_panel ? m_panel->composer() : nullptr;
}

void ChatPanelController::log(const QString& line)
{
    m_services.logger->log([&] { return line; });
}

// MARK: window forms

void ChatPanelController::ensurePanel()
{
    if (m_panel)
        return;
    auto* window = new ChatPanelWindow;
    m_panel = window;
    QPointer<ChatPanelController> self(this);
    connect(window, &ChatPanelWindow::moved, this, [this](QRect geometry) {
        handlePanelFrameDidChange(m_placement->screensNow().fromWindowRect(QRectF(geometry)));
    });
    connect(window, &ChatPanelWindow::deactivated, this, [this] {
        clearComposerFocus(QStringLiteral("panelDidResignKey"));
    });
    // The panel took the keyboard, or the program became active or inactive: the composer's
    // flags follow where the keyboard is now.
    connect(window, &ChatPanelWindow::activated, this, &ChatPanelController::followComposerFocus);
    connect(qApp, &QGuiApplication::applicationStateChanged, this, &ChatPanelController::followComposerFocus);
    // The chat views; without them (a test, a harness) the composer area alone.
    if (m_contentInstaller)
        m_contentInstaller(*window);
    else
        window->setExpandedContent(makeComposerArea());
    log(QStringLiteral("aiChatPanel windowConfigured sharingType=1 level=3"));
}

void ChatPanelController::setContentInstaller(std::function<void(ChatPanelWindow&)> installer)
{
    m_contentInstaller = std::move(installer);
    if (m_panel && m_contentInstaller)
        m_contentInstaller(*m_panel);
}

void ChatPanelController::ensurePanelContent()
{
    if (!m_panel)
        return;
    ChatComposerTextEdit* composer = m_panel->composer();
    const bool installed = composer && !composer->property("orvaneChatWired").toBool();
    if (installed) {
        composer->setProperty("orvaneChatWired", true);
        connect(composer, &ChatComposerTextEdit::pressed, this, [this] {
            // A press in a collapsed or hidden panel neither focuses nor chooses it.
            if (!m_isVisible || m_model.isMinimized())
                return;
            if (!m_model.isComposerVoiceDestination()) {
                m_model.setIsComposerVoiceDestination(true);
                log(QStringLiteral("aiChatPanel voiceDestination selected reason=composerTextViewMouseDown"));
            }
            focusPanelInput(QStringLiteral("composerTextViewMouseDown"));
        });
        connect(composer, &ChatComposerTextEdit::textChanged, this, [this, composer] {
            m_model.setDraftText(composer->toPlainText());
        });
        connect(&m_model, &ChatPanelModel::changed, composer, [this, composer] {
            composer->synchronize(m_model.draftText(), m_model.focusToken());
        });
        composer->synchronize(m_model.draftText(), m_model.focusToken());
    }
    log(QStringLiteral("aiChatPanel contentVerified installed=%1 width=%2 height=%3")
            .arg(boolText(installed))
            .arg(m_panel->width())
            .arg(m_panel->height()));
}

void ChatPanelController::show(AssistantStore& store, const QString& draftText, bool focusInput)
{
    m_currentStore = &store;
    m_promptHistory.end();
    m_model.setIsMinimized(false);
    m_model.setIsZoomed(false);
    m_placement->resetExpanded();
    if (!m_runs->activeRunID() && m_model.activeSendCount() < 1) {
        m_model.setStatus(std::nullopt);
        m_model.setTransientPrompt(std::nullopt);
        m_model.setTransientAssistantMessage(std::nullopt);
        m_model.setTransientAssistantState(std::nullopt);
        m_model.setTransientAttachmentURLs({});
    } else {
        log(QStringLiteral("aiChatPanel show preservedActiveResponse run=%1 sendCount=%2")
                .arg(m_runs->activeRunID() ? idText(*m_runs->activeRunID()) : QStringLiteral("nil"))
                .arg(m_model.activeSendCount()));
    }
    if (!trimmed(draftText).isEmpty())
        m_model.setDraftText(draftText);
    ensurePanel();
    ensurePanelContent();
    installKeyMonitorsIfNeeded();
    m_panel->setMinimumSize(Geometry::expandedSize.toSize());
    m_panel->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    m_placement->layout(false);
    m_panel->show();
    m_panel->raise();
    m_isVisible = true;
    markAssistantMessagesRead(&store);
    if (focusInput)
        focusPanelInput(QStringLiteral("show"));
    log(QStringLiteral("aiChatPanel show historyCount=%1 minimized=%2")
            .arg(store.aiChatHistoryNotes().size())
            .arg(boolText(m_model.isMinimized())));
}

void ChatPanelController::hide()
{
    clearComposerFocus(QStringLiteral("panelHidden"));
    endExternalScreenshotCompatibility(QStringLiteral("panelHidden"));
    removeKeyMonitors();
    if (m_panel)
        m_panel->hide();
    m_isVisible = false;
    m_model.setIsMinimized(false);
    m_model.setIsZoomed(false);
    m_model.setIsComposerVoiceDestination(false);
    m_placement->forgetZoom();
    m_hasCapturedComposerVoiceTarget = false;
    m_promptHistory.end();
}

void ChatPanelController::minimize(const QString& source)
{
    if (!m_panel || m_model.isMinimized())
        return;
    clearComposerFocus(QStringLiteral("panelMinimized"));
    m_panel->acceptFocus(false);
    m_placement->rememberExpandedFrame();
    m_model.setIsMinimized(true);
    m_model.setIsComposerVoiceDestination(false);
    m_panel->setMinimumSize(Geometry::minimizedSize.toSize());
    m_panel->setMaximumSize(Geometry::minimizedSize.toSize());
    m_placement->layout(false);
    markAssistantMessagesRead(m_currentStore);
    log(QStringLiteral("aiChatPanel minimize source=") + source);
}

void ChatPanelController::restoreFromMinimized(bool focusInput, bool forceHistoryToBottom)
{
    if (!m_panel || !m_model.isMinimized())
        return;
    const bool pin = forceHistoryToBottom || m_model.historyIsNearBottom;
    m_model.setIsMinimized(false);
    m_panel->setMinimumSize(Geometry::expandedSize.toSize());
    m_panel->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    m_placement->layout(true);
    installKeyMonitorsIfNeeded();
    m_panel->show();
    m_panel->raise();
    if (focusInput)
        focusPanelInput(QStringLiteral("restoreFromMinimized"));
    markAssistantMessagesRead(m_currentStore);
    if (pin)
        requestHistoryScrollToBottom(forceHistoryToBottom ? QStringLiteral("restoreFromMinimizedShortcut")
                                                          : QStringLiteral("restoreFromMinimized"));
    log(QStringLiteral("aiChatPanel restore"));
}

void ChatPanelController::toggleExpandedState(AssistantStore& store, const QString& source)
{
    m_currentStore = &store;
    if (m_isVisible && m_panel && m_panel->isVisible() && panelIsOnVisibleScreen()) {
        if (m_model.isMinimized()) {
            log(QStringLiteral("aiChatPanel toggle source=%1 from=minimized to=expanded").arg(source));
            restoreFromMinimized(true, true);
        } else {
            log(QStringLiteral("aiChatPanel toggle source=%1 from=expanded to=minimized").arg(source));
            minimize(source);
        }
        return;
    }
    if (m_isVisible) {
        log(QStringLiteral("aiChatPanel toggle state repaired internalVisible=true actualVisible=false source=") + source);
        m_isVisible = false;
    }
    log(QStringLiteral("aiChatPanel toggle source=%1 from=hidden to=expanded").arg(source));
    show(store, QString(), true);
    requestHistoryScrollToBottom(QStringLiteral("shortcutShow"));
}

void ChatPanelController::ensureLauncher(AssistantStore& store)
{
    m_currentStore = &store;
    const bool windowVisible = m_panel && m_panel->isVisible();
    const bool onScreen = panelIsOnVisibleScreen();
    if (m_isVisible && windowVisible && onScreen)
        return;
    if (m_isVisible != (windowVisible && onScreen) && (m_isVisible || windowVisible)) {
        log(QStringLiteral("aiChatPanel launcher state repaired internalVisible=%1 actualVisible=%2 onVisibleScreen=%3")
                .arg(boolText(m_isVisible), boolText(windowVisible), boolText(onScreen)));
        m_isVisible = false;
    }
    m_model.setIsMinimized(true);
    markAssistantMessagesRead(&store);
    ensurePanel();
    ensurePanelContent();
    m_panel->setMinimumSize(Geometry::minimizedSize.toSize());
    m_panel->setMaximumSize(Geometry::minimizedSize.toSize());
    m_placement->layout(false);
    m_panel->show();
    m_panel->raise();
    m_isVisible = true;
    log(QStringLiteral("aiChatPanel launcher show historyCount=%1").arg(store.aiChatHistoryNotes().size()));
}

void ChatPanelController::revealForAppActivation()
{
    if (m_model.isPickingAttachment())
        return;
    if (m_currentStore && !m_isVisible) {
        ensureLauncher(*m_currentStore);
        log(QStringLiteral("aiChatPanel reveal ensureLauncher"));
        return;
    }
    if (!m_panel)
        return;
    m_panel->show();
    m_panel->raise();
    m_isVisible = true;
    log(m_model.isMinimized() ? QStringLiteral("aiChatPanel reveal launcher")
                              : QStringLiteral("aiChatPanel reveal existingPanel"));
}

void ChatPanelController::toggleZoomedState()
{
    m_placement->toggleZoom();
}

void ChatPanelController::finishMinimizedLauncherDrag()
{
    m_placement->finishLauncherDrag();
}

QRect ChatPanelController::launcherDragVisibleFrame(const QRect& startFrame) const
{
    return m_placement->launcherDragVisibleFrame(startFrame);
}

void ChatPanelController::handlePanelFrameDidChange(const QRectF& frame)
{
    m_placement->handleFrameDidChange(frame);
}

bool ChatPanelController::panelIsOnVisibleScreen() const
{
    return m_placement->isOnVisibleScreen();
}

// MARK: focus and keys

bool ChatPanelController::panelIsKeyWindow() const
{
    return m_panel && m_panel->isActiveWindow();
}

bool ChatPanelController::composerHasFocus() const
{
    ChatComposerTextEdit* composer = this->composer();
    return composer && m_panel->focusWidget() && isWithin(m_panel->focusWidget(), composer);
}

bool ChatPanelController::shouldRouteVoiceInputToAssistant() const
{
    const bool appActive = QGuiApplication::applicationState() == Qt::ApplicationActive;
    // The panel never activates the application: it counts as a non-activating panel.
    return VoiceInputRoutePolicy::assistantComposerIsFocused(appActive, m_isVisible, m_model.isMinimized(),
        panelIsKeyWindow(), m_model.isComposerFocused(), composerHasFocus(), true);
}

QCoro::Task<std::optional<RunningApplication>> ChatPanelController::externalFrontmost()
{
    // Copied: the look may outlive this controller.
    const std::shared_ptr<RunningApplications> applications = m_services.applications;
    if (!applications)
        co_return std::nullopt;
    const std::optional<QString> ownBundle = m_services.ownBundleIdentifier;
    auto looking = applications->frontmostAsync();
    std::optional<RunningApplication> front = co_await std::move(looking);
    // Ours: our own process, or the same bundle identifier (two without one are the same).
    if (!front || front->processIdentifier == applications->currentProcessIdentifier() || front->bundleIdentifier == ownBundle)
        co_return std::nullopt;
    co_return front;
}

QCoro::Task<std::optional<RunningApplication>> ChatPanelController::preferredExternalApplicationForAction()
{
    QPointer<ChatPanelController> self(this);
    auto looking = externalFrontmost();
    std::optional<RunningApplication> front = co_await std::move(looking);
    if (front || !self)
        co_return front;
    if (m_lastExternalApplication && m_services.applications
        && !m_services.applications->isTerminated(*m_lastExternalApplication))
        co_return m_lastExternalApplication;
    co_return m_services.insertionTarget ? m_services.insertionTarget() : std::nullopt;
}

// MARK: updates

bool ChatPanelController::blocksAutomaticUpdate() const
{
    return m_model.isSending() || m_model.activeSendCount() >= 1 || m_model.isPickingAttachment()
        || m_runs->activeRunID().has_value();
}

void ChatPanelController::saveForAppUpdate()
{
    if (!m_services.defaults)
        return;
    QStringList paths;
    for (const QUrl& url : m_model.pendingAttachmentURLs())
        paths.append(url.toLocalFile());
    m_services.defaults->setValue(restoreDraftKey, m_model.draftText());
    m_services.defaults->setValue(restoreAttachmentsKey, paths);
    m_attachments->setSavedForUpdate(paths);
    m_services.defaults->setValue(restoreVisibleKey, m_isVisible);
    m_services.defaults->setValue(restoreMinimizedKey, m_isVisible && m_model.isMinimized());
}

QSet<QString> ChatPanelController::pathsKeptForUpdate(UserDefaults& defaults)
{
    QSet<QString> kept;
    for (const QString& path : defaults.value(restoreAttachmentsKey).toStringList())
        kept.insert(QDir::cleanPath(path));
    return kept;
}

void ChatPanelController::restoreAfterAppUpdate(AssistantStore& store)
{
    if (!m_services.defaults)
        return;
    UserDefaults& defaults = *m_services.defaults;
    const QString draft = defaults.stringValue(restoreDraftKey).value_or(QString());
    const QStringList paths = defaults.value(restoreAttachmentsKey).toStringList();
    const bool visible = defaults.boolValue(restoreVisibleKey).value_or(false);
    const bool minimized = defaults.boolValue(restoreMinimizedKey).value_or(false);
    for (const QString& key : {restoreDraftKey, restoreAttachmentsKey, restoreVisibleKey, restoreMinimizedKey})
        defaults.remove(key);
    // Back in the form it had: the tab, or the expanded panel.
    if (visible && minimized)
        ensureLauncher(store);
    else if (visible)
        show(store, QString(), false);
    if (!draft.isEmpty())
        m_model.setDraftText(draft);
    QList<QUrl> urls;
    for (const QString& path : paths)
        urls.append(QUrl::fromLocalFile(path));
    // A file deleted meanwhile is dropped by the add.
    appendAttachmentURLs(urls, QStringLiteral("appUpdateRestore"));
    // Only now, with the files pending again: a prune in between would delete them.
    m_attachments->setSavedForUpdate({});
}

// MARK: monitors

bool ChatPanelController::isPassingThroughForExternalScreenshot() const
{
    return m_monitors->isPassingThrough();
}

bool ChatPanelController::monitorsInstalled() const
{
    return m_monitors->installed();
}

void ChatPanelController::installKeyMonitorsIfNeeded()
{
    m_monitors->install();
}

void ChatPanelController::removeKeyMonitors()
{
    m_monitors->remove();
}

void ChatPanelController::suspendInputHandlingForImagePreview()
{
    removeKeyMonitors();
    log(QStringLiteral("aiChatPanel inputHandling suspended reason=imagePreview"));
}

void ChatPanelController::beginExternalScreenshotCompatibility(const QString& trigger)
{
    m_monitors->beginPassThrough(trigger);
}

void ChatPanelController::endExternalScreenshotCompatibility(const QString& reason)
{
    m_monitors->endPassThrough(reason);
}

// MARK: attachments

bool ChatPanelController::canAddAttachments()
{
    return m_attachments->canAdd();
}

void ChatPanelController::appendAttachmentURLs(const QList<QUrl>& urls, const QString& source)
{
    m_attachments->append(urls, source);
}

void ChatPanelController::removeManualAttachment(const QUrl& url)
{
    m_attachments->remove(url);
}

QCoro::Task<bool> ChatPanelController::pasteAttachments()
{
    return m_attachments->paste();
}

QCoro::Task<> ChatPanelController::pasteIntoComposer()
{
    return m_attachments->pasteIntoComposer();
}

void ChatPanelController::chooseManualAttachments()
{
    m_attachments->choose();
}

QCoro::Task<> ChatPanelController::captureScreenshotAttachment(AssistantStore& store)
{
    return m_attachments->captureScreenshot(store);
}

QSet<QString> ChatPanelController::protectedAttachmentPaths() const
{
    return m_attachments->protectedPathsReader()();
}

std::function<QSet<QString>()> ChatPanelController::protectedAttachmentPathsReader() const
{
    return m_attachments->protectedPathsReader();
}

// MARK: response runs

std::optional<QUuid> ChatPanelController::activeResponseRunID() const
{
    return m_runs->activeRunID();
}

void ChatPanelController::showPendingInteraction(AssistantStore& store, const QString& prompt, const QString& status,
                                                 std::optional<AssistantImageDisposition> imageDisposition)
{
    m_runs->showPendingInteraction(store, prompt, status, imageDisposition);
}

void ChatPanelController::updatePendingInteractionStatus(const QString& status)
{
    m_runs->updatePendingInteractionStatus(status);
}

void ChatPanelController::showPendingInteractionError(AssistantStore& store, const QString& prompt,
                                                      const QString& message)
{
    m_runs->showPendingInteractionError(store, prompt, message);
}

void ChatPanelController::beginResponseRun(const QUuid& runID, AssistantStore& store, const QString& prompt,
                                           const QList<QUrl>& attachmentURLs, bool streamingEnabled)
{
    m_runs->begin(runID, store, prompt, attachmentURLs, streamingEnabled);
}

void ChatPanelController::updateStreamingResponse(const QString& text, const QUuid& runID)
{
    m_runs->updateStreaming(text, runID);
}

void ChatPanelController::finishResponseRun(const QUuid& runID)
{
    m_runs->finish(runID);
}

void ChatPanelController::abandonResponseRun(const QUuid& runID)
{
    m_runs->abandon(runID);
}

void ChatPanelController::showPersistedUserMessage(const QUuid& runID)
{
    m_runs->showPersistedUserMessage(runID);
}

void ChatPanelController::showPendingReplyDraft(const QUuid& runID, const QString& text, const QString& status)
{
    m_runs->showPendingReplyDraft(runID, text, status);
}

void ChatPanelController::refreshUnreadIndicator(AssistantStore& store)
{
    m_runs->refreshUnreadIndicator(store);
}

void ChatPanelController::finishPendingInteraction()
{
    m_runs->finishPendingInteraction();
}

void ChatPanelController::finishSending()
{
    m_runs->finishSending();
}

void ChatPanelController::showStatus(AssistantStore& store, const QString& status)
{
    m_runs->showStatus(store, status);
}

void ChatPanelController::clearStatus()
{
    m_runs->clearStatus();
}

void ChatPanelController::markAssistantMessagesRead(AssistantStore* store)
{
    m_runs->markAssistantMessagesRead(store);
}
