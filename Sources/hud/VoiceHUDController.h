#pragma once

#include "hud/HudTimers.h"
#include "hud/ProcessingAnimation.h"
#include "hud/TranslationTargets.h"
#include "hud/VoiceHUDEscapeRouter.h"
#include "hud/VoiceHUDModel.h"
#include "hud/VoiceHUDStageLog.h"
#include "platform/audio/AudioCueSink.h"
#include "platform/Clock.h"
#include "platform/input/EscapeMonitor.h"
#include "platform/MotionPreference.h"
#include "platform/input/PointerScreens.h"

#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QRectF>

#include <functional>
#include <memory>
#include <optional>

class AppLogger;
class VoiceHUDPanel;

// What the HUD uses of the program around it. The neighbours' state comes as functions
// so the HUD links neither the inserter nor the chat panel.
struct VoiceHUDServices {
    const Clock* clock = nullptr;
    AppLogger* logger = nullptr;
    HudTimers* timers = nullptr;
    std::shared_ptr<AudioCueSink> audioCues;
    std::shared_ptr<PointerScreens> screens;
    std::shared_ptr<MotionPreference> motion;
    // Escape typed into other applications; Escape into our own windows comes through
    // an application-wide event filter.
    std::shared_ptr<EscapeMonitor> escapeMonitor;
    std::shared_ptr<ProcessingAnimationPreferences> processingAnimation;
    TranslationTargets translation;
    // The inserter's count of clicks in other applications; it only grows.
    std::function<quint64()> externalInteractionRevision;
    std::function<bool()> isCapturedTargetAppFrontmost;
    // Closes the chat's image preview when it is open; true when it did.
    std::function<bool()> dismissImagePreviewForEscape;
    // While the voice-input regression harness runs, clicks pass through the HUD.
    bool harnessEnabled = false;
};

// The floating voice HUD: one small panel at the bottom of the pointer's screen that
// follows a voice input through priming, listening, processing or failure, then hides
// or fades. Main thread only.
class VoiceHUDController final : public QObject {
    Q_OBJECT
public:
    explicit VoiceHUDController(VoiceHUDServices services, QObject* parent = nullptr);
    ~VoiceHUDController() override;

    // Builds and pre-renders both presentations once.
    void prepare();
    // A part of our own windows the panel must leave uncovered, in screen coordinates
    // (the guide's footer buttons); none when nothing needs to stay clear. A panel that
    // would cover it sits above it instead.
    void setKeepClear(std::function<std::optional<QRectF>()> region) { m_keepClear = std::move(region); }

    int presentationToken() const { return m_presentationGeneration; }
    bool isCurrentPresentation(int token) const;

    void showPriming(InputMode mode, const QDateTime& triggeredAt, std::optional<QString> translationLanguage,
                     std::function<void()> onCancel);
    void show(InputMode mode, bool isStarting, std::optional<QDateTime> triggeredAt,
              std::optional<QString> translationLanguage, bool reusingRecording, std::function<void()> onCancel,
              std::function<void()> onConfirm);
    void markRecordingStarted();
    void markFinalTextReady();
    void updateStatus(const QString& status);
    // A refused press and the like: the message over the pill for `noticeDuration`, then
    // the pill as it was (a fade asked for meanwhile waits for it). With no HUD showing,
    // the message shows alone for as long.
    void showNotice(const QString& message);
    static constexpr int noticeDuration = 2000;
    void selectTranslationLanguage(const QString& language);
    void setProcessing(const QString& status, bool preservePreview = false);
    void updateStreamingPreview(const QString& text);
    void showRecordingFailure(const QString& message);
    // A text that did not reach its field: the failure row with the message and a copy
    // button that calls `copy` (true: copied). Over the current session, or alone when
    // none shows.
    void showUndeliveredText(const QString& message, std::function<QCoro::Task<bool>()> copy);
    // The failure row's copy button.
    void copyUndeliveredText();
    void showTranslationFailure(const QString& transcript, const QString& message);
    void playStopCueIfNeeded();
    void hide();
    void cancelPriming();
    void fadeOutAfterDispatch();
    void fadeOutAfterInsertion();
    // The user cancelled (Escape or the cancel button).
    void cancel();
    // The view's confirm button.
    void confirm();
    // An Escape press while a session may show; true when it was used.
    bool handleEscape();
    void updateTranslationPreferences();

    // Read by tests and the bench.
    VoiceHUDModel& model() const { return *m_model; }
    VoiceHUDPanel* panel() const { return m_panel; }
    bool isVisible() const { return m_isVisible; }
    bool isFadingOut() const { return m_isFadingOut; }
    const VoiceHUDStageLog& stages() const { return m_stages; }
    std::optional<QPointF> lastPanelPosition() const { return m_lastPanelPosition; }

private:
    struct Presentation {
        VoiceHUDModel* model = nullptr;
        VoiceHUDPanel* panel = nullptr;
    };

    void selectPresentation(InputMode mode);
    Presentation buildPresentation(InputMode mode);
    void resizePanel(bool reposition);
    void positionPanel();
    void preparePanelForDisplay();
    void scheduleFirstFrameMeasurement();
    void animateInIfNeeded();
    void beginFadeOut();
    void endNotice(int notice, int presentation);
    void finishHidingPanel();
    void startSession();
    // No presentation shows a copy button any more.
    void clearCopy();
    void recordStage(const QString& stage, const QString& detail = {});
    bool reduceMotion() const;
    void log(const std::function<QString()>& message);

    VoiceHUDServices m_services;
    VoiceHUDStageLog m_stages;
    std::unique_ptr<VoiceHUDModel> m_initialModel;
    VoiceHUDModel* m_model;
    VoiceHUDEscapeRouter m_escape;
    QPointer<VoiceHUDPanel> m_panel;
    std::optional<Presentation> m_presentations[2];
    std::function<void()> m_onCancel;
    std::function<void()> m_onConfirm;
    std::function<QCoro::Task<bool>()> m_copy;
    // The row a copy answers for.
    quint64 m_copyRow = 0;
    bool m_isVisible = false;
    int m_presentationGeneration = 0;
    bool m_isFadingOut = false;
    bool m_didPlayStopCue = false;
    bool m_didPrepare = false;
    int m_noticeGeneration = 0;
    // The notice shows without a session of its own; the panel goes with it.
    bool m_noticeAlone = false;
    bool m_fadeAfterNotice = false;
    std::optional<QPointF> m_lastPanelPosition;
    std::function<std::optional<QRectF>()> m_keepClear;
};
