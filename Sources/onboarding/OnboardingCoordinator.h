#pragma once

#include "configuration/AppConfiguration.h"
#include "hotkeys/HotKeyAction.h"
#include "hotkeys/HotKeyManager.h"
#include "llm/polishing/TranslationLanguage.h"
#include "model/AppSection.h"
#include "onboarding/OnboardingGate.h"
#include "onboarding/OnboardingProgress.h"
#include "onboarding/OnboardingSeam.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QPointer>
#include <QUuid>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class AppLogger;
class AssistantStore;
class CancellationToken;
class Clock;
class MicrophonePermission;
class OnboardingCoordinator;
class OnboardingWindowFocus;
class PermissionProbe;
class PolishingPreparationCache;
class QNetworkAccessManager;
class QThreadPool;
class ScreenCaptureService;
class UserDefaults;
class VoiceHUDController;
class VoiceRecorder;
struct HotKeyBinding;

// The guide's window as the screen practice captures it.
struct OnboardingWindow {
    quint32 windowID = 0;
    qint64 processID = 0;
};

// Whether hot keys go to the guide: only while it is shown, and then, while a voice input
// runs, only when it is the guide's, otherwise only while the guide's window has the keyboard.
namespace OnboardingHotKeyRouting {
bool usesPractice(bool isPresented, bool windowFocused, bool ownsRecording, bool voiceSessionActive);
} // namespace OnboardingHotKeyRouting

// What the guide works with. Pointers must outlive the coordinator; a null one is a
// facility this program has not got (the practice that needs it fails, a refresh reads
// "off").
struct OnboardingCoordinatorServices {
    UserDefaults* defaults = nullptr; // required
    VoiceHUDController* hud = nullptr;
    HotKeyManager* hotKeys = nullptr;
    // The permission flags the pages show; a background refresh lands here.
    AssistantStore* store = nullptr;
    MicrophonePermission* microphone = nullptr;
    PermissionProbe* permissions = nullptr;
    ScreenCaptureService* capture = nullptr;
    // The program's configuration, unpinned; each practice pins its recording's document.
    std::optional<AppConfiguration> configuration;
    QNetworkAccessManager* network = nullptr; // null: the shared session
    PolishingPreparationCache* preparationCache = nullptr;
    Clock* clock = nullptr;
    AppLogger* logger = nullptr; // null: the program's
    // Where the screen practice's folder goes: the program's private temporary folder.
    QString temporaryFolder;
    // Whether the program's voice input records, starts or transcribes. Empty: asked of
    // the attached recorder.
    std::function<bool()> voiceInputBusy;
    // A regression harness runs: the guide never shows at launch.
    bool harnessEnabled = false;
    // The application is active and its active window is the main window. Empty: asked
    // of the running application, and of `frontmostProcess` while a key grab holds the
    // keyboard.
    std::function<bool()> windowFocused;
    // Looks for the process whose window the desktop has active (the window manager's view).
    std::function<QCoro::Task<std::optional<qint64>>()> frontmostProcess;
    // The first visible main window. Empty: looked up among the top-level widgets.
    std::function<std::optional<OnboardingWindow>()> guideWindow;
    // Builds the guide's page; empty gives an empty widget.
    std::function<QWidget*(OnboardingCoordinator&)> makeView;
    // Where the permission reads run; null: a pool of the coordinator's own.
    QThreadPool* permissionPool = nullptr;
};

