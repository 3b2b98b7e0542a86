/*
 * Drives a floating panel through one voice session at a time by writing mode, phase and texts
 * into a model that the panel's view was built on. Two model and panel pairs are built once and
 * reused, and m_model and m_panel point at the current one. showPriming or show opens a session,
 * the mark, set and show calls move its phase, and hide or a completed fade ends in
 * finishHidingPanel, which returns the model to an idle state. Delayed callbacks carry the
 * presentation generation they were made under and do nothing when it has moved on. Escape goes
 * through m_escape, which calls back into handleEscape.
 */
#include "hud/VoiceHUDController.h"

#include "configuration/L10n.h"
#include "diagnostics/AppLogger.h"
#include "hud/VoiceHUDLayout.h"
#include "hud/VoiceHUDPanel.h"
#include "hud/VoiceHUDView.h"
#include "platform/linux/QtPointerScreens.h"
#include "platform/simulated/SimulatedUserDefaults.h"

#include <QElapsedTimer>

#include <cmath>

namespace {

using Phase = VoiceHUDModel::Phase;

// Picks only the size a panel is built with; resizePanel then fits it to the model's content.
bool isCompact(InputMode mode)
{
    return VoiceHUDLayout::isVoiceLike(mode);
}

// Index into m_presentations. Every mode except translation shares slot 0, so switching between
// voice and an assistant mode keeps the same panel and model and changes just the model's mode.
int keyFor(InputMode mode)
{
    return mode == InputMode::translation ? 1 : 0;
}

} // namespace

// The defaults are filled in while m_services is initialised, because the members after it
// dereference the clock and logger. This relies on m_services being declared first in the class.
// Audio cues, motion and the Escape monitor have no default and may stay null, so their uses are
// checked.
VoiceHUDController::VoiceHUDController(VoiceHUDServices services, QObject* parent)
    : QObject(parent)
    , m_services([&] {
        if (!services.clock)
            services.clock = &Clock::system();
        if (!services.logger)
            services.logger = &AppLogger::shared();
        if (!services.timers)
            services.timers = &HudTimers::eventLoop();
        if (!services.screens)
            services.screens = std::make_shared<QtPointerScreens>();
        if (!services.processingAnimation)
            services.processingAnimation =
                std::make_shared<ProcessingAnimationPreferences>(std::make_shared<SimulatedUserDefaults>());
        return std::move(services);
    }())
    , m_stages(*m_services.clock, *m_services.logger)
    , m_initialModel(std::make_unique<VoiceHUDModel>(m_services.clock->now()))
    , m_model(m_initialModel.get())
    , m_escape(
          VoiceHUDEscapeRouter::Services {
              .logger = m_services.logger,
              .monitor = m_services.escapeMonitor,
              .externalInteractionRevision = m_services.externalInteractionRevision,
              .isCapturedTargetAppFrontmost = m_services.isCapturedTargetAppFrontmost,
              .dismissImagePreview = m_services.dismissImagePreviewForEscape,
          },
          [this] { return handleEscape(); })
{
    // The motion service is shared and can outlive this controller, hence the guarded pointer.
    // Both built views are told, the hidden one too, since a view otherwise reads the setting only
    // when it is built.
    if (m_services.motion) {
        QPointer<VoiceHUDController> self(this);
        m_services.motion->setChangeHandler([self](bool reduce) {
            if (!self)
                return;
            for (auto& presentation : self->m_presentations) {
                if (presentation)
                    presentation->panel->presentation()->content()->setReduceMotion(reduce);
            }
        });
    }
}

// The motion handler is cleared first so that no change arrives during teardown. Each panel is
// deleted before its model because its view was constructed on a reference to that model.
VoiceHUDController::~VoiceHUDController()
{
    if (m_services.motion)
        m_services.motion->setChangeHandler({});
    for (auto& presentation : m_presentations) {
        if (presentation) {
            delete presentation->panel;
            delete presentation->model;
        }
    }
}

void VoiceHUDController::log(const std::function<QString()>& message)
{
    m_services.logger->log(message);
}

bool VoiceHUDController::reduceMotion() const
{
    return m_services.motion && m_services.motion->reduceMotion();
}

