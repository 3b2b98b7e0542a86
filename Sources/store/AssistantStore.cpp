/*
 * Brings the application's state up from the stored document and then carries its changes to the
 * window, the preferences and the trace. The constructor loads and repairs the snapshot, reads the
 * switches, builds the derived lists and only then reports. Afterwards a setter changes its member
 * first and emits second, so a receiver that reads back finds the new value. Changing the snapshot
 * in memory and writing it are separate steps: setSnapshot() never reaches the disk, persist()
 * does. Trace lines go through appendDebug(), which drops them while logging mode is off.
 */
#include "store/AssistantStore.h"

#include "configuration/AppConfiguration.h"
#include "configuration/L10n.h"
#include "configuration/L10nFill.h"
#include "diagnostics/AppLifecycleDiagnostics.h"
#include "diagnostics/AppResponsivenessMonitor.h"
#include "diagnostics/DebugLog.h"
#include "diagnostics/DiagnosticLogging.h"
#include "screen/ScreenCaptureService.h"
#include "store/RecordingStorePresenters.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLocale>

#include <cmath>

namespace {

qint64 roundedMs(qint64 nanoseconds)
{
    // Rounds to the nearest millisecond, halves away from zero: 1,500,000 ns gives 2 and 1,499,999
    // ns gives 1.
    return qint64(std::llround(double(nanoseconds) / 1e6));
}

} // namespace

AssistantStore::AssistantStore(Collaborators collaborators, std::optional<QString> storageURL, QObject* parent)
    : QObject(parent)
    , m_collaborators(std::move(collaborators))
    , m_screenshotFiles(m_collaborators.platform.dataFolders->orvaneFolder() + QStringLiteral("/Screenshots"),
                        [this](const std::function<QString()>& line) { appendDebug(line); })
{
    // Replaces a missing presenter, so the code below can call the toast without testing the
    // pointer.
    if (!m_collaborators.toast)
        m_collaborators.toast = std::make_shared<RecordingReplyToastPresenter>();
    if (!m_collaborators.makeGuidance)
        m_collaborators.makeGuidance = recordingGuidanceFactory();
    const PlatformServices& platform = m_collaborators.platform;

    // Read before the first appendDebug() below; the member starts false, and start-up lines would
    // be dropped until it is set.
    m_diagnosticLoggingEnabled = DiagnosticLogging::isEnabled();
    m_currentInputStatus = idlePromptText();
    // The permission flags start unknown: the first reading waits for buses and servers
    // that may be slow, and start-up does not.
    m_permissionQueue = std::make_shared<SerialQueue>(permissionQueueLabel);
    // Created ahead of the repairs, which may already ask for a write in this constructor.
    m_persistenceQueue = std::make_shared<SerialQueue>(persistenceQueueLabel);

    QElapsedTimer total;
    total.start();
    QElapsedTimer load;
    load.start();
    m_storageURL = storageURL ? *storageURL : defaultStorageURL(*platform.dataFolders);
    // Cleaning up counts towards the load time, as does finding the path: the load timer is
    // already running.
    removeLeftoverTemporaryFiles(m_storageURL);
    LoadResult loaded = loadSnapshot(m_storageURL, *platform.clock);
    m_snapshot = std::move(loaded.snapshot);
    // Has to be set before the persist() below: when the unreadable file could not be renamed, a
    // write would replace the only copy of the user's data.
    m_writesBlocked = loaded.moveFailed;
    const qint64 loadMs = roundedMs(load.nsecsElapsed());

    const AppConfiguration configuration(platform);
    m_assistantScreenRoutingEnabled = configuration.assistantScreenRoutingEnabled();
    m_assistantStreamingEnabled = configuration.assistantStreamingEnabled();
    m_voiceTranscriptPolishingEnabled = configuration.voiceTranscriptPolishingEnabled();
    m_voiceTranscriptPolishingAutoDecisionEnabled = configuration.voiceTranscriptPolishingAutoDecisionEnabled();
    m_transcriptionProvider = configuration.transcriptionProvider();

    // Both repairs run before either result is tested, so a change made by the first cannot skip
    // the second, and the two share one write. An empty result means nothing was changed.
    const auto dictionarySummary = sanitizePersistedDictionaryIfNeeded();
    if (dictionarySummary)
        appendDebug([&] { return QStringLiteral("dictionarySanitized ") + *dictionarySummary; });
    const auto echoSummary = sanitizePersistedDictationEchoesIfNeeded();
    if (echoSummary)
        appendDebug([&] { return QStringLiteral("dictationEchoesSanitized ") + *echoSummary; });
    if (dictionarySummary || echoSummary)
        persist();
    expireStaleToolActionCandidates(now());
    // The snapshot was assigned directly instead of through setSnapshot(), so the derived lists
    // are built here, after the repairs and the expiry, and reflect the corrected data.
    refreshDerivedCollections();
    m_fileDebugTrace = DebugLog::shared().recentLines(fileDebugTraceLimit);
    refreshPermissionStates();
    pruneScreenshotStorageInBackground();
    const qint64 totalMs = roundedMs(total.nsecsElapsed());
    appendDebug([&] { return QStringLiteral("startup completed snapshotLoadMs=%1 totalMs=%2").arg(loadMs).arg(totalMs); });

    // Told once, after the start-up lines, so nothing overwrites it.
    if (loaded.keptAside) {
        // Only the file name goes into the message, not its folder. The same text is kept as the
        // last capture message, which later actions overwrite, and as the notice, which stays
        // available.
        const QString message = L10n::fill(QStringLiteral(L10N_MARK("本地数据无法读取，已另存为 {0}，当前从空白数据开始。")),
                                              QFileInfo(*loaded.keptAside).fileName());
        m_lastCaptureMessage = message;
        m_keptAsideNotice = message;
        m_collaborators.toast->showReplyToast(L10n::message(message), QStringLiteral("Vocari"), QUuid::createUuid());
    }
}