// The one long-lived object behind the first-run guide: its saved progress, whether it is
// shown, and the three practice steps run on the program's own hot keys, recorder and HUD.
// It is the voice flow's gate (the flow hands it practice keys) and the shell's seam (the
// main window shows its page while it is presented). Main thread only.
class OnboardingCoordinator final : public OnboardingSeam, public OnboardingGate {
    Q_OBJECT
    Q_PROPERTY(bool isProcessing READ isProcessing NOTIFY changed)
    Q_PROPERTY(bool ownsRecording READ ownsRecording NOTIFY changed)
    Q_PROPERTY(QString status READ status NOTIFY changed)
    Q_PROPERTY(QString resultText READ resultText WRITE setResultText NOTIFY changed)
    Q_PROPERTY(bool showsTranslationOriginal READ showsTranslationOriginal WRITE setShowsTranslationOriginal NOTIFY changed)
public:
    // The incoming message of the screen and translation pages; never translated.
    static inline const QString practiceMessage =
        QStringLiteral("Could we move our chat to Friday? I need one more day to review the proposal.");
    static constexpr TranslationLanguage targetLanguage = TranslationLanguage::englishUS;
    // The longest the screen practice waits to learn whether capture is allowed.
    static constexpr std::chrono::milliseconds screenCaptureReadLimit {5000};
    // The screen practice's system prompt.
    static const QString& screenSystemPrompt();

    explicit OnboardingCoordinator(OnboardingCoordinatorServices services, QObject* parent = nullptr);
    ~OnboardingCoordinator() override;

    // The recorder the practice uses; must outlive the coordinator or be detached (null).
    void attach(VoiceRecorder* recorder);
    // The hot keys, once installed.
    void setHotKeys(HotKeyManager* hotKeys) { m_services.hotKeys = hotKeys; }

    // MARK: state the pages read

    const OnboardingProgress& progress() const { return m_progress; }
    OnboardingStep step() const { return m_progress.step; }
    bool isPresented() const override { return m_isPresented; }
    bool isProcessing() const { return m_isProcessing; }
    bool ownsRecording() const override { return m_ownsRecording; }
    // Untranslated Chinese text of the attempt's state; empty when idle.
    QString status() const { return m_status; }
    // Untranslated (or a service's own) text of the last attempt's failure.
    std::optional<QString> errorMessage() const { return m_errorMessage; }
    QString originalText() const { return m_originalText; }
    bool showsTranslationOriginal() const { return m_showsTranslationOriginal; }
    void setShowsTranslationOriginal(bool shows);
    QString resultText() const { return m_resultText; }
    // The pages edit the result in place.
    void setResultText(const QString& text);
    QString explanation() const { return m_explanation; }
    QString screenMessage() const { return m_screenMessage; }

    // True on the permissions page, else whether the step is completed.
    bool canContinue() const;
    bool isBusy() const override;
    // The recorder is starting (a practice's spinner shows meanwhile).
    bool isRecorderStarting() const;
    // The recorder started, stopped or began transcribing (the program forwards its
    // signals here): what the pages show of it changes.
    void recorderStateChanged() { emit changed(); }
    std::optional<HotKeyAction> expectedAction() const override;
    static std::optional<HotKeyAction> expectedAction(OnboardingStep step);
    // The HUD mode of a step's practice.
    static InputMode inputMode(OnboardingStep step);
    // The key of the step's practice as the user presses it here ("Right Ctrl + Space",
    // or the desktop's keys in a Wayland session, where it may also be the command or what
    // stands for a missing key), in the interface language; empty on the permissions page.
    QString expectedKeyDisplayName() const;
    // What names that trigger; none on the permissions page or without hot keys.
    std::optional<HotKeyManager::SessionTrigger> expectedTrigger() const;
    // The desktop assigns the keys (Wayland): the pages record none and point to the
    // desktop's shortcut settings.
    bool desktopAssignsKeys() const;
    // The untranslated page text for a trigger without keys: the unanswered request, or
    // that the desktop assigned no key to this step.
    static QString missingKeyText(const HotKeyManager::SessionTrigger& trigger);
    bool routesHotKeysToPractice() const override;

    // MARK: actions of the pages and the shell