void VoiceHUDController::recordStage(const QString& stage, const QString& detail)
{
    m_stages.record(stage, m_model->mode(), detail);
}

// Lets a caller that kept presentationToken() check whether its session still stands. With token
// 3, a hide or a new session makes the generation 4 and the answer false. A fade or a failed phase
// also gives false, although the panel is still on screen.
bool VoiceHUDController::isCurrentPresentation(int token) const
{
    return token == m_presentationGeneration && m_isVisible && !m_isFadingOut && m_model->phase() != Phase::failed;
}

void VoiceHUDController::prepare()
{
    if (m_didPrepare)
        return;
    QElapsedTimer timer;
    timer.start();
    m_escape.listenInOwnWindows();
    // Voice comes last so that its pair is the current one when the loop ends. Code that runs
    // before a mode is chosen, such as showNotice, then works on the voice panel.
    for (InputMode mode : {InputMode::translation, InputMode::voice}) {
        selectPresentation(mode);
        resizePanel(false);
        if (m_panel)
            preparePanelForDisplay();
    }
    positionPanel();
    m_didPrepare = true;
    const qint64 elapsed = timer.elapsed();
    log([elapsed] { return QStringLiteral("voiceHUD panelPrepared durationMs=%1").arg(elapsed); });
}

// Needs a current panel. Styles are polished before layout because fonts affect the measured
// sizes, and layout comes before drawing.
void VoiceHUDController::preparePanelForDisplay()
{
    QElapsedTimer timer;
    timer.start();
    VoiceHUDView* view = m_panel->presentation()->content();
    view->ensurePolished();
    view->layoutContent();
    // Drawing once off screen warms the fonts and paths the first frame needs.
    view->grab();
    const qint64 elapsed = timer.elapsed();
    const InputMode mode = m_model->mode();
    log([=] {
        return QStringLiteral("voiceHUD prelayout mode=%1 durationMs=%2 measurement=layoutAndDrawing")
            .arg(toString(mode))
            .arg(elapsed);
    });
}

// Creates the model first because the view takes a reference to it, and gives it a mode, phase and
// languages so the view starts from complete content. The caller stores the result in its slot,
// and the destructor deletes both objects.
VoiceHUDController::Presentation VoiceHUDController::buildPresentation(InputMode mode)
{
    Presentation presentation;
    presentation.model = new VoiceHUDModel(m_services.clock->now());
    presentation.model->setMode(mode);
    presentation.model->setPhase(Phase::priming);
    presentation.model->setTranslationLanguages(m_services.translation.listed());
    presentation.model->setTranslationLanguage(m_services.translation.selected());
    const QSizeF size = isCompact(mode) ? QSizeF(VoiceHUDLayout::compactWidth, 30) * VoiceHUDLayout::scale
                                        : QSizeF(154, 40) * VoiceHUDLayout::scale;
    auto* panel = new VoiceHUDPanel(size, *m_services.timers);
    QPointer<VoiceHUDController> self(this);
    VoiceHUDView::Actions actions {
        .cancel = [self] { if (self) self->cancel(); },
        .confirm = [self] { if (self) self->confirm(); },
        .chooseLanguage = [self](const QString& language) { if (self) self->selectTranslationLanguage(language); },
        .copy = [self] { if (self) self->copyUndeliveredText(); },
    };
    auto* view = new VoiceHUDView(*presentation.model, *m_services.processingAnimation, m_services.translation,
                                  *m_services.clock, std::move(actions));
    view->setReduceMotion(reduceMotion());
    panel->presentation()->setContent(view);
    QPointer<VoiceHUDPanel> builtFor(panel);
    // Records the layout stage once per session, and only for the panel that is current and
    // visible. The layouts done while warming a hidden panel therefore leave no stage behind.
    view->onContentLayout = [self, builtFor] {
        if (!self || self->m_panel != builtFor || !self->m_isVisible
            || self->m_stages.contains(QStringLiteral("contentLayout")))
            return;
        self->recordStage(QStringLiteral("contentLayout"));
    };
    presentation.panel = panel;
    return presentation;
}

