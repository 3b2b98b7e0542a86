#pragma once

#include "assistant/conversation/AssistantChatPanel.h"
#include "chat/panel/ChatPanelAttachments.h"
#include "chat/panel/ChatPanelModel.h"
#include "chat/panel/ChatPanelMonitors.h"
#include "chat/panel/ChatPanelPlacement.h"
#include "chat/panel/ChatPanelResponseRuns.h"
#include "chat/panel/ChatPromptHistory.h"
#include "platform/RunningApplications.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QRectF>
#include <QSet>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>

class AppLogger;
class ChatComposerTextEdit;
class ChatPanelWindow;
class ClickMonitor;
class EscapeMonitor;
class MainTimers;
class Pasteboard;
class PointerScreens;
class QWidget;
class UserDefaults;
struct CapturedScreenshot;

// The floating chat panel over any application: expanded, collapsed to a tab on the right
// screen edge, or hidden. It never takes the keyboard until its composer is clicked; Escape
// (ours or typed in another application) collapses it, then hides the tab. Its window's
// place, its listeners, the images for the next message and the assistant's runs are kept
// by collaborators it owns. Main thread.
class ChatPanelController final : public QObject, public AssistantChatPanel {
    Q_OBJECT
public:
    static constexpr int maximumAttachmentCount = 4;

    struct Services {
        std::shared_ptr<PointerScreens> screens;
        // Escape and the screenshot chords typed into other applications; none: our keys only.
        std::shared_ptr<EscapeMonitor> escapeMonitor;
        // Presses anywhere on the desktop; none: only presses in our windows.
        std::shared_ptr<ClickMonitor> clickMonitor;
        Pasteboard* pasteboard = nullptr;
        // Default: the event loop's timers.
        MainTimers* timers = nullptr;
        UserDefaults* defaults = nullptr;
        // Default: the program's logger.
        AppLogger* logger = nullptr;
        // The left mouse button is down (a drag of the window is going on).
        std::function<bool()> leftButtonDown;
        // Early microphone preparation is held back while a picker is open.
        std::function<void(bool)> setPreparationBlocked;
        // Where pasted and captured images are kept.
        QString attachmentFolder;
        // An interactive region capture into the folder; throws ScreenCaptureError.
        std::function<QCoro::Task<CapturedScreenshot>(QString folder)> captureRegion;
        std::function<bool(const CapturedScreenshot&)> copyScreenshotToClipboard;
        // Whether a voice input runs now (a capture waits for it to end).
        std::function<bool()> voiceInputRunning;
        // The desktop's applications: the one in front when the panel takes the keyboard,
        // remembered as the target of a later region capture. None: no target.
        std::shared_ptr<RunningApplications> applications;
        // This program's bundle identifier (none when it has none).
        std::optional<QString> ownBundleIdentifier;
        // Brings an application to the front; false when it cannot.
        std::function<QCoro::Task<bool>(RunningApplication)> activateApplication;
        // The application the last dictation was typed into.
        std::function<std::optional<RunningApplication>()> insertionTarget;
        // Our other top-level windows, stepped aside during a capture.
        std::function<QList<QWidget*>()> applicationWindows;
    };

    explicit ChatPanelController(Services services, QObject* parent = nullptr);
    ~ChatPanelController() override;

    ChatPanelModel& model() { return m_model; }
    const ChatPanelModel& model() const { return m_model; }
    ChatPanelWindow* panel() const;
    AssistantStore* currentStore() const { return m_currentStore; }
    bool isVisible() const { return m_isVisible; }
    void setCurrentStore(AssistantStore& store) { m_currentStore = &store; }
    std::optional<QUuid> activeResponseRunID() const;
    std::optional<double> minimizedVerticalFraction() const { return m_placement->minimizedVerticalFraction(); }
    // The panel's frame (y upwards) once it has a window.
    std::optional<QRectF> panelFrame() const { return m_placement->frame(); }
    bool isPassingThroughForExternalScreenshot() const;
    bool monitorsInstalled() const;
    // The other application that was in front when the panel last took the keyboard.
    std::optional<RunningApplication> lastExternalApplicationBeforePanelFocus() const
    {
        return m_lastExternalApplication;
    }
    // The application an action on another one is for: the one in front when it is not
    // ours, else the one in front before the panel took the keyboard while it runs, else
    // the last dictation's target. The look at the front never waits on the main thread.
    QCoro::Task<std::optional<RunningApplication>> preferredExternalApplicationForAction();
    // The composer, once the panel exists.
    ChatComposerTextEdit* composer() const;
    AppLogger& logger() const { return *m_services.logger; }
    const Services& services() const { return m_services; }

    // The composer area the panel's content shows (the composer bar); without a factory a
    // bare composer.
    void setComposerFactory(std::function<QWidget*()> factory) { m_composerFactory = std::move(factory); }
    QWidget* makeComposerArea();
    // Puts the chat views into the panel's window once it exists (now, if it does).
    void setContentInstaller(std::function<void(ChatPanelWindow&)> installer);

    // Window forms.
    void show(AssistantStore& store, const QString& draftText = {}, bool focusInput = false);
    void hide();
    void minimize(const QString& source);
    void restoreFromMinimized(bool focusInput, bool forceHistoryToBottom);
    void toggleExpandedState(AssistantStore& store, const QString& source);
    void ensureLauncher(AssistantStore& store);
    // The program became active: a hidden panel comes back as its tab, a shown one to the
    // front (not while a capture or the picker has it out of the way).
    void revealForAppActivation();
    void toggleZoomedState();
    void finishMinimizedLauncherDrag();
    // The visible frame (top-left coordinates) a launcher drag from `startFrame` stays in.
    QRect launcherDragVisibleFrame(const QRect& startFrame) const;
    // After every frame change the window reports (y upwards).
    void handlePanelFrameDidChange(const QRectF& frame);
    bool panelIsOnVisibleScreen() const;

