#pragma once

#include "configuration/AppConfiguration.h"
#include "configuration/InterfaceLanguage.h"
#include "configuration/ZenuConfigurationContext.h"
#include "hotkeys/HotKeyAudioPreparationChannel.h"
#include "hotkeys/HotKeyAudioPreparationRelay.h"
#include "model/SpeechTranscriptionContext.h"
#include "platform/audio/AudioRecorder.h"
#include "llm/client/CancellationToken.h"
#include "speech/live/LiveTranscriptionSession.h"
#include "speech/ProviderTranscriptionResult.h"
#include "speech/capture/RecordingSignalAnalysis.h"
#include "speech/SpeechTranscriptionService.h"
#include "speech/capture/VoiceSampleArchiveStore.h"

#include <QFuture>
#include <QObject>
#include <QPointer>

#include <QCoro/QCoroTask>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

// The one owner of the microphone. It records 16 kHz mono WAV files in the private
// temporary folder, opens the microphone already on the key-down of a dictation hot
// key, supervises the recorder, starts a live session for streaming providers, and at
// the stop turns the recording into a checked transcript with its metric.
//
// Lives on the main thread. Every piece of work it starts carries the session
// generation it belongs to and does nothing once a newer start() or stop() changed it.
class SpeechInputController : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isRecording READ isRecording NOTIFY isRecordingChanged)
    Q_PROPERTY(bool isStarting READ isStarting NOTIFY isStartingChanged)
    Q_PROPERTY(bool isTranscribing READ isTranscribing NOTIFY isTranscribingChanged)
    Q_PROPERTY(QString statusText READ statusText NOTIFY statusTextChanged)

public:
    // A recorder created and recording before it belongs to a session.
    struct PreparedRecorder {
        std::shared_ptr<AudioRecorder> recorder;
        QString url;
        QDateTime preparedAt;
        QDateTime recordingStartedAt;
        QDateTime triggeredAt;
        bool startCueHandled = false;
    };

    // Turns a finished recording into text through the configured provider; `cancellation`
    // fires when the recording is stopped while the request runs.
    using Transcribe = std::function<QCoro::Task<ProviderTranscriptionResult>(
        AppConfiguration configuration, QString audioPath, std::optional<SpeechTranscriptionContext> context,
        std::shared_ptr<CancellationToken> cancellation)>;

    struct Dependencies {
        // The program's configuration (unpinned); its platform services supply the
        // clock, the recorder, the microphone permission, the cue sink and the folders.
        AppConfiguration configuration;
        std::function<InterfaceLanguage()> interfaceLanguage;
        Transcribe transcribe;
        // None: no live sessions, recordings are transcribed after the stop.
        std::shared_ptr<LiveTranscriptionSessionFactory> liveSessions;
        HotKeyAudioPreparationRelay* relay = &HotKeyAudioPreparationRelay::shared();
        double hotKeyPreparationExpiry = 2.5;
    };

    static constexpr int maximumStartAttempts = 3;
    static constexpr double maximumRecordingSeconds = 180;
    static constexpr qint64 preparedRecorderMaximumAgeMs = 2500;
    static constexpr qint64 postRollMs = 120;

    explicit SpeechInputController(Dependencies dependencies, QObject* parent = nullptr);
    ~SpeechInputController() override;

    bool isRecording() const { return m_isRecording; }
    bool isStarting() const { return m_isStarting; }
    bool isTranscribing() const { return m_isTranscribing; }
    QString statusText() const { return m_statusText; }
    qint64 recordingSessionID() const { return m_sessionGeneration; }
    ZenuConfigurationContext::Pinned recordingConfiguration() const { return m_configurationSnapshot; }
    // The file of the current (or last) recording; empty once removed.
    QString recordingURL() const { return m_recordingURL; }

    std::function<void()> onMaximumRecordingDurationReached;
    std::function<void()> onRecordingStarted;
    std::function<void()> onRecordingStopped;
    std::function<void(qint64 audioCaptureStartDelayMs, qint64 prepareMs)> onPreRollRecordingStarted;
    std::function<void(const QString& message)> onRecordingHealthFailure;

    void start();
    void stop();
    void expectLiveTranscriptionContext();
    void updateLiveTranscriptionContext(std::optional<SpeechTranscriptionContext> context);
    // Ends the recording for the interface at once; the recorder runs 120 ms longer.
    void finishRecordingForTranscription();
    // Throws SpeechInputError, or the provider's error unchanged.
    QCoro::Task<SpeechTranscriptionResult> finishTranscription(std::optional<SpeechTranscriptionContext> context,
                                                               bool archiveSample,
                                                               std::function<void()> onNetworkSlow = {},
                                                               std::function<void()> onNetworkResponse = {});

    void enableHotKeyAudioCapture();
    void prepareForHotKeyStart(const QDateTime& triggeredAt);
    void cancelHotKeyPreparation(const QString& reason);

    // Recorder helpers, safe on any thread.
    static std::shared_ptr<AudioRecorder> makeRecorder(AudioRecorderFactory& factory, const QString& url);
    static QString makeRecordingURL(const QString& folder, const QDateTime& now);
    static qint64 recordingFileSize(const QString& url);

signals:
    void isRecordingChanged(bool isRecording);
    void isStartingChanged(bool isStarting);
    void isTranscribingChanged(bool isTranscribing);
    void statusTextChanged(const QString& statusText);