// Makes the pair for a mode current, building it on first use. Callers do this before writing
// session state, since m_model may point to another object afterwards.
void VoiceHUDController::selectPresentation(InputMode mode)
{
    std::optional<Presentation>& slot = m_presentations[keyFor(mode)];
    // Already current: return without touching the panel, so a visible session is not hidden and
    // the remembered position stays valid.
    if (slot && slot->panel == m_panel)
        return;
    if (slot) {
        // The outgoing panel is hidden and its animation reset, so a fade that was under way does
        // not leave it partly transparent for its next use.
        if (m_panel) {
            m_panel->hide();
            m_panel->presentation()->resetAnimation();
        }
        m_panel = slot->panel;
        m_model = slot->model;
        m_panel->presentation()->resetAnimation();
    } else {
        slot = buildPresentation(mode);
        m_panel = slot->panel;
        m_model = slot->model;
    }
    // The remembered position belonged to the other panel. Forgetting it makes the next
    // positionPanel move this one even when the target is the same.
    m_lastPanelPosition.reset();
}

// Fits the panel to the model's current content. With reposition false, only the size changes and
// the caller places the panel itself. With reposition true, the panel moves if its size changed or
// it has no remembered position, so an update of equal size leaves it in place even if the pointer
// has gone to another screen.
void VoiceHUDController::resizePanel(bool reposition)
{
    const QSizeF target = VoiceHUDLayout::contentSize(
        *m_model, L10n::text(m_services.translation.nameOf(m_model->translationLanguage())));
    if (!m_panel) {
        if (reposition)
            positionPanel();
        return;
    }
    const bool changed = m_panel->contentSize() != target;
    if (changed)
        m_panel->setContentSize(target);
    if (!reposition)
        return;
    if (!changed && m_lastPanelPosition)
        return;
    positionPanel();
}

// Centres the panel near the bottom of the screen area under the pointer. For an area from 0,0 of
// 1920 by 1040 and a panel of 200 by 40, x is 960 - 100 = 860 and y is 1040 - 12 - 40 = 988.
void VoiceHUDController::positionPanel()
{
    if (!m_panel)
        return;
    const QRectF area = m_services.screens->areaUnderPointer();
    const QSizeF size = m_panel->contentSize();
    // y grows downwards: the panel's bottom edge sits 12 above the usable area's bottom.
    QPointF target(area.center().x() - size.width() / 2, area.bottom() - 12 - size.height());
    // The panel is lifted only if it would overlap the region and still fits above it. In the
    // example above, a region across the bottom whose top is at 980 gives y = 980 - 12 - 40 = 928.
    // If that would be above the area's top, the normal place is kept.
    if (const std::optional<QRectF> clear = m_keepClear ? m_keepClear() : std::nullopt;
        clear && QRectF(target, size).intersects(*clear) && clear->top() - 12 - size.height() >= area.top())
        target.setY(clear->top() - 12 - size.height());
    // Compares unrounded targets, so differences of up to half a unit do not cause a move.
    if (m_lastPanelPosition) {
        const QPointF delta = *m_lastPanelPosition - target;
        if (std::hypot(delta.x(), delta.y()) <= 0.5)
            return;
    }
    m_panel->move(target.toPoint());
    m_lastPanelPosition = target;
}

// Resets what belongs to one session and raises the generation, which disarms timers and animation
// completions from the session before. It leaves phase, visibility and the cancel and confirm
// callbacks to the caller.
void VoiceHUDController::startSession()
{
    ++m_presentationGeneration;
    m_stages.startSession();
    m_model->setNotice(QString());
    clearCopy();
    m_noticeAlone = false;
    m_fadeAfterNotice = false;
    m_isFadingOut = false;
    m_didPlayStopCue = false;
}