    // Focus and keys.
    void focusPanelInput(const QString& source);
    void clearComposerFocus(const QString& reason);
    void installKeyMonitorsIfNeeded();
    void removeKeyMonitors();
    void suspendInputHandlingForImagePreview();
    // True when the key was taken.
    bool handleEscape();
    bool panelIsKeyWindow() const;
    enum class HistoryKey { up, down, other };
    bool handlePromptHistoryNavigation(HistoryKey key, Qt::KeyboardModifiers modifiers);
    // A send or a new draft ends browsing the earlier prompts.
    void endPromptHistoryBrowsing();
    // A press at `point` (window coordinates); `panelWidget` is the widget hit when the
    // press belongs to the panel, `eventWindow` the title of our window that got it, none
    // for another application's.
    void handleMouseDown(QPointF point, QWidget* panelWidget, const std::optional<QString>& eventWindow);
    void beginExternalScreenshotCompatibility(const QString& trigger);
    void endExternalScreenshotCompatibility(const QString& reason);

    // Attachments.
    bool canAddAttachments();
    void appendAttachmentURLs(const QList<QUrl>& urls, const QString& source);
    void removeManualAttachment(const QUrl& url);
    // True when the clipboard's images were taken (or refused); false when it held none.
    QCoro::Task<bool> pasteAttachments();
    // Ctrl+V: the images, else the clipboard's text typed into the composer.
    QCoro::Task<> pasteIntoComposer();
    void chooseManualAttachments();
    QCoro::Task<> captureScreenshotAttachment(AssistantStore& store);

    // Response display (the assistant pipeline's panel).
    void showPendingInteraction(AssistantStore& store, const QString& prompt, const QString& status,
                                std::optional<AssistantImageDisposition> imageDisposition) override;
    void updatePendingInteractionStatus(const QString& status) override;
    void showPendingInteractionError(AssistantStore& store, const QString& prompt, const QString& message) override;
    void beginResponseRun(const QUuid& runID, AssistantStore& store, const QString& prompt,
                          const QList<QUrl>& attachmentURLs, bool streamingEnabled) override;
    void updateStreamingResponse(const QString& text, const QUuid& runID) override;
    void finishResponseRun(const QUuid& runID) override;
    void abandonResponseRun(const QUuid& runID) override;
    void showPersistedUserMessage(const QUuid& runID) override;
    void showPendingReplyDraft(const QUuid& runID, const QString& text, const QString& status) override;
    void refreshUnreadIndicator(AssistantStore& store) override;
    void finishPendingInteraction();
    void finishSending();
    void showStatus(AssistantStore& store, const QString& status);
    void clearStatus();
    void markAssistantMessagesRead(AssistantStore* store);
    void requestHistoryScrollToBottom(const QString& reason);

    // Voice hand-off.
    bool captureComposerVoiceTargetIfFocused();
    bool hasCapturedComposerVoiceDestination() const { return m_hasCapturedComposerVoiceTarget; }
    void clearCapturedComposerVoiceTarget();
    bool shouldRouteVoiceInputToAssistant() const;
    std::function<bool()> composerFocusRestorationGuard();
    // A dictation's text, trimmed, into the composer at its selection, while the composer
    // is the one the user edits (the expanded panel has the keyboard and no input-method
    // composition runs).
    enum class ComposerInsertion { inserted, empty, notFocused, composing };
    ComposerInsertion insertVoiceTextIntoFocusedComposer(const QString& text);

    // Updates.
    bool blocksAutomaticUpdate() const;
    void saveForAppUpdate();
    void restoreAfterAppUpdate(AssistantStore& store);
    // The attachments a relaunch for an update keeps, before any panel exists (the launch's
    // screenshot prune must spare them).
    static QSet<QString> pathsKeptForUpdate(UserDefaults& defaults);

    // The pending and in-flight attachments and those kept for a relaunch: not to be
    // pruned. The reader may be called on any thread.
    QSet<QString> protectedAttachmentPaths() const;
    std::function<QSet<QString>()> protectedAttachmentPathsReader() const;

private:
    void ensurePanel();
    void ensurePanelContent();
    QCoro::Task<std::optional<RunningApplication>> externalFrontmost();
    // Remembers the other application in front as the panel takes the keyboard; a look
    // still on its way answers for a request made meanwhile (a click asks twice).
    QCoro::Task<> rememberExternalFrontmost(QString source);
    bool composerHasFocus() const;
    void deferredFocusStep(int generation, const QString& source);
    // The composer's flags set from where the keyboard is now.
    void followComposerFocus();
    void log(const QString& line);

    // First in, last out: the collaborators reach the services while they go.
    Services m_services;
    std::function<QWidget*()> m_composerFactory;
    std::function<void(ChatPanelWindow&)> m_contentInstaller;
    ChatPanelModel m_model;
    QPointer<ChatPanelWindow> m_panel;
    AssistantStore* m_currentStore = nullptr;
    bool m_isVisible = false;
    bool m_hasCapturedComposerVoiceTarget = false;
    int m_focusRequestGeneration = 0;
    // The focus request whose window activation has not arrived yet.
    std::optional<int> m_requestedActivationGeneration;
    ChatPromptHistory m_promptHistory;
    std::optional<RunningApplication> m_lastExternalApplication;
    bool m_lookingForExternal = false;
    std::unique_ptr<ChatPanelPlacement> m_placement;
    std::unique_ptr<ChatPanelAttachments> m_attachments;
    std::unique_ptr<ChatPanelResponseRuns> m_runs;
    std::unique_ptr<ChatPanelMonitors> m_monitors;
};