AssistantStore::~AssistantStore()
{
    // Running bursts stop within one frame interval; their late results find no store.
    if (m_pendingInputScreenshotSessionTask)
        m_pendingInputScreenshotSessionTask->cancel();
    if (m_currentInputScreenshotSessionTask)
        m_currentInputScreenshotSessionTask->cancel();
}

QDateTime AssistantStore::now() const
{
    return m_collaborators.platform.clock->now();
}

QString AssistantStore::idlePromptText() const
{
    // Without a prompt function the status line starts empty.
    return m_collaborators.idlePrompt ? m_collaborators.idlePrompt() : QString();
}

// MARK: published state

void AssistantStore::setSnapshot(AssistantSnapshot snapshot)
{
    m_snapshot = std::move(snapshot);
    // The lists are rebuilt before the signal; a receiver would otherwise see the new snapshot
    // beside lists made from the old one.
    refreshDerivedCollections();
    emit snapshotChanged();
}

void AssistantStore::setSelectedSection(AppSection section)
{
    // Like the other setters here, this one emits even when the value is unchanged, so a receiver
    // must not write the value back unconditionally.
    m_selectedSection = section;
    emit selectedSectionChanged();
}

void AssistantStore::setDraftText(const QString& text)
{
    m_draftText = text;
    emit draftTextChanged();
}

void AssistantStore::setManualDictionaryTerm(const QString& term)
{
    m_manualDictionaryTerm = term;
    emit manualDictionaryTermChanged();
}

void AssistantStore::setSearchQuery(const QString& query)
{
    m_searchQuery = query;
    // The filtered lists depend on the query, so they are rebuilt before anyone hears of the
    // change.
    refreshDerivedCollections();
    emit searchQueryChanged();
}

void AssistantStore::setLastCaptureMessage(std::optional<QString> message)
{
    m_lastCaptureMessage = std::move(message);
    emit lastCaptureMessageChanged();
}

void AssistantStore::setCurrentInputStatus(const QString& status)
{
    m_currentInputStatus = status;
    emit currentInputStatusChanged();
}

void AssistantStore::setCurrentInputScreenshots(std::optional<QImage> image, std::optional<QUrl> url, QList<QUrl> urls,
                                                std::optional<QRect> frame)
{
    // All four values change under one signal, so no receiver sees the image of one capture with
    // the path or frame of another.
    m_currentInputScreenshot = std::move(image);
    m_currentInputScreenshotURL = std::move(url);
    m_currentInputScreenshotURLs = std::move(urls);
    m_currentInputScreenshotFrame = frame;
    emit currentInputScreenshotChanged();
}

void AssistantStore::clearScreenshotFields()
{
    setCurrentInputScreenshots(std::nullopt, std::nullopt, {}, std::nullopt);
}

QStringList AssistantStore::currentInputResolvedScreenshotPaths() const
{
    // The single screenshot comes first, then the list in its order, each path once: with a.png as
    // the single one and a.png, b.png in the list, the result is a.png, b.png. A URL that is not a
    // local file yields an empty path and is left out.
    QStringList paths;
    auto add = [&](const QUrl& url) {
        const QString path = url.toLocalFile();
        if (!path.isEmpty() && !paths.contains(path))
            paths.append(path);
    };
    if (m_currentInputScreenshotURL)
        add(*m_currentInputScreenshotURL);
    for (const QUrl& url : m_currentInputScreenshotURLs)
        add(url);
    return paths;
}