// Opens a session while it is still open which shortcut was pressed. It leaves the model in
// priming with the shortcut pending, which is the state cancelPriming accepts and show can take
// over without starting again.
void VoiceHUDController::showPriming(InputMode mode, const QDateTime& triggeredAt,
                                     std::optional<QString> translationLanguage, std::function<void()> onCancel)
{
    prepare();
    selectPresentation(mode);
    m_model->setSessionTranslationLanguage(translationLanguage);
    startSession();
    m_stages.recordFrom(QStringLiteral("fnDown"), m_model->mode(), triggeredAt, true);
    m_onCancel = std::move(onCancel);
    m_onConfirm = nullptr;
    // A translation's language bar is as wide as the chosen target's name, which may have
    // changed since the last session.
    const bool needsResize = m_model->phase() == Phase::failed || m_model->phase() == Phase::processing
        || m_model->mode() != mode || mode == InputMode::translation;
    // The resize test above compares against the previous session's mode and phase, so it has to
    // stay ahead of these writes.
    m_model->setMode(mode);
    updateTranslationPreferences();
    m_model->setTranslationFailed(false);
    m_model->setPhase(Phase::priming);
    m_model->setShortcutPending(true);
    m_model->setTranscript(QString());
    m_model->setStatus(QString());
    // Takes the baseline of outside clicks before the monitor starts to deliver Escape, so the
    // first press is judged against this session.
    m_escape.beginSession();
    m_isVisible = true;
    m_escape.setListening(true);
    if (needsResize)
        resizePanel(false);
    // Placed before it is ordered front, so the panel does not appear at its old position and then
    // jump.
    positionPanel();
    if (m_panel) {
        m_panel->setIgnoresMouseEvents(m_services.harnessEnabled);
        m_panel->orderFront();
        recordStage(QStringLiteral("windowOrdered"), QStringLiteral("measurement=orderFrontReturn"));
    }
    scheduleFirstFrameMeasurement();
    animateInIfNeeded();
    recordStage(QStringLiteral("primingShown"));
}

// Opens a session or takes over the one on screen. A takeover keeps the generation, so tokens and
// pending callbacks stay valid, and it skips the entry animation. The callbacks are replaced in
// both cases.
void VoiceHUDController::show(InputMode mode, bool isStarting, std::optional<QDateTime> triggeredAt,
                              std::optional<QString> translationLanguage, bool reusingRecording,
                              std::function<void()> onCancel, std::function<void()> onConfirm)
{
    // Worked out before selectPresentation, which may switch m_model to a pair whose phase says
    // nothing about the session on screen. Listening counts as continued only if the recording is
    // reused; a panel that is fading out does not count.
    const bool continuing = m_isVisible && !m_isFadingOut
        && (m_model->phase() == Phase::priming || (m_model->phase() == Phase::listening && reusingRecording));
    // Kept to notice later whether the mode change brought in the other panel.
    const QPointer<VoiceHUDPanel> previousPanel = m_panel;
    prepare();
    selectPresentation(mode);
    m_model->setSessionTranslationLanguage(translationLanguage);
    if (continuing) {
        recordStage(mode == InputMode::voice ? QStringLiteral("fnUp") : QStringLiteral("shortcutResolved"));
    } else {
        startSession();
        if (triggeredAt)
            m_stages.recordFrom(QStringLiteral("presentationRequested"), m_model->mode(), *triggeredAt, false);
        else
            recordStage(QStringLiteral("presentationRequested"));
    }
    m_onCancel = std::move(onCancel);
    m_onConfirm = std::move(onConfirm);
    // A translation's language bar is as wide as the chosen target's name, which may have
    // changed since the last session.
    const bool needsResize = m_model->phase() == Phase::failed || m_model->phase() == Phase::processing
        || m_model->mode() != mode || mode == InputMode::translation;
    m_model->setMode(mode);
    updateTranslationPreferences();
    m_model->setTranslationFailed(false);
    m_model->setPhase(isStarting ? Phase::priming : Phase::listening);
    m_model->setShortcutPending(false);
    m_model->setTranscript(QString());
    m_model->setStatus(isStarting ? QString()
                                  : mode == InputMode::translation ? QStringLiteral(L10N_MARK("翻译模式 · 正在听"))
                                                                   : QStringLiteral(L10N_MARK("请讲")));
    // Runs for a continued session too. Clicks made during priming are then part of the baseline,
    // and Escape may be passed on once more.
    m_escape.beginSession();
    if (m_panel)
        m_panel->setIgnoresMouseEvents(m_services.harnessEnabled);
    m_escape.listenInOwnWindows();
    if (!continuing) {
        m_isVisible = true;
        m_escape.setListening(true);
    }
    if (needsResize)
        resizePanel(false);
    // The same panel is already placed and in front. If priming showed the voice panel and the
    // mode resolved to translation, the panels differ, and the new one still has to be positioned
    // and ordered front below.
    if (continuing && m_panel == previousPanel)
        return;
    positionPanel();
    if (m_panel) {
        m_panel->orderFront();
        recordStage(QStringLiteral("windowOrdered"), QStringLiteral("measurement=orderFrontReturn"));
    }
    scheduleFirstFrameMeasurement();
    if (!continuing) {
        animateInIfNeeded();
        recordStage(isStarting ? QStringLiteral("startupShown") : QStringLiteral("listeningShown"));
    }
}

