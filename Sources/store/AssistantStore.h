#pragma once

#include "configuration/FeatureSwitchOverride.h"
#include "configuration/TranscriptionProvider.h"
#include "model/assistant/AIAssistantTurnRequest.h"
#include "model/assistant/AIAssistantTurnSnapshot.h"
#include "model/AppSection.h"
#include "model/assistant/AssistantConversationTurn.h"
#include "model/assistant/AssistantImageRoutingSample.h"
#include "model/assistant/AssistantSnapshot.h"
#include "model/context/ContextPackage.h"
#include "model/assistant/IntentTrainingSample.h"
#include "model/assistant/TaskFrame.h"
#include "platform/audio/MicrophonePermission.h"
#include "platform/PlatformServices.h"
#include "platform/SerialQueue.h"
#include "platform/SystemPermission.h"
#include "screen/CapturedScreenshot.h"
#include "store/PermissionGuidancePresenter.h"
#include "store/PermissionStates.h"
#include "llm/polishing/DictionaryReviewExtractionService.h"
#include "store/DictionaryTextRules.h"
#include "store/ReplyToastPresenter.h"
#include "store/ScreenshotFiles.h"
#include "store/ScreenshotSessionHandle.h"

#include <QCoro/QCoroTask>

#include <QHash>
#include <QImage>
#include <QMap>
#include <QObject>
#include <QRect>
#include <QSet>
#include <QUrl>

#include <functional>
#include <exception>
#include <memory>
#include <optional>

// One summary line per speech provider of the stored transcription metrics.
struct TranscriptionMetricSummary {
    QString provider;
    qint64 sampleCount = 0;
    qint64 averageTimeToTextMs = 0;
    qint64 minimumTimeToTextMs = 0;
    qint64 maximumTimeToTextMs = 0;

    QString id() const { return provider; }
    bool operator==(const TranscriptionMetricSummary&) const = default;
};

// The application's central state: the persisted document "store.json", the main
// window's interface state, the running input and its hand-over values, the assistant's
// routing records and turns, and the permission states. Main thread only.
class ScreenCaptureService;

class AssistantStore : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString draftText READ draftText WRITE setDraftText NOTIFY draftTextChanged)
    Q_PROPERTY(QString searchQuery READ searchQuery WRITE setSearchQuery NOTIFY searchQueryChanged)
    Q_PROPERTY(QString manualDictionaryTerm READ manualDictionaryTerm WRITE setManualDictionaryTerm NOTIFY
                   manualDictionaryTermChanged)
    Q_PROPERTY(QString currentInputStatus READ currentInputStatus WRITE setCurrentInputStatus NOTIFY
                   currentInputStatusChanged)
    Q_PROPERTY(bool diagnosticLoggingEnabled READ diagnosticLoggingEnabled NOTIFY diagnosticLoggingEnabledChanged)
    Q_PROPERTY(QStringList debugTrace READ debugTrace NOTIFY debugTraceChanged)
    Q_PROPERTY(QStringList fileDebugTrace READ fileDebugTrace NOTIFY fileDebugTraceChanged)
    Q_PROPERTY(bool accessibilityTrusted READ accessibilityTrusted NOTIFY permissionStatesChanged)
    Q_PROPERTY(bool microphoneAuthorized READ microphoneAuthorized NOTIFY permissionStatesChanged)
    Q_PROPERTY(bool screenCaptureAuthorized READ screenCaptureAuthorized NOTIFY permissionStatesChanged)