void AssistantStore::setCurrentInputMode(InputMode mode)
{
    m_currentInputMode = mode;
    emit currentInputModeChanged();
}

void AssistantStore::setSelectedSpace(AssistantSpace space)
{
    m_selectedSpace = space;
    refreshDerivedCollections();
    emit selectedSpaceChanged();
}

QString AssistantStore::voiceTextForCompletion() const
{
    // The flag decides, not the content: an empty separate result is returned as it is, without
    // falling back to the draft.
    return m_usesSeparateVoiceResult ? m_voiceResultText : m_draftText;
}

QList<AppSection> AssistantStore::visibleSections() const
{
    QList<AppSection> sections;
    for (const AppSection section : allCases<AppSection>()) {
        if (section == AppSection::assistant)
            continue;
        if (isDiagnostic(section) && !m_diagnosticLoggingEnabled)
            continue;
        sections.append(section);
    }
    return sections;
}

// MARK: switches and logging mode

void AssistantStore::setSwitch(bool& field, const FeatureSwitchOverride& override, const char* logPrefix, bool enabled)
{
    // The caller's member is changed through the reference, so the getters are already right when
    // the signal arrives; the stored preference follows after it.
    field = enabled;
    emit switchesChanged();
    override.set(*m_collaborators.platform.userDefaults, enabled);
    appendDebug([&] { return QLatin1String(logPrefix) + (enabled ? "true" : "false"); });
}

void AssistantStore::setAssistantScreenRoutingEnabled(bool enabled)
{
    setSwitch(m_assistantScreenRoutingEnabled, AssistantScreenRoutingOverride, "assistantScreenRoutingEnabled set=",
              enabled);
}

void AssistantStore::setAssistantStreamingEnabled(bool enabled)
{
    setSwitch(m_assistantStreamingEnabled, AssistantStreamingOverride, "assistantStreamingEnabled set=", enabled);
}

void AssistantStore::setVoiceTranscriptPolishingEnabled(bool enabled)
{
    setSwitch(m_voiceTranscriptPolishingEnabled, VoiceTranscriptPolishingOverride,
              "voiceTranscriptPolishingEnabled set=", enabled);
}

void AssistantStore::setVoiceTranscriptPolishingAutoDecisionEnabled(bool enabled)
{
    setSwitch(m_voiceTranscriptPolishingAutoDecisionEnabled, VoiceTranscriptPolishingAutoDecisionOverride,
              "voiceTranscriptPolishingAutoDecisionEnabled set=", enabled);
}

void AssistantStore::setTranscriptionProvider(TranscriptionProvider provider)
{
    const AppConfiguration configuration(m_collaborators.platform);
    // Throws when the provider cannot be stored; the member then keeps its old value and no signal
    // is sent.
    configuration.setTranscriptionProvider(provider);
    // Read back from the configuration, so the member holds what is in effect there and not merely
    // what was asked for.
    m_transcriptionProvider = configuration.transcriptionProvider();
    emit switchesChanged();
    appendDebug([&] { return QStringLiteral("transcriptionProvider set=") + toString(m_transcriptionProvider); });
}