// Moves priming to listening. If show already set listening, phase and status are kept and just
// the stage is recorded. Calls that arrive after the session has gone or begun to fade are
// dropped.
void VoiceHUDController::markRecordingStarted()
{
    if (!m_isVisible || m_isFadingOut)
        return;
    if (m_model->phase() == Phase::priming) {
        m_model->setShortcutPending(false);
        m_model->setPhase(Phase::listening);
        m_model->setStatus(QStringLiteral(L10N_MARK("请讲")));
    }
    recordStage(QStringLiteral("recordingStarted"));
}

void VoiceHUDController::markFinalTextReady()
{
    recordStage(QStringLiteral("finalTextReady"));
}

void VoiceHUDController::updateStatus(const QString& status)
{
    m_model->setStatus(status);
}

void VoiceHUDController::showNotice(const QString& message)
{
    prepare();
    // Each notice gets its own number, and its timer carries it. With a second notice 1500 ms
    // after the first, the first timer fires at 2000 ms, finds a newer number and does nothing;
    // the second ends at 3500 ms.
    const int notice = ++m_noticeGeneration;
    const bool alone = !m_isVisible || m_isFadingOut;
    log([&] { return QStringLiteral("voiceHUD notice shown alone=%1 length=%2").arg(alone ? QStringLiteral("true") : QStringLiteral("false")).arg(message.size()); });
    if (!alone) {
        m_model->setNotice(message);
        // The pill takes the notice's size, and its own back after it.
        resizePanel(true);
    } else {
        // A fade still under way is finished at once, so its leftover state is cleared before the
        // notice takes the panel.
        if (m_isVisible)
            finishHidingPanel();
        startSession();
        // Marks the stop cue as played, so hiding a notice that had no recording makes no sound.
        m_didPlayStopCue = true;
        m_noticeAlone = true;
        m_model->setPhase(Phase::failed);
        m_model->setStatus(message);
        m_isVisible = true;
        resizePanel(false);
        positionPanel();
        if (m_panel)
            m_panel->orderFront();
    }
    const int presentation = m_presentationGeneration;
    m_services.timers->after(noticeDuration, this, [this, notice, presentation] { endNotice(notice, presentation); });
}

void VoiceHUDController::endNotice(int notice, int presentation)
{
    // A later notice runs its own time.
    if (notice != m_noticeGeneration)
        return;
    // Both flags are read and cleared together. A second notice shown over a lone one does not set
    // m_noticeAlone again; the flag survives because the first timer returned above, and the panel
    // still hides when the last notice ends.
    const bool alone = std::exchange(m_noticeAlone, false);
    const bool fade = std::exchange(m_fadeAfterNotice, false);
    m_model->setNotice(QString());
    // If another session has started since, the notice text is gone but the panel now belongs to
    // that session and stays.
    if (!m_isVisible || m_presentationGeneration != presentation)
        return;
    resizePanel(true);
    if (alone)
        hide();
    else if (fade)
        beginFadeOut();
}

