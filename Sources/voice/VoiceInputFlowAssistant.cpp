// The start of an utterance for the assistant: its recording, target, HUD and the
// screenshot taken while it records.

#include "voice/VoiceInputFlow.h"

#include "configuration/L10n.h"
#include "diagnostics/AppLogger.h"
#include "hud/VoiceHUDController.h"
#include "hud/VoiceHUDPanel.h"
#include "store/AssistantStore.h"

#include <QCoro/QCoroTimer>

// When reusingRecording is true, the recording already under way is kept: no new generation, no
// second start, no new critical section. Everything below still runs, so that recording gets a
// fresh dictionary context, target, cancel action and HUD.
void VoiceInputFlow::performAssistantVoiceInput(bool reusingRecording)
{
    log(QStringLiteral("assistantVoice hotkeyTriggered"));
    if (!reusingRecording) {
        // The status handler in VoiceInputRun::insert compares this number with the one its run
        // began with. A run from generation 4 that finds 5 here knows that a newer recording has
        // started.
        ++m_inputGeneration;
        m_inserter.cancelPendingInsertion();
        m_criticalSection.begin(QStringLiteral("assistantHotKey"));
        m_recorder.expectLiveTranscriptionContext();
        m_recorder.start();
    }
    m_recorder.updateLiveTranscriptionContext(m_store.dictionaryTranscriptionContext());
    // A QCoro task starts running when it is called, so the capture is under way before the HUD is
    // shown. It is only awaited later, in runAssistantScreenshotStep.
    auto capture = m_inserter.captureTargetApp(true);
    // An explicit assistant mode always goes to the assistant directly.
    logRoute(false, true);
    m_store.setCurrentInputMode(InputMode::assistantVoice);
    QPointer<VoiceInputFlow> guard(this);
    m_activeRecordingCancel = [guard] {
        if (guard)
            guard->cancelAssistantRecording();
    };
    m_hud.show(InputMode::assistantVoice, m_recorder.isStarting(), std::nullopt, std::nullopt, reusingRecording,
        [guard] {
            if (guard)
                guard->hudCancelled(true);
        },
        [guard] {
            if (guard)
                guard->confirmRecording(VoiceCompletionFlow::assistantVoice);
        });
    runAssistantScreenshotStep(std::move(capture), m_hud.presentationToken(), m_recorder.recordingSessionID());
}

void VoiceInputFlow::cancelAssistantRecording()
{
    m_activeRecordingCancel = {};
    m_recorder.stop();
    m_services.screenshots->discardPendingScreenshotSession(QStringLiteral("assistantCancelled"));
    m_services.screenshots->discardCurrentInputScreenshots(QStringLiteral("assistantCancelled"));
    m_store.resetDraft();
    m_inserter.clearTargetApp();
    m_criticalSection.end(QStringLiteral("assistantCancelled"));
}

// Both keys must still match. A step that holds an old recording session or an old HUD
// presentation is stale and must not touch the shared state.
bool VoiceInputFlow::isCurrentAssistantInput(int presentationToken, qint64 sessionID) const
{
    return m_recorder.recordingSessionID() == sessionID && m_hud.isCurrentPresentation(presentationToken);
}

QCoro::Task<> VoiceInputFlow::runAssistantScreenshotStep(QCoro::Task<> capture, int presentationToken, qint64 sessionID)
{
    QPointer<VoiceInputFlow> guard(this);
    co_await std::move(capture);
    if (!guard)
        co_return;
    // A zero sleep gives the event loop one turn before the target is read. The input may be
    // cancelled or replaced in that turn, hence the full check that follows.
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    if (!guard || !isCurrentAssistantInput(presentationToken, sessionID))
        co_return;
    const std::optional<qint64> targetPID = m_inserter.targetProcessIdentifier();
    std::optional<QUuid> token;
    // From here to the release at the end, a lapsed input skips work through nested ifs instead of
    // returning early, because an early co_return would leave the token held.
    if (!targetPID && m_services.screenshots->capturesScreen())
        token = m_services.hiddenWindows->acquire();
    // Copied to a local because the release below runs even if the flow was destroyed during an
    // await, when m_services can no longer be read.
    AssistantVoiceHiddenWindows* hidden = m_services.hiddenWindows;
    log(QStringLiteral("assistantVoice screenshot begin pid=")
        + (targetPID ? QString::number(*targetPID) : QStringLiteral("nil")) + QStringLiteral(" delayMs=0"));
    auto isCurrent = [guard, presentationToken, sessionID] {
        return guard && guard->isCurrentAssistantInput(presentationToken, sessionID);
    };
    AssistantScreenshots* screenshots = m_services.screenshots;
    const bool adopted = co_await screenshots->adoptPendingScreenshotSession(2000, isCurrent);
    bool ready = false;
    if (isCurrent()) {
        if (adopted) {
            ready = true;
        } else {
            std::optional<QString> failure;
            try {
                co_await screenshots->requestScreenshotVoiceInput(targetPID, isCurrent);
            } catch (const std::exception& error) {
                failure = QString::fromUtf8(error.what());
            }
            // A failure is reported only while the input is current, so a late error from a
            // replaced input neither discards the newer screenshots nor shows a notice.
            if (isCurrent()) {
                ready = true;
                if (failure) {
                    // The question may need no screen: the turn goes on without one, and
                    // the user hears why in words of ours (the error is often a log line).
                    screenshots->discardCurrentInputScreenshots(QStringLiteral("assistantScreenshotFailed"));
                    log(QStringLiteral("assistantVoice screenshot failed continuing=true message=") + *failure);
                    m_hud.showNotice(QStringLiteral(L10N_MARK("没能截取屏幕，这次回答不看屏幕内容。")));
                }
            }
        }
    }
    if (ready && isCurrent()) {
        m_store.setCurrentInputMode(InputMode::assistantVoice);
        m_store.setCurrentInputStatus(QStringLiteral(L10N_MARK("请讲")));
        const std::optional<QUrl> url = screenshots->currentInputScreenshotURL();
        log(QStringLiteral("assistantVoice screenshot ready file=")
            + (url ? url->fileName() : QStringLiteral("nil")));
    }
    if (token)
        hidden->release(*token);
}