    // Leaves the step. Off the permissions page without `permissionsReady`, the step is
    // recorded as skipped.
    void advance(bool skipping = false, bool permissionsReady = false);
    // The footer's secondary button. "Set Up Later" on a replayed guide's permissions page
    // closes the guide, back to where the replay started; elsewhere the step is skipped.
    void skip();
    // Opened again by restart() and still shown.
    bool isReplay() const { return m_replay; }
    void back();
    // Stops whatever the attempt is doing.
    void cancelOperation();
    // cancelOperation() and the attempt's texts cleared.
    void cancelSession();
    void dismiss(const QString& reason = QStringLiteral("userClose")) override;
    // Replays the guide from the first step; false, changing nothing, while busy.
    bool restart() override;
    QWidget* createView() override;

    // Reads the three permissions off the main thread and hands them to the store on
    // return; a call while a read runs is skipped (false).
    bool refreshPermissions();
    bool isRefreshingPermissions() const { return m_refreshingPermissions; }

    // The shortcut editor opened: a pending pre-roll is cancelled and every global hot
    // key pauses until endShortcutEditing().
    void beginShortcutEditing();
    void endShortcutEditing();
    bool isEditingShortcut() const { return m_editingShortcut; }
    // Replaces the first binding of the step's action; false when refused (unusable,
    // taken, no action on this page, or keys the desktop assigns).
    bool saveShortcut(const HotKeyBinding& binding);

    // MARK: the voice flow's hand-over

    void handleHotKey(HotKeyAction action, const QDateTime& triggeredAt, bool isGestureHandoff) override;
    void prepareRecording(HotKeyAction action, const QDateTime& triggeredAt) override;
    bool cancelPreparedRecording(const QString& reason) override;
    void recordingStarted() override;
    void recordingFailed(const QString& message) override;
    // Stops the practice recording and processes it.
    void finishRecording() override;

    // Read by tests.
    std::optional<int> practiceHUDToken() const { return m_practiceHUDToken; }

signals:
    // Any state the pages show changed.
    void changed();
    // A background permission read was applied to the store.
    void permissionsRefreshed();

private:
    void restoreScreenContext();
    void beginNewAttempt();
    void showPracticeHUD(const QDateTime& triggeredAt);
    bool practiceHUDIsCurrent() const;
    // A failed attempt: the page alone shows the error.
    void withdrawPracticeHUD();
    void saveProgress();
    void setPresentedState(bool presented);
    void run(const QString& status);
    void setPhase(const QString& status);
    AppConfiguration practiceConfiguration() const;
    QCoro::Task<> process(QUuid token, std::shared_ptr<CancellationToken> cancellation);
    void applyResult(const QString& result);
    QCoro::Task<QString> explainScreen(QString question, AppConfiguration configuration,
                                       std::shared_ptr<CancellationToken> cancellation);
    // Whether capture is allowed, read on the permission pool: a Wayland read waits for the
    // portal front end, which may not answer. False when no answer came within its limit.
    QCoro::Task<bool> readScreenCaptureAllowed();
    void log(const QString& line) const;
    QThreadPool& permissionPool();

    OnboardingCoordinatorServices m_services;
    VoiceRecorder* m_recorder = nullptr;
    OnboardingProgress m_progress;
    bool m_isPresented = false;
    bool m_replay = false;
    bool m_isProcessing = false;
    bool m_ownsRecording = false;
    QString m_status;
    std::optional<QString> m_errorMessage;
    QString m_originalText;
    bool m_showsTranslationOriginal = false;
    QString m_resultText;
    QString m_explanation;
    QString m_screenMessage;
    QUuid m_generation = QUuid::createUuid();
    std::shared_ptr<CancellationToken> m_request;
    std::optional<int> m_practiceHUDToken;
    bool m_refreshingPermissions = false;
    bool m_permissionReadSuperseded = false;
    bool m_followsStorePermissions = false;
    bool m_editingShortcut = false;
    std::unique_ptr<QThreadPool> m_ownPermissionPool;
    OnboardingWindowFocus* m_windowFocus = nullptr;
};