// Enters processing and stamps its start time. Plain transcription keeps the preview text; any
// other status clears it unless preservePreview is set.
void VoiceHUDController::setProcessing(const QString& status, bool preservePreview)
{
    m_model->setPhase(Phase::processing);
    m_model->setStatus(status);
    m_model->setProcessingStartedAt(m_services.clock->now());
    recordStage(QStringLiteral("processingStarted"), QStringLiteral("mode=") + toString(m_model->mode()));
    if (status != QStringLiteral(L10N_MARK("转写中")) && !preservePreview)
        m_model->setTranscript(QString());
    resizePanel(true);
}

// Blank text is ignored, so an empty update does not wipe the preview or change the phase. Other
// text is trimmed and moves the model to processing.
void VoiceHUDController::updateStreamingPreview(const QString& text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return;
    m_model->setPhase(Phase::processing);
    m_model->setTranscript(trimmed);
}

void VoiceHUDController::showRecordingFailure(const QString& message)
{
    // Removes a copy button left by an earlier undelivered text, which would otherwise appear on
    // this failure.
    clearCopy();
    m_model->setPhase(Phase::failed);
    m_model->setStatus(message);
    resizePanel(true);
}

void VoiceHUDController::showUndeliveredText(const QString& message, std::function<QCoro::Task<bool>()> copy)
{
    prepare();
    const bool alone = !m_isVisible || m_isFadingOut;
    log([&] { return QStringLiteral("voiceHUD undeliveredShown alone=%1").arg(alone ? QStringLiteral("true") : QStringLiteral("false")); });
    if (alone) {
        if (m_isVisible)
            finishHidingPanel();
        startSession();
        m_didPlayStopCue = true;
        m_isVisible = true;
    }
    // Stored after the block above because finishHidingPanel and startSession both call clearCopy,
    // which would drop the new callback.
    m_copy = std::move(copy);
    m_model->setPhase(Phase::failed);
    m_model->setStatus(message);
    m_model->setCopyLabel(QStringLiteral(L10N_MARK("复制文字")));
    // Over a running session the panel is resized and recentred here. When alone it is only
    // resized, since positionPanel follows before it is shown.
    resizePanel(!alone);
    if (alone) {
        positionPanel();
        if (m_panel)
            m_panel->orderFront();
    }
}

// The copy runs asynchronously, and each press takes a new number. If the button is pressed twice,
// the first answer no longer matches m_copyRow and only the second sets the label.
void VoiceHUDController::copyUndeliveredText()
{
    if (!m_copy || m_model->phase() != Phase::failed)
        return;
    // Said once the clipboard holds it; a row replaced meanwhile is not told.
    const quint64 row = ++m_copyRow;
    // With this object as context, the answer is not delivered once the controller is destroyed.
    QCoro::connect(m_copy(), this, [this, row](bool copied) {
        if (row != m_copyRow || !m_copy || m_model->phase() != Phase::failed)
            return;
        m_model->setCopyLabel(copied ? QStringLiteral(L10N_MARK("已复制")) : QStringLiteral(L10N_MARK("复制失败")));
        resizePanel(true);
    });
}

// Raising the row number makes a copy still in progress finish silently. Both pairs are cleared
// because the mode may have changed since the button was shown; m_model is cleared as well since
// it can still be the initial model, which is in neither slot.
void VoiceHUDController::clearCopy()
{
    m_copy = nullptr;
    ++m_copyRow;
    for (const std::optional<Presentation>& presentation : m_presentations)
        if (presentation && presentation->model)
            presentation->model->setCopyLabel(QString());
    m_model->setCopyLabel(QString());
}

void VoiceHUDController::showTranslationFailure(const QString& transcript, const QString& message)
{
    clearCopy();
    m_model->setPhase(Phase::failed);
    m_model->setTranslationFailed(true);
    m_model->setTranscript(transcript);
    m_model->setStatus(L10n::format(QStringLiteral("翻译失败：{0}"), message));
    m_model->setProcessingStartedAt(m_services.clock->now());
    resizePanel(true);
}

// Plays at most once per session. The flag is set even without an audio sink, and startSession
// clears it.
void VoiceHUDController::playStopCueIfNeeded()
{
    if (!m_isVisible || m_didPlayStopCue)
        return;
    m_didPlayStopCue = true;
    if (m_services.audioCues)
        m_services.audioCues->play(AudioCue::stop, std::nullopt, [] { return true; });
}