public:
    static constexpr const char* persistenceQueueLabel = "com.kestrion.orvane.snapshotPersistence";
    static constexpr const char* permissionQueueLabel = "com.kestrion.orvane.permissionReads";
    static constexpr int debugTraceLimit = 30;
    static constexpr int fileDebugTraceLimit = 120;
    static constexpr int transcriptionMetricLimit = 80;

    // What the store needs from the rest of the program. Every function may be left
    // empty: the store then does without it.
    struct Collaborators {
        PlatformServices platform;
        // The hot-key manager's idle prompt for the status line.
        std::function<QString()> idlePrompt;
        // The speech hot-word context for the dictionary of a space.
        std::function<std::optional<SpeechTranscriptionContext>(AssistantSpace, const AssistantSnapshot&)>
            assembleTranscriptionContext;
        // Removes old screenshots except the protected paths; runs off the main thread.
        std::function<void(QSet<QString> protectedPaths)> pruneScreenshots;
        std::shared_ptr<ReplyToastPresenter> toast;
        PermissionGuidanceFactory makeGuidance;
        // The seed screenshot of a screenshot session; empty: the screen-capture service.
        std::function<QCoro::Task<CapturedScreenshot>(std::optional<qint64> processID, QString folder)>
            captureVisibleContext;
        // The model call of a dictionary review; empty: this machine's configuration.
        std::function<LLMCallContext()> dictionaryReviewCall;
        // The application and window a dictionary review names (the program installs the
        // environment capture); empty: the front application's name only.
        std::function<QCoro::Task<EnvironmentContext>()> reviewEnvironment;
        double dictionaryReviewTimeoutSeconds = 60;
    };

    // Loads (and repairs) the document at `storageURL`, or at the default location.
    explicit AssistantStore(Collaborators collaborators, std::optional<QString> storageURL = std::nullopt,
                            QObject* parent = nullptr);
    ~AssistantStore() override;

    // "<Application Support>/Orvane/store.json".
    static QString defaultStorageURL(const DataFolders& folders);
    // The document at `path`, or an empty one. An existing file that does not decode is
    // renamed aside first; `keptAside` then names the new file, `moveFailed` says the
    // rename failed (the file must then not be replaced).
    struct LoadResult {
        AssistantSnapshot snapshot;
        std::optional<QString> keptAside;
        bool moveFailed = false;
    };
    static LoadResult loadSnapshot(const QString& path, const Clock& clock);
    // Removes the temporary files that a killed write left beside the store file.
    static int removeLeftoverTemporaryFiles(const QString& path);

    // MARK: published state

    const AssistantSnapshot& snapshot() const { return m_snapshot; }
    // Assigning refreshes the derived lists; it never writes the file.
    void setSnapshot(AssistantSnapshot snapshot);
    AppSection selectedSection() const { return m_selectedSection; }
    void setSelectedSection(AppSection section);
    bool diagnosticLoggingEnabled() const { return m_diagnosticLoggingEnabled; }
    QString draftText() const { return m_draftText; }
    void setDraftText(const QString& text);
    QString voiceResultText() const { return m_voiceResultText; }
    QString manualDictionaryTerm() const { return m_manualDictionaryTerm; }
    void setManualDictionaryTerm(const QString& term);
    QString searchQuery() const { return m_searchQuery; }
    void setSearchQuery(const QString& query);
    std::optional<QString> lastCaptureMessage() const { return m_lastCaptureMessage; }
    // Set when the stored document could not be read at start and was kept aside.
    std::optional<QString> keptAsideNotice() const { return m_keptAsideNotice; }
    void setLastCaptureMessage(std::optional<QString> message);
    QStringList debugTrace() const { return m_debugTrace; }
    QStringList fileDebugTrace() const { return m_fileDebugTrace; }
    bool assistantScreenRoutingEnabled() const { return m_assistantScreenRoutingEnabled; }
    bool assistantStreamingEnabled() const { return m_assistantStreamingEnabled; }
    bool voiceTranscriptPolishingEnabled() const { return m_voiceTranscriptPolishingEnabled; }
    bool voiceTranscriptPolishingAutoDecisionEnabled() const { return m_voiceTranscriptPolishingAutoDecisionEnabled; }
    TranscriptionProvider transcriptionProvider() const { return m_transcriptionProvider; }
    QString currentInputStatus() const { return m_currentInputStatus; }
    void setCurrentInputStatus(const QString& status);
    std::optional<QImage> currentInputScreenshot() const { return m_currentInputScreenshot; }
    std::optional<QUrl> currentInputScreenshotURL() const { return m_currentInputScreenshotURL; }
    QList<QUrl> currentInputScreenshotURLs() const { return m_currentInputScreenshotURLs; }
    std::optional<QRect> currentInputScreenshotFrame() const { return m_currentInputScreenshotFrame; }
    // Sets the current input's screenshots (the screenshot session fills these).
    void setCurrentInputScreenshots(std::optional<QImage> image, std::optional<QUrl> url, QList<QUrl> urls,
                                    std::optional<QRect> frame);
    InputMode currentInputMode() const { return m_currentInputMode; }
    void setCurrentInputMode(InputMode mode);
    std::optional<SpeechTranscriptionContext> lastTranscriptionContext() const { return m_lastTranscriptionContext; }
    AssistantSpace selectedSpace() const { return m_selectedSpace; }
    void setSelectedSpace(AssistantSpace space);
    std::optional<TaskFrame> lastNeedFrame() const { return m_lastNeedFrame; }
    // Also takes over the frame's space.
    void setLastNeedFrame(std::optional<TaskFrame> frame);
    std::optional<ContextPackage> lastContextPackage() const { return m_lastContextPackage; }
    void setLastContextPackage(std::optional<ContextPackage> package);
    std::optional<ConversationSession> lastConversationSession() const { return m_lastConversationSession; }
    std::optional<IntentTrainingSample> lastIntentTrainingSample() const { return m_lastIntentTrainingSample; }
    std::optional<AssistantImageRoutingSample> lastAssistantImageRoutingSample() const
    {
        return m_lastAssistantImageRoutingSample;
    }
    QHash<QUuid, AIAssistantTurnSnapshot> activeAssistantTurns() const { return m_activeAssistantTurns; }
    std::optional<AIAssistantTurnSnapshot> lastAssistantTurn() const { return m_lastAssistantTurn; }
    bool accessibilityTrusted() const { return m_accessibilityTrusted; }
    // False until a reading got the accessibility bus's answer, and after one that did not.
    bool accessibilityKnown() const { return m_accessibilityKnown; }
    // The desktop's own answer for accessibility, as PermissionProbe names it; empty where none.
    QString accessibilityRefusal() const { return m_accessibilityRefusal; }
    // A reading of the permissions is under way.
    bool readingPermissions() const { return m_permissionReadRunning; }
    bool microphoneAuthorized() const { return m_microphoneAuthorized; }
    bool screenCaptureAuthorized() const { return m_screenCaptureAuthorized; }
    // What this desktop lacks while capture is not allowed (a display, the Screenshot
    // portal): no settings page on Linux holds a screen-recording switch.
    QString screenCaptureMissingSentence() const;
    MicrophoneAuthorization microphoneAuthorizationStatus() const { return m_microphoneAuthorizationStatus; }
    std::optional<SystemPermission> permissionRequestInProgress() const { return m_permissionRequestInProgress; }
    QMap<SystemPermission, QString> permissionGuidance() const { return m_permissionGuidance; }
    QString storageURL() const { return m_storageURL; }
    // The write queue, for draining it from a signal thread at termination.
    std::weak_ptr<SerialQueue> persistenceQueue() const { return m_persistenceQueue; }

    // What a finished voice input hands on: the separate result, else the draft.
    QString voiceTextForCompletion() const;
    // The sidebar's sections: never the assistant, the capture page only in logging mode.
    QList<AppSection> visibleSections() const;

    // MARK: switches and logging mode

    void setAssistantScreenRoutingEnabled(bool enabled);
    void setAssistantStreamingEnabled(bool enabled);
    void setVoiceTranscriptPolishingEnabled(bool enabled);
    void setVoiceTranscriptPolishingAutoDecisionEnabled(bool enabled);
    // Throws TranscriptionProviderError when the provider cannot be stored.
    void setTranscriptionProvider(TranscriptionProvider provider);
    void toggleDiagnosticLogging();

    // MARK: persistence and the debug trace

    // Blocks until every requested write has finished.
    void flushPersistence();
    // Writes requested inside `body` become one write at the end of the outermost batch.
    void withPersistenceBatch(const std::function<void()>& body);
    // One line of the store's trace; `message` is built only in logging mode.
    template <typename Message>
    void appendDebug(Message&& message)
    {
        if (!m_diagnosticLoggingEnabled)
            return;
        appendDebugText(QString(message()));
    }
    void refreshDebugLog();
    void clearDebugTrace();
    QString debugLogPath() const;
    void resetLocalData();
    std::optional<QString> peekPendingOriginalTranscriptionText() const;

    // MARK: the dictionary page

    // Adds the new-term field's text as a manual entry of the selected space; refuses a
    // placeholder text or a term already there (with a message). Clears the field unless
    // the term was empty.
    void addDictionaryTerm();
    void deleteDictionaryEntry(const DictionaryEntry& entry);

    // MARK: editing notes and learning from corrections

    void deleteNote(const AssistantNote& note);
    // Rewrites a stored note's text; a voice note's rewrite also teaches the dictionary.
    void updateNote(const AssistantNote& note, const QString& text);
    // The changes that the differences between the two texts make to the dictionary
    // (not written; the caller persists).
    QStringList learnDictionaryFromCorrection(const QString& originalText, const QString& correctedText,
                                              AssistantSpace space);
    // At most one change of the dictionary for one observation, as its change line.
    std::optional<QString> applyCorrectionObservation(const DictionaryCorrectionObservation& observation,
                                                      AssistantSpace space);

    // A correction seen in another application: previewed into the note's diary, then
    // reviewed by the model, whose candidates alone change the dictionary.
    void learnDictionaryFromExternalCorrection(const ExternalCorrectionObservation& observation, AssistantSpace space,
                                               std::optional<QUuid> noteID);
    static constexpr int dictionaryReviewConcurrency = 2;
    int runningDictionaryReviews() const { return int(m_dictionaryReviewTasks.size()); }
    int waitingDictionaryReviews() const { return int(m_waitingDictionaryReviews.size()); }

    // MARK: conversation sessions

    // The active chat session updated within the last 45 minutes, preferring the one of
    // the same application; published as the last conversation session.
    std::optional<ConversationSession> recentAssistantChatSession(const QDateTime& referenceDate,
                                                                  const std::optional<QString>& appName);
    ConversationSession startOrContinueAssistantChatSession(const QString& prompt, const std::optional<QString>& appName,
                                                            const QStringList& screenshotPaths);
    // Inserts or replaces the session; keeps the 20 most recently updated ones.
    void saveConversationSession(const ConversationSession& session);
    void attachNote(const AssistantNote& note, const QUuid& sessionID);
    void completeConversationSession(const QUuid& sessionID);
    // Rewrites a chat session's screenshot references (keys are standardized paths).
    void replaceAssistantConversationImagePaths(const QUuid& sessionID, const QMap<QString, QString>& replacements);
    // The newest existing screenshot files of a session, oldest first.
    QList<QUrl> retainedScreenshotURLs(const QUuid& sessionID, int limit = 4) const;

    std::optional<ConversationSession> recentAggregateJoinedPeopleSession(const QDateTime& referenceDate);
    ConversationSession startOrContinueAggregateJoinedPeopleSession(const QString& goal,
                                                                    const std::optional<QString>& appName,
                                                                    const std::optional<QString>& screenshotPath);
    void absorbAggregateJoinedPeopleAnswer(const QUuid& sessionID, const std::optional<QString>& screenshotPath,
                                           const QString& answer);
    static QString aggregateJoinedPeopleSessionSummary(const ConversationSession& session);
    static std::optional<QString> aggregateJoinedPeopleFinalAnswer(const ConversationSession& session);
    // The names of an answer's numbered lines.
    static QStringList parseAggregateJoinedPeopleNames(const QString& answer);
    // Names kept once, ignoring case, width, accents and white space.
    static QStringList mergeAggregateNames(const QStringList& existing, const QStringList& incoming);
    // Hidden or unconfirmed records an answer mentions; at most 100,000.
    static qint64 parseUncertainRecordCount(const QString& answer);

    // A chat session's pending action, removed once expired at `referenceDate`.
    std::optional<PendingAssistantAction> pendingAssistantAction(const QUuid& sessionID, const QDateTime& referenceDate);
    void setPendingAssistantAction(const PendingAssistantAction& action, const QUuid& sessionID);
    void clearPendingAssistantAction(const QUuid& sessionID, std::optional<ToolName> toolName = std::nullopt);
    // Keeps the 50 most recently recorded candidates.
    void recordToolActionCandidate(const ToolActionCandidate& candidate);
    // Any status change except a denied candidate becoming approved.
    void updateToolActionCandidate(const QUuid& id, ToolActionStatus status);

    // MARK: permissions

    // Reads the three permissions off the main thread; the flags keep their last state
    // until the reading returns. One asked for while another runs follows it.
    void refreshPermissionStates();
    // A reading made elsewhere (off the main thread), applied as a refresh would.
    void applyPermissionStates(const PermissionStates& states);
    // Reads and asks off the main thread; the request counts as in progress meanwhile.
    void requestSystemPermission(SystemPermission permission);

    // MARK: derived collections

    QList<AssistantNote> filteredNotes() const { return m_cachedFilteredNotes; }
    std::optional<AssistantNote> latestNote() const { return m_cachedLatestNote; }
    QList<AssistantNote> aiChatHistoryNotes() const { return m_cachedAIChatHistoryNotes; }
    QList<DictionaryEntry> filteredDictionary() const { return m_cachedFilteredDictionary; }
    QList<AssistantNote> timelineNotes(AppSection section) const;
    bool hasDraftContent() const;
    void refreshIdlePromptIfNeeded();
    QString assistantBrief() const;

    QList<AssistantNote> assistantConversationNotesSnapshot(std::optional<QUuid> sessionID = std::nullopt,
                                                            qint64 limitTurns = 10) const;
    QList<AssistantConversationTurn> assistantConversationTurns(std::optional<QUuid> sessionID = std::nullopt,
                                                                qint64 limitTurns = 10) const;
    QList<QUrl> assistantConversationReplayImageURLs(std::optional<QUuid> sessionID = std::nullopt,
                                                     qint64 limitTurns = 10) const;

    // MARK: assistant turns and metric views

    void beginAssistantTurn(const AIAssistantTurnRequest& request);
    void updateAssistantTurn(const QUuid& id, AIAssistantTurnPhase phase, std::optional<QString> detail);
    QList<TranscriptionMetricSample> recentTranscriptionMetrics() const;
    QList<TranscriptionMetricSummary> transcriptionMetricSummaries() const;

    // MARK: the voice input

    void requestVoiceInput(std::optional<QString> initialText, bool separatesResult);
    void beginVoiceRecognition();
    void applyVoiceTranscript(const QString& transcript, std::optional<QString> originalTranscript = std::nullopt);
    void stopVoiceRecognition();
    void resetDraft();
    void clearIntentRoutingState();

    struct CaptureOptions {
        std::optional<AssistantSpace> space;
        std::optional<QUuid> conversationSessionID;
        std::optional<QUuid> needFrameID;
        std::optional<QUuid> agentSessionID;
        std::optional<QString> textOverride;
        std::optional<QStringList> screenshotPathsOverride;
        bool preservingDraft = false;
    };
    std::optional<AssistantNote> captureDraft(const QUuid& id, NoteRole role, const CaptureOptions& options);
    std::optional<AssistantNote> captureDraft(const QUuid& id, NoteRole role);

    struct NoteFields {
        QString text;
        NoteRole role = NoteRole::user;
        std::optional<QString> screenshotPath;
        QStringList screenshotPaths;
        std::optional<AssistantImageRoutingSnapshot> assistantImageRouting;
        std::optional<ModelRequestAssemblySnapshot> modelRequestAssembly;
        std::optional<AssistantSpace> space;
        std::optional<QUuid> conversationSessionID;
        std::optional<QUuid> needFrameID;
        std::optional<QUuid> agentSessionID;
        QList<QUuid> extractedTaskIDs;
        // The text is the program's own, not the model's.
        bool composedByProgram = false;
    };
    std::optional<AssistantNote> addNote(const NoteFields& fields);

    std::optional<SpeechTranscriptionContext> dictionaryTranscriptionContext();
    std::optional<SpeechTranscriptionContext> takePreparedTranscriptionContext();
    void recordTranscriptionContextUsage(const std::optional<SpeechTranscriptionContext>& context);

    void updateModelRequestAssembly(const QUuid& noteID, const ModelRequestAssemblySnapshot& assembly);
    std::optional<ModelRequestAssemblySnapshot> requestBodyAssembly(const AssistantNote& note) const;

    void recordTranscriptionMetric(const TranscriptionMetricSample& sample);
    void clearTranscriptionMetrics();
    void recordIntentTrainingCorrection(const QUuid& sampleID, const QString& actualMode);
    void dismissIntentTrainingSample();
    void recordAssistantImageRoutingCorrection(const QUuid& sampleID, AssistantImageDisposition actual);
    void dismissAssistantImageRoutingSample();

    QUuid beginDictionaryDiary();
    void finishDictionaryObservation(const QString& reason, std::optional<QUuid> noteID);

    // MARK: screenshot sessions

    static constexpr int screenshotHandOnLimit = 20;
    // The continuing capture that follows every session seed.
    static ScreenCaptureRequest screenshotSessionRequest(std::optional<qint32> preferredProcessID);

    // Starts the pending session of an assistant hot-key press (replacing any earlier one).
    void preparePendingScreenshotSession(std::optional<qint32> preferredProcessID);
    // Ends the pending session and deletes its files; `reason` goes to the trace only.
    void discardPendingScreenshotSession(const QString& reason);
    // Makes the pending session the current one once its seed is there; false when there
    // is none, the seed does not come within max(wait, 100) ms, or `isCurrent` turns false.
    QCoro::Task<bool> adoptPendingScreenshotSession(std::optional<QString> initialInstruction = std::nullopt,
                                                    int waitMilliseconds = 2000,
                                                    std::function<bool()> isCurrent = {});
    // A current session that continues an already captured seed.
    void startCurrentInputScreenshotSession(const CapturedScreenshot& seedScreenshot,
                                            std::optional<qint32> preferredProcessID);
    // Gives up the current session; its files and the published fields stay.
    void cancelCurrentInputScreenshotSession();
    void installCurrentScreenshot(const CapturedScreenshot& shot);
    void recordScreenshotSessionKeyFrame(const QUrl& url, const QUuid& sessionID);
    void completeScreenshotSession(const ScreenshotBurst::Response& response, const CapturedScreenshot& seedScreenshot,
                                   const QUuid& sessionID);
    // Both lists in order, files with equal bytes kept once (the first).
    QList<QUrl> mergedScreenshotURLs(const QList<QUrl>& existing, const QList<QUrl>& added);
    // Deletes the listed files that are regular files directly inside the screenshot folder.
    void removeTemporaryScreenshots(const QList<QUrl>& urls);
    QString screenshotStorageFolder() const;
    std::optional<CapturedScreenshot> pendingInputScreenshot() const { return m_pendingInputScreenshot; }
    QList<QUrl> pendingInputScreenshotURLs() const { return m_pendingInputScreenshotURLs; }
    std::optional<QUuid> pendingInputScreenshotSessionID() const { return m_pendingInputScreenshotSessionID; }
    QUuid currentInputScreenshotSessionID() const { return m_currentInputScreenshotSessionID; }
    bool hasCurrentScreenshotSessionTask() const { return bool(m_currentInputScreenshotSessionTask); }
    bool hasPendingScreenshotSessionTask() const { return bool(m_pendingInputScreenshotSessionTask); }

    // A fresh screenshot for an assistant voice input that had no session to adopt. Throws
    // InputNoLongerCurrent when the input stopped being current; capture errors pass through.
    QCoro::Task<> requestScreenshotVoiceInput(std::optional<qint32> preferredProcessID,
                                              std::optional<QString> initialInstruction,
                                              bool preserveTranscriptionMetadata, std::function<bool()> isCurrent);
    void failScreenshotCapture(const std::exception_ptr& error);
    void beginVisionAnalysis();
    void captureVisionResult(const QString& text);
    void failVisionAnalysis(const std::exception_ptr& error);

    // Ends the current session and returns at most 20 of its files; deletes the others.
    QCoro::Task<QList<QUrl>> finalizeCurrentInputScreenshotURLs(int waitMilliseconds = 1800);
    void discardCurrentInputScreenshots(const QString& reason);
    QStringList currentResolvedScreenshotPaths() const;

