#pragma once

#include "diagnostics/AppLogger.h"
#include "llm/sentcontext/VoiceConversationLocator.h"
#include "platform/AccessibilityService.h"
#include "platform/RunningApplications.h"
#include "screen/ocr/ConversationIdentity.h"
#include "screen/EvaluationNavigation.h"
#include "screen/ocr/VoiceConversationRecognition.h"

#include <QUuid>

#include <functional>
#include <memory>
#include <optional>

class AccessibilityCaptureWorker;
class Clock;
class ShareableContent;
class VoiceEditFollower;
struct PlatformServices;

// One reading of the frontmost window.
struct WindowProbe {
    RunningApplication application;
    // Lower-cased.
    QString bundle;
    // This run of the application: its launch time, or "pid:<pid>".
    QString instance;
    // The window system's number of the window (the X window id).
    qint64 number = 0;
    // The focused window, or the application element when it reports none.
    AccessibleElement window;
    std::optional<AccessibleElement> input;

    // Equal keys: the same window of the same run.
    QString key() const;
};

// Tells which chat window, and where it can which conversation in it, the user dictates
// into: from the window list and the accessibility tree, and for two chat applications
// from the title drawn in the window's header. Lives on the main thread; the tree search
// runs on the accessibility capture worker, every other reading of the lookups on the
// accessibility pool.
class WindowVoiceInputAdapter final : public VoiceConversationLocator {
public:
    // Reads the title in the header of a window (number, owner pid, bundle).
    using HeaderTitle = std::function<QCoro::Task<VoiceConversationVisualTitle>(quint32, qint64, QString)>;

    struct Services {
        std::shared_ptr<AccessibilityService> accessibility;
        std::shared_ptr<RunningApplications> applications;
        std::shared_ptr<ShareableContent> windows;
        std::shared_ptr<Clock> clock;
        std::shared_ptr<AccessibilityCaptureWorker> worker;
        HeaderTitle headerTitle;
        // Whether `headerTitle` looks at the window of an application (bundle); unset, it may.
        std::function<bool(const QString&)> readsHeader;
        // The user the history is kept for: the login name.
        QString accountName;
        AppLogger* logger = nullptr;
    };

    static constexpr qint64 searchTimeoutMilliseconds = 350;
    // The application and its focused window, read on the main thread.
    static constexpr AccessibilityService::Timeout windowReadTimeout {40};

    explicit WindowVoiceInputAdapter(Services services);
    // The locator of these platform facilities, with its own worker and, where the screen
    // can be captured and read, header recognition; none without accessibility or a window list.
    static std::shared_ptr<WindowVoiceInputAdapter> fromPlatform(const PlatformServices& platform);
    ~WindowVoiceInputAdapter() override;
    WindowVoiceInputAdapter(const WindowVoiceInputAdapter&) = delete;
    WindowVoiceInputAdapter& operator=(const WindowVoiceInputAdapter&) = delete;

    bool supports(const QString& bundleIdentifier) override;
    VoiceConversationLocation currentLocationImmediately() override;
    // The immediate reading taken on the accessibility pool.
    QCoro::Task<VoiceConversationLocation> currentLocationQuickly() override;
    QCoro::Task<VoiceConversationLocation> currentLocation() override;
    std::optional<VoiceChatTarget> currentTargetImmediately() override;
    QCoro::Task<std::optional<VoiceChatTarget>> currentTarget() override;
    void observeZenuInsertion(const QString& text, const VoiceChatTarget& target, EditedTextHandler onEditedText) override;
    void cancelPending() override;

    // The accessibility strength alone: no screenshot. A later lookup started before this
    // one ends makes this one answer "changed".
    QCoro::Task<VoiceConversationLocation> currentAXLocation();
    // Discord rows around the remembered selected row, and pressing one.
    QList<EvaluationNavigationChoice> evaluationNavigationChoices();
    bool selectForEvaluation(const EvaluationNavigationChoice& choice);

    std::optional<WindowProbe> windowProbe();

    // The instance text of a run: its launch time in seconds since 1970, the shortest
    // decimal that reads back as the same double, always with a fractional part; else "pid:<pid>".
    static QString instanceText(const RunningApplication& application);
    static QString decimalSeconds(double seconds);
    // The login name of the user running the program.
    static QString loginName();

private:
    struct CachedSelection {
        QString windowKey;
        ConversationIdentity identity;
        VoiceConversationLocation location;
    };

    // Values and shared services only: both run on other threads too.
    static std::optional<WindowProbe> probeWindow(const Services& services);
    static VoiceConversationLocation immediateLocation(const Services& services, const std::optional<CachedSelection>& cached);

    // The window probe and its re-check, taken on the accessibility pool: the main thread
    // never waits for the application.
    QCoro::Task<std::optional<WindowProbe>> probeOffTheMainThread() const;
    QCoro::Task<bool> probeIsCurrent(WindowProbe earlier) const;
    QCoro::Task<VoiceConversationLocation> axLocation(std::optional<WindowProbe> probe, QUuid generation);
    VoiceConversationLocation location(const WindowProbe& probe, const std::optional<ConversationIdentity>& identity) const;
    static VoiceConversationLocation location(const Services& services, const WindowProbe& probe,
        const std::optional<ConversationIdentity>& identity);
    static VoiceConversationLocation changedDuringRecognition();

    Services m_services;
    AppLogger& m_logger;
    std::optional<CachedSelection> m_cachedSelection;
    QUuid m_lookupGeneration;
    std::unique_ptr<VoiceEditFollower> m_follower;
    // Coroutines still running when the adapter goes away see this expire.
    std::shared_ptr<int> m_alive;
};