// Ends the session at once. The generation is raised first so that a pending fade or notice has no
// effect, and the cue comes before finishHidingPanel, which clears the visibility the cue checks.
void VoiceHUDController::hide()
{
    ++m_presentationGeneration;
    playStopCueIfNeeded();
    finishHidingPanel();
}

// Runs the caller's callback before hiding, while the session's state is still in place; hide then
// drops both callbacks.
void VoiceHUDController::cancel()
{
    if (m_onCancel) {
        // The callback may start another session; keep it alive while it runs.
        auto onCancel = m_onCancel;
        onCancel();
    }
    hide();
}

// Works only until the shortcut is resolved. Once show or markRecordingStarted has cleared the
// pending flag, a late call leaves the session alone.
void VoiceHUDController::cancelPriming()
{
    if (!m_isVisible || m_model->phase() != Phase::priming || !m_model->isShortcutPending())
        return;
    hide();
}

void VoiceHUDController::confirm()
{
    if (m_model->phase() != Phase::listening)
        return;
    const InputMode mode = m_model->mode();
    const QString status = mode == InputMode::translation ? QStringLiteral(L10N_MARK("翻译中"))
        : mode == InputMode::assistantVoice || mode == InputMode::assistantConversationVoice
        ? QStringLiteral("Thinking")
        : QStringLiteral(L10N_MARK("转写中"));
    // The phase leaves listening before the callback runs, so a second press returns at the top
    // and the callback finds the HUD in processing.
    setProcessing(status, false);
    if (m_onConfirm) {
        // Called through a copy because the callback may lead to hide or show, which overwrite
        // m_onConfirm while it is running.
        auto onConfirm = m_onConfirm;
        onConfirm();
    }
}

// Shared end of hiding and fading: hides the panel and returns model, flags, callbacks and Escape
// handling to idle. It does not raise the generation or play the cue; hide does both before
// calling it.
void VoiceHUDController::finishHidingPanel()
{
    if (m_panel) {
        m_panel->hide();
        m_panel->presentation()->resetAnimation();
    }
    m_model->setPhase(Phase::priming);
    m_model->setShortcutPending(false);
    m_model->setStatus(QString());
    m_model->setTranscript(QString());
    m_model->setTranslationFailed(false);
    m_model->setNotice(QString());
    clearCopy();
    m_noticeAlone = false;
    m_fadeAfterNotice = false;
    m_isVisible = false;
    m_isFadingOut = false;
    m_onCancel = nullptr;
    m_onConfirm = nullptr;
    m_escape.endSession();
    // Done after the model is emptied, so the hidden panel gets its idle size. The next voice
    // session finds the priming phase and the same mode and can skip its resize.
    resizePanel(false);
    if (m_panel) {
        // Lay out and draw the hidden panel now so the next session shows a finished frame.
        QPointer<VoiceHUDPanel> panel = m_panel;
        m_services.timers->after(0, panel, [panel] {
            // A new session may have shown the panel before this timer runs; drawing it off screen
            // would then be wasted work.
            if (panel && !panel->isVisible()) {
                panel->presentation()->content()->layoutContent();
                panel->presentation()->content()->grab();
            }
        });
    }
}

// Like fadeOutAfterInsertion, but records that the paste was sent. Once a fade has started,
// further calls to either are ignored.
void VoiceHUDController::fadeOutAfterDispatch()
{
    if (!m_isVisible || m_isFadingOut)
        return;
    recordStage(QStringLiteral("pasteDispatched"));
    beginFadeOut();
}

void VoiceHUDController::fadeOutAfterInsertion()
{
    if (!m_isVisible || m_isFadingOut)
        return;
    beginFadeOut();
}