void AssistantStore::toggleDiagnosticLogging()
{
    QString toast;
    if (m_diagnosticLoggingEnabled) {
        // The exit is marked while logging is still on, just as the other branch marks the launch
        // only once it is on.
        AppLifecycleDiagnostics::shared().markCleanExit(QStringLiteral("diagnosticLoggingDisabled"));
        DiagnosticLogging::setEnabled(false);
        m_diagnosticLoggingEnabled = false;
        emit diagnosticLoggingEnabledChanged();
        AppResponsivenessMonitor::shared().stop();
        m_debugTrace.clear();
        m_fileDebugTrace.clear();
        emit debugTraceChanged();
        emit fileDebugTraceChanged();
        // Values gathered for diagnostics are dropped together, so none of them carries over into
        // a later logging period.
        m_pendingTranscriptionMetric.reset();
        m_pendingTranscriptionContext.reset();
        m_pendingIntentClassifierContext.reset();
        m_pendingAssistantImageRouting.reset();
        m_lastTranscriptionContext.reset();
        emit lastTranscriptionContextChanged();
        m_pendingDictionaryReviewLogs.clear();
        m_lastIntentTrainingSample.reset();
        m_lastAssistantImageRoutingSample.reset();
        emit trainingSamplesChanged();
        // With logging off, visibleSections() leaves out the diagnostic pages; a selection left on
        // one would have no entry in the sidebar.
        if (isDiagnostic(m_selectedSection))
            setSelectedSection(AppSection::dictionary);
        toast = QStringLiteral(L10N_MARK("日志模式已关闭"));
    } else {
        DiagnosticLogging::setEnabled(true);
        m_diagnosticLoggingEnabled = true;
        emit diagnosticLoggingEnabledChanged();
        AppLifecycleDiagnostics::shared().markLaunch();
        AppResponsivenessMonitor::shared().start();
        // Switching off emptied this list, so it is filled again from the log. The line appended
        // next is not in it until refreshDebugLog() runs.
        m_fileDebugTrace = DebugLog::shared().recentLines(fileDebugTraceLimit);
        emit fileDebugTraceChanged();
        // Has to follow the change of the flag, or appendDebug() would discard it.
        appendDebug([] { return QStringLiteral("diagnostic logging enabled"); });
        toast = QStringLiteral(L10N_MARK("日志模式已开启"));
    }
    m_collaborators.toast->showReplyToast(L10n::text(toast), QStringLiteral("Vocari"), QUuid::createUuid());
}

// MARK: the debug trace

void AssistantStore::appendDebugText(const QString& message)
{
    // Uses the system time rather than the platform clock behind now(). The fixed locale keeps the
    // stamp the same whatever language the user has set.
    const QString stamp = QLocale(QStringLiteral("zh_CN"))
                              .toString(QDateTime::currentDateTime(), QStringLiteral("yyyy/M/d HH:mm:ss"));
    m_debugTrace.append(QLatin1Char('[') + stamp + QStringLiteral("] ") + message);
    // Drops the oldest lines: with 30 held, a new one makes 31 and the first goes.
    while (m_debugTrace.size() > debugTraceLimit)
        m_debugTrace.removeFirst();
    emit debugTraceChanged();
    DebugLog::shared().append([&] { return QStringLiteral("store ") + message; });
}

void AssistantStore::refreshDebugLog()
{
    m_fileDebugTrace = DebugLog::shared().recentLines(fileDebugTraceLimit);
    emit fileDebugTraceChanged();
}

void AssistantStore::clearDebugTrace()
{
    m_debugTrace.clear();
    m_fileDebugTrace.clear();
    emit debugTraceChanged();
    emit fileDebugTraceChanged();
    // Empties the log itself too; otherwise the next refreshDebugLog() would bring the old lines
    // back.
    DebugLog::shared().clear();
}

QString AssistantStore::debugLogPath() const
{
    return DebugLog::shared().url();
}

void AssistantStore::resetLocalData()
{
    appendDebug([] { return QStringLiteral("resetLocalData"); });
    // Waiting reviews are simply forgotten. Running ones are not stopped, so the generation moves
    // on to make their late answers count as outdated; corrections from the erased data would
    // otherwise enter the new dictionary.
    m_waitingDictionaryReviews.clear();
    ++m_dictionaryReviewGeneration;
    setSnapshot(AssistantSnapshot::empty(*m_collaborators.platform.clock));
    setDraftText(QString());
    setManualDictionaryTerm(QString());
    setSearchQuery(QString());
    // Cancelling leaves the published screenshot fields in place, which is why they are cleared
    // separately afterwards.
    cancelCurrentInputScreenshotSession();
    clearScreenshotFields();
    setCurrentInputMode(InputMode::idle);
    setSelectedSpace(AssistantSpace::global);
    // The three records are reset directly and announced by one signal.
    m_lastNeedFrame.reset();
    m_lastContextPackage.reset();
    m_lastConversationSession.reset();
    emit routingStateChanged();
    m_pendingIntentClassifierContext.reset();
    m_voiceSessionPrefix.clear();
    setLastCaptureMessage(QStringLiteral(L10N_MARK("本地数据已清空。")));
    setCurrentInputStatus(QStringLiteral(L10N_MARK("本地数据已清空。")));
    // The empty document is handed over for writing only here; until then the file still holds the
    // old data.
    persist();
}

std::optional<QString> AssistantStore::peekPendingOriginalTranscriptionText() const
{
    // Reads without consuming the text. No value means that none is pending, while a text of white
    // space alone comes back as an empty string.
    if (!m_pendingOriginalTranscriptionText)
        return std::nullopt;
    return m_pendingOriginalTranscriptionText->trimmed();
}