private:
    struct TaskToken {
        std::atomic<bool> cancelled = false;
    };
    using Token = std::shared_ptr<TaskToken>;
    struct PostRoll {
        Token token;
        QFuture<void> done;
    };
    struct RecordingEnd {
        QDateTime endedAt;
        qint64 audioDurationMs = 0;
    };
    using Channel = HotKeyAudioPreparationChannel<PreparedRecorder>;

    Clock& clock() const;
    QString recordingFolder() const;
    AppConfiguration pinnedConfiguration() const;
    void setRecording(bool value);
    void setStarting(bool value);
    void setTranscribing(bool value);
    void setStatusText(const QString& text);
    static void cancelTask(Token& token);

    // Start-up.
    std::optional<PreparedRecorder> takePreparedRecorderIfFresh();
    void scheduleFreshRecorderStart(qint64 sessionID, int attempt, double delaySeconds, QString reason);
    QCoro::Task<> runFreshRecorderStart(qint64 sessionID, int attempt, double delaySeconds, QString reason, Token token);
    QCoro::Task<> startFreshRecorder(qint64 sessionID, int attempt, QString reason, Token token);
    void startPreparedRecorder(PreparedRecorder prepared, qint64 sessionID, int attempt, const QString& reason);
    void retryOrFail(qint64 sessionID, int attempt, const QString& description);
    void failRecordingStart(qint64 sessionID, const QString& message, const QString& reason);
    // Denied, or no device: the text that says which.
    void failWithoutMicrophone(qint64 sessionID);
    void removeRecordingFile();

    // Pre-roll.
    void updateHotKeyAudioAvailability();
    void cancelPendingHotKeyRecorderPreparation();
    void discardPreparedRecorder(const QString& reason);
    QCoro::Task<> awaitHotKeyPreparation(QFuture<PreparedRecorder> preparation, qint64 generation,
                                         QDateTime triggeredAt, Token token);
    void completeHotKeyRecorderPreparation(std::optional<PreparedRecorder> prepared, std::optional<QString> errorMessage,
                                           qint64 generation, const QDateTime& startedAt);
    void schedulePreparedRecorderExpiry(const QString& url);
    QCoro::Task<> runPreparedRecorderExpiry(QString url, Token token);
    bool microphoneAuthorized() const;

    // Supervision.
    void scheduleMaximumRecordingTimer(qint64 sessionID);
    QCoro::Task<> runMaximumRecordingTimer(qint64 sessionID, Token token);
    void scheduleRecordingHealthCheck(qint64 sessionID, int attempt);
    QCoro::Task<> runRecordingHealthCheck(qint64 sessionID, int attempt, Token token);
    void recoverSilentRecorder(qint64 sessionID, int failedAttempt);
    void scheduleFirstAudioDataProbe(qint64 sessionID, QString url, qint64 initialFileSize, QDateTime triggeredAt);
    QCoro::Task<> runFirstAudioDataProbe(qint64 sessionID, QString url, qint64 initialFileSize, QDateTime triggeredAt,
                                         Token token);

    // End of recording and live sessions.
    QCoro::Task<> runPostRoll(QDateTime endedAt, double endUptime, QString url, Token token, std::shared_ptr<QPromise<void>> done);
    void completeRecordingForTranscription(const QDateTime& requestedEndAt, const QString& url);
    void startLiveTranscriptionIfNeeded(const QString& audioURL);
    void cancelLiveSessions();

    // The transcription run.
    std::optional<ArchivedVoiceSampleReservation> archiveRecordingSample(const QString& url, qint64 audioDurationMs);
    void updateArchivedRecordingSample(const std::optional<ArchivedVoiceSampleReservation>& reservation,
                                       VoiceSampleOutcome outcome);

    Dependencies m_dependencies;
    std::shared_ptr<VoiceSampleArchiveStore> m_archive;

    bool m_isRecording = false;
    bool m_isStarting = false;
    bool m_isTranscribing = false;
    QString m_statusText;
    std::shared_ptr<AudioRecorder> m_audioRecorder;
    QString m_recordingURL;
    QFuture<void> m_recordingArchiveTask;
    QFuture<std::optional<RecordingSignalAnalysis>> m_recordingAnalysisTask;
    std::optional<RecordingEnd> m_recordingEnd;
    std::optional<PostRoll> m_recordingPostRollTask;
    std::shared_ptr<LiveTranscriptionSession> m_liveDoubaoSession;
    std::shared_ptr<LiveTranscriptionSession> m_liveGPTSession;
    std::optional<SpeechTranscriptionContext> m_liveTranscriptionContext;
    bool m_liveTranscriptionContextExpected = false;
    std::optional<PreparedRecorder> m_preparedRecorder;
    Token m_preparedRecorderExpiryTask;
    qint64 m_hotKeyPreparationGeneration = 0;
    Token m_hotKeyPreparationTask;
    qint64 m_sessionGeneration = 0;
    // The running provider request's; `stop()` fires it.
    std::shared_ptr<CancellationToken> m_transcriptionCancellation;
    std::optional<QDateTime> m_startRequestedAt;
    Token m_recorderStartTask;
    Token m_maximumRecordingTask;
    Token m_recordingHealthTask;
    Token m_recordingDataReadyTask;
    ZenuConfigurationContext::Pinned m_configurationSnapshot;
    std::shared_ptr<Channel> m_hotKeyAudioChannel;
};