signals:
    void snapshotChanged();
    void selectedSectionChanged();
    void diagnosticLoggingEnabledChanged();
    void draftTextChanged();
    void manualDictionaryTermChanged();
    void searchQueryChanged();
    void lastCaptureMessageChanged();
    // A write, a load or a dictionary edit failed; the message is the user's.
    void failureReported(const QString& message);
    void debugTraceChanged();
    void fileDebugTraceChanged();
    void switchesChanged();
    void currentInputStatusChanged();
    void currentInputScreenshotChanged();
    void currentInputModeChanged();
    void lastTranscriptionContextChanged();
    void selectedSpaceChanged();
    void routingStateChanged();
    void trainingSamplesChanged();
    void assistantTurnsChanged();
    void permissionStatesChanged();
    void permissionRequestChanged();
    void permissionGuidanceChanged();

private:
    void appendDebugText(const QString& message);
    void refreshDerivedCollections();
    void persist();
    QString idlePromptText() const;
    void setSwitch(bool& field, const FeatureSwitchOverride& override, const char* logPrefix, bool enabled);
    void setGuidance(SystemPermission permission, std::optional<QString> text);
    PermissionGuidancePresenter& guidance();
    void openSystemPermissionSettings(SystemPermission permission);
    struct PermissionRequestReading;
    void continuePermissionRequest(SystemPermission permission, const PermissionRequestReading& reading);
    void microphoneAnswered(bool granted);
    void clearScreenshotFields();
    void setLastConversationSession(std::optional<ConversationSession> session);
    struct WaitingDictionaryReview {
        QUuid id;
        DictionaryReviewExtractionContext context;
        AssistantSpace space = AssistantSpace::global;
        std::optional<QUuid> noteID;
    };
    void startWaitingDictionaryReviews();
    QCoro::Task<> runDictionaryReview(QUuid reviewID, DictionaryReviewExtractionContext context, AssistantSpace space,
                                      std::optional<QUuid> noteID, quint64 generation);
    QStringList applyDictionaryReviewExtractionResult(const DictionaryReviewExtractionResult& result,
                                                      AssistantSpace space);
    std::optional<QString> previewDictionaryReviewObservation(const DictionaryCorrectionObservation& observation,
                                                              AssistantSpace space) const;
    std::optional<QUuid> dictionaryReviewNoteID(const QString& originalText) const;
    QCoro::Task<CapturedScreenshot> captureSeedScreenshot(std::optional<qint32> preferredProcessID);
    QCoro::Task<> runPendingScreenshotSession(QUuid sessionID, std::optional<qint32> preferredProcessID,
                                              std::shared_ptr<ScreenshotSessionHandle> handle);
    // A pending session's capture failed: it can no longer be adopted.
    void failPendingScreenshotSession(const QUuid& sessionID, const std::exception_ptr& failure);
    QCoro::Task<> runCurrentScreenshotSession(QUuid sessionID, CapturedScreenshot seed,
                                              std::optional<qint32> preferredProcessID,
                                              std::shared_ptr<ScreenshotSessionHandle> handle);
    QCoro::Task<ScreenshotBurst::Response> runScreenshotBurst(QUuid sessionID, QString seedPath,
                                                             std::optional<qint32> preferredProcessID,
                                                             std::shared_ptr<std::atomic<bool>> cancelled);
    QCoro::Task<> waitForScreenshotSession(std::shared_ptr<ScreenshotSessionHandle> task, int timeoutMilliseconds);
    QStringList currentInputResolvedScreenshotPaths() const;
    QDateTime now() const;

    std::optional<QString> sanitizePersistedDictionaryIfNeeded();
    std::optional<QString> sanitizePersistedDictationEchoesIfNeeded();
    void expireStaleToolActionCandidates(const QDateTime& now);
    void pruneScreenshotStorageInBackground();

    QList<AssistantNote> buildAIChatHistoryNotes(const QList<AssistantNote>& notes) const;
    QList<AssistantNote> assistantConversationNotes(const QUuid& sessionID) const;
    static QList<AssistantNote> recentAssistantConversationWindow(const QList<AssistantNote>& notes,
                                                                  qint64 limitTurns);

    QString mergeVoiceText(const QString& text) const;
    void recordDictionaryContextUsage(const QList<QUuid>& entryIDs);
    void recordDictionaryMatches(const QString& text, AssistantSpace space);
    std::optional<qsizetype> bestDictionaryEntryIndex(const QString& canonical, AssistantSpace space) const;
    std::optional<qsizetype> dictionaryEntryKnowingAlias(const QString& alias, AssistantSpace space) const;
    static bool shouldPromoteCorrectionCanonical(const DictionaryEntry& existing, const QString& replacement,
                                                 const DictionaryCorrectionObservation& observation);
    static QStringList promotedSpokenForms(const DictionaryEntry& entry, const QString& alias,
                                           const QString& droppedCanonical);
    QStringList initialDictionaryDiary(const std::optional<QString>& provider, std::optional<QUuid> noteID);
    void appendDictionaryReviewLogs(const QStringList& lines, std::optional<QUuid> noteID);
    AssistantNote buildNote(const QUuid& id, const QString& text, NoteRole role, NoteActivity activity,
                            std::optional<QString> screenshotPath, QStringList screenshotPaths,
                            std::optional<AssistantImageRoutingSnapshot> routing,
                            const std::optional<TranscriptionMetricSample>& metric,
                            std::optional<SpeechTranscriptionContext> context,
                            std::optional<IntentClassifierContextSnapshot> classifier,
                            std::optional<QString> original, QStringList diary,
                            std::optional<ModelRequestAssemblySnapshot> assembly, AssistantSpace space,
                            std::optional<QUuid> conversationSessionID, std::optional<QUuid> needFrameID,
                            std::optional<QUuid> agentSessionID, QList<QUuid> extractedTaskIDs);
    void storeNote(const AssistantNote& note);

    Collaborators m_collaborators;

    AssistantSnapshot m_snapshot;
    AppSection m_selectedSection = AppSection::settings;
    bool m_diagnosticLoggingEnabled = false;
    QString m_draftText;
    QString m_voiceResultText;
    bool m_usesSeparateVoiceResult = false;
    QString m_manualDictionaryTerm;
    QString m_searchQuery;
    std::optional<QString> m_lastCaptureMessage;
    std::optional<QString> m_keptAsideNotice;
    QStringList m_debugTrace;
    QStringList m_fileDebugTrace;
    bool m_assistantScreenRoutingEnabled = false;
    bool m_assistantStreamingEnabled = false;
    bool m_voiceTranscriptPolishingEnabled = false;
    bool m_voiceTranscriptPolishingAutoDecisionEnabled = false;
    TranscriptionProvider m_transcriptionProvider{};
    QString m_currentInputStatus;
    std::optional<QImage> m_currentInputScreenshot;
    std::optional<QUrl> m_currentInputScreenshotURL;
    QList<QUrl> m_currentInputScreenshotURLs;
    std::optional<QRect> m_currentInputScreenshotFrame;
    InputMode m_currentInputMode = InputMode::idle;
    std::optional<SpeechTranscriptionContext> m_lastTranscriptionContext;
    AssistantSpace m_selectedSpace = AssistantSpace::global;
    std::optional<TaskFrame> m_lastNeedFrame;
    std::optional<ContextPackage> m_lastContextPackage;
    std::optional<ConversationSession> m_lastConversationSession;
    std::optional<IntentTrainingSample> m_lastIntentTrainingSample;
    std::optional<AssistantImageRoutingSample> m_lastAssistantImageRoutingSample;
    QHash<QUuid, AIAssistantTurnSnapshot> m_activeAssistantTurns;
    std::optional<AIAssistantTurnSnapshot> m_lastAssistantTurn;
    bool m_accessibilityTrusted = false;
    bool m_accessibilityKnown = false;
    QString m_accessibilityRefusal;
    bool m_permissionReadRunning = false;
    bool m_permissionReadAgain = false;
    // The start-up line is written when the first read answers, not at the start.
    bool m_startupPermissionsLogged = false;
    std::shared_ptr<SerialQueue> m_permissionQueue;
    bool m_microphoneAuthorized = false;
    bool m_screenCaptureAuthorized = false;
    MicrophoneAuthorization m_microphoneAuthorizationStatus = MicrophoneAuthorization::notDetermined;
    std::optional<SystemPermission> m_permissionRequestInProgress;
    QMap<SystemPermission, QString> m_permissionGuidance;
    std::unique_ptr<PermissionGuidancePresenter> m_permissionGuidanceController;
    QList<AssistantNote> m_cachedFilteredNotes;
    QList<DictionaryEntry> m_cachedFilteredDictionary;
    std::optional<AssistantNote> m_cachedLatestNote;
    QList<AssistantNote> m_cachedAIChatHistoryNotes;
    QString m_storageURL;
    QString m_voiceSessionPrefix;
    std::optional<TranscriptionMetricSample> m_pendingTranscriptionMetric;
    std::optional<SpeechTranscriptionContext> m_pendingTranscriptionContext;
    std::optional<SpeechTranscriptionContext> m_preparedDictionaryContext;
    QHash<QUuid, QStringList> m_pendingDictionaryReviewLogs;
    std::optional<QString> m_pendingOriginalTranscriptionText;
    std::optional<IntentClassifierContextSnapshot> m_pendingIntentClassifierContext;
    std::optional<AssistantImageRoutingSnapshot> m_pendingAssistantImageRouting;
    QUuid m_currentInputScreenshotSessionID = QUuid::createUuid();
    std::shared_ptr<ScreenshotSessionHandle> m_currentInputScreenshotSessionTask;
    std::optional<QUuid> m_pendingInputScreenshotSessionID;
    std::shared_ptr<ScreenshotSessionHandle> m_pendingInputScreenshotSessionTask;
    std::optional<CapturedScreenshot> m_pendingInputScreenshot;
    QList<QUrl> m_pendingInputScreenshotURLs;
    ScreenshotFiles m_screenshotFiles;
    std::shared_ptr<ScreenCaptureService> m_screenCapture;
    // Running reviews by their identifier; at most two run, the others wait in order.
    QSet<QUuid> m_dictionaryReviewTasks;
    QList<WaitingDictionaryReview> m_waitingDictionaryReviews;
    // Advanced by a reset: answers of reviews started before it are not applied.
    quint64 m_dictionaryReviewGeneration = 0;
    qint64 m_persistenceBatchDepth = 0;
    bool m_persistenceBatchPending = false;
    qint64 m_persistenceRevision = 0;
    QSet<QUuid> m_cachedAssistantNoteIDs;
    // A store file that could not be kept aside must never be replaced.
    bool m_writesBlocked = false;
    std::shared_ptr<SerialQueue> m_persistenceQueue;
};