// Fades the panel and then finishes hiding it without the stop cue. A notice on screen postpones
// this: the request is remembered and endNotice starts the fade.
void VoiceHUDController::beginFadeOut()
{
    if (!m_model->notice().isEmpty()) {
        m_fadeAfterNotice = true;
        return;
    }
    m_isFadingOut = true;
    recordStage(QStringLiteral("fadeStarted"));
    const int generation = m_presentationGeneration;
    QPointer<VoiceHUDController> self(this);
    // Also checks the generation, because a session started during the fade reuses the panel and
    // must not be hidden by the old completion.
    auto completion = [self, generation] {
        if (!self || !self->m_isVisible || self->m_presentationGeneration != generation)
            return;
        self->recordStage(QStringLiteral("orderOut"));
        self->finishHidingPanel();
    };
    if (!m_panel) {
        completion();
        return;
    }
    m_panel->presentation()->animateOpacity(std::nullopt, 0, reduceMotion() ? 0 : 0.08, completion);
}

// The recorded stage doubles as the once-per-session guard. With reduced motion the duration is 0,
// so the panel takes its full opacity without a visible fade.
void VoiceHUDController::animateInIfNeeded()
{
    if (m_stages.contains(QStringLiteral("entryAnimationStarted")))
        return;
    recordStage(QStringLiteral("entryAnimationStarted"));
    const int generation = m_presentationGeneration;
    const bool still = reduceMotion();
    if (!m_panel)
        return;
    QPointer<VoiceHUDController> self(this);
    m_panel->presentation()->animateOpacity(0.88, 1.0, still ? 0 : 0.09, [self, generation] {
        if (!self || !self->m_isVisible || self->m_isFadingOut || self->m_presentationGeneration != generation)
            return;
        const QString opacity = self->m_panel ? QString::number(self->m_panel->windowOpacity()) : QStringLiteral("unavailable");
        self->recordStage(QStringLiteral("entryAnimationDeadline"),
                          QStringLiteral("measurement=mainQueueDeadline presentationOpacity=") + opacity);
    });
}

// Waits for the event loop, then paints at once with repaint so the stage is recorded after the
// drawing. If show switches panels after priming, the first timer sees a different m_panel and
// gives up, and the timer from show measures the new one.
void VoiceHUDController::scheduleFirstFrameMeasurement()
{
    if (!m_panel)
        return;
    const int generation = m_presentationGeneration;
    QPointer<VoiceHUDController> self(this);
    QPointer<VoiceHUDPanel> panel = m_panel;
    m_services.timers->after(0, this, [self, panel, generation] {
        if (!self || !panel || self->m_panel != panel || self->m_presentationGeneration != generation
            || !self->m_isVisible || self->m_stages.contains(QStringLiteral("firstFrameReady")))
            return;
        panel->repaint();
        self->recordStage(QStringLiteral("firstFrameReady"), QStringLiteral("measurement=nextMainRunLoopDisplay"));
    });
}

// The result tells the event filter whether the key is used up. False lets it travel on, which is
// how an outside target gets it while the HUD stays open.
bool VoiceHUDController::handleEscape()
{
    if (!m_isVisible)
        return false;
    switch (m_escape.route()) {
    case VoiceHUDEscapeRouter::Route::imagePreview:
        return true;
    case VoiceHUDEscapeRouter::Route::externalTarget:
        return false;
    case VoiceHUDEscapeRouter::Route::cancel:
        break;
    }
    cancel();
    return true;
}

// A language fixed for the session replaces the user's list and choice in the model, without
// changing the stored settings.
void VoiceHUDController::updateTranslationPreferences()
{
    if (const std::optional<QString> fixed = m_model->sessionTranslationLanguage()) {
        m_model->setTranslationLanguages({*fixed});
        m_model->setTranslationLanguage(*fixed);
        return;
    }
    m_model->setTranslationLanguages(m_services.translation.listed());
    m_model->setTranslationLanguage(m_services.translation.selected());
}

// Ignored when the session has a fixed language. A language that is not listed has to be added
// first; if adding is impossible or refused, the selection stays as it was.
void VoiceHUDController::selectTranslationLanguage(const QString& language)
{
    if (m_model->sessionTranslationLanguage())
        return;
    const TranslationTargets& targets = m_services.translation;
    const bool listed = targets.listed().contains(language);
    if (!listed && !(targets.add && targets.add(language)))
        return;
    if (targets.select)
        targets.select(language);
    updateTranslationPreferences();
    // The bar grows to the new name's width, still centred.
    resizePanel(true);
}
