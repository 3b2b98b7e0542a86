#pragma once

#include "insertion/DictionaryDraftCapture.h"
#include "insertion/EditableElementLocator.h"
#include "insertion/TargetAppInserter.h"
#include "model/SpeechTranscriptionContext.h"
#include "platform/AnnouncedFieldChanges.h"
#include "platform/input/SendKeyMonitor.h"
#include "screen/CapturedScreenshot.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QUuid>

#include <chrono>
#include <functional>
#include <memory>

class AccessibilityCaptureWorker;
class LocalOCRGate;
class Clock;
class MainTimers;

// Watches the field a text was pasted into for the user's corrections: reads it every
// half second for a minute, follows the pasted region, and hands an edit that stayed
// still for four seconds (or is pending when the watch ends) to the caller's correction
// callback. When Return is pressed in the target, the field is read once more right away
// so an edit made just before sending is not lost. One watch at a time; main thread only.
// The target's accessibility is read off the main thread, trees through the capture worker.
class CorrectionObservation : public QObject {
    Q_OBJECT
public:
    using ms = std::chrono::milliseconds;
    struct Session;

    struct Services {
        AccessibilityService* accessibility = nullptr;
        RunningApplications* applications = nullptr;
        // Reads trees with a time-out when the field itself cannot be read.
        AccessibilityCaptureWorker* treeWorker = nullptr;
        // None: Return is not watched.
        SendKeyMonitor* sendKeys = nullptr;
        // Default: the event loop's timers and the system clock.
        MainTimers* timers = nullptr;
        Clock* clock = nullptr;
        // The last click in another application; default: the inserter's.
        std::function<std::optional<ExternalClickSnapshot>()> latestClick;
        // Reading the sent text from a screenshot when Return finds the field unreadable:
        // a screenshot of the target's window into the folder (throws ScreenCaptureError),
        // the recognition gate (default: the shared one), and the per-user private
        // temporary folder the screenshots go in. No capture or folder: no such fallback.
        std::function<QCoro::Task<CapturedScreenshot>(qint64, QString)> captureScreenshot;
        LocalOCRGate* recognitionGate = nullptr;
        QString temporaryDirectory;
    };

    static constexpr ms firstPollDelay {100};
    static constexpr ms treeFallbackSpacing {2'000};
    static constexpr ms expiry {90'000};
    static constexpr int maximumTextStates = 8;
    // Readings after Return: at once, then after these further delays.
    static constexpr ms sendRetryDelays[] = {ms(30), ms(90)};
    static constexpr ms maximumClickAge {15'000};
    static QString reviewFolderName() { return QStringLiteral("Orvane-DictionaryReview"); }

    // A value read from the target: where from, and the element (none for a tree reading).
    struct ObservedValue {
        QString value;
        QString source;
        std::optional<AccessibleElement> element;
        // The element's placeholder, as this reading found it.
        std::optional<QString> placeholder;
    };

    struct Session {
        QUuid token;
        QString sessionID;
        RunningApplication targetApp;
        std::optional<AccessibleElement> preferredFocusedElement;
        std::optional<QRectF> observationAnchorRect;
        QString insertedText;
        DictionaryDraftCapture draftCapture {QString()};
        QString latestObservedValue;
        std::optional<AccessibleTextRange> insertedRange;
        QDateTime startedAt;
        std::optional<AccessibleElement> boundFocusedElement;
        QDateTime nextTreeFallbackAt;
        bool isTreeFallbackInFlight = false;
        std::optional<QString> lastCaptureStatus;
        TargetAppInserter::CorrectionHandler onCorrection;
        TargetAppInserter::ObservationFinishedHandler onObservationFinished;
        bool didObserveImmediateCorrection = false;
        std::optional<ExternalCorrectionObservation> lastObservedCorrection;
        QList<DictionaryReviewTextState> textStates;
        bool didStartSendFinalCapture = false;
        bool didStartSendOCRFallback = false;
        bool isSendOCRFallbackInFlight = false;
        // The field read last, while the focus stays on it: what its announcements spare
        // the next poll, and its placeholder as that reading found it.
        std::shared_ptr<AnnouncedFieldChanges> announced;
        std::optional<QString> placeholder;

        QString tag() const { return QStringLiteral("[insert %1] ").arg(sessionID); }
    };

    enum class AttemptResult { captured, nothingNew, noChange, valueUnreadable, rejected };

    explicit CorrectionObservation(Services services, QObject* parent = nullptr);
    ~CorrectionObservation() override;

    // Starts watching after a posted paste; ends (and reviews) any watch already running.
    void start(TargetAppInserter::CorrectionObservationRequest request);
    // Ends any running watch, handing on its pending edit under `reason`.
    void cancelDeferredCorrectionObservation(const QString& reason);

    std::shared_ptr<Session> activeSession() const { return m_active; }
    // Reads of the target still on their way back (tests wait for none).
    int readsInFlight() const { return m_readsInFlight; }

    // The screenshot folder inside `temporaryDirectory`, made private; none when the place
    // is a link or not the user's own folder.
    static std::optional<QString> reviewFolder(const QString& temporaryDirectory, QString* error = nullptr);
    // Where the composer may be, in screen coordinates (top-left origin), best first; blocking.
    static QList<QRectF> finalCaptureAnchorRectCandidates(AccessibilityService& service, const Session& session,
        const std::optional<ExternalClickSnapshot>& click, const QDateTime& now);
    static std::optional<QRectF> recentClickAnchorRect(AccessibilityService& service, const RunningApplication& application,
        const std::optional<ExternalClickSnapshot>& click, const QDateTime& now);
    static std::optional<QRectF> profileComposerRect(AccessibilityService& service, const RunningApplication& application);
    // The recognition region for the first candidate that fits the captured frame.
    static std::optional<QRectF> chooseRecognitionRect(const QList<QRectF>& candidates, const QRectF& frame, const QString& tag);

    static void appendTextState(QList<DictionaryReviewTextState>& states, const QString& label, const QString& text);
    static QList<DictionaryReviewTextState> buildTextStates(
        const Session* session, const std::optional<DictionaryReviewTextState>& finalOverride);

private:
    struct DirectReading;
    struct PollRead;

    QUuid beginCorrectionObservationSession(const QString& sessionID);
    QCoro::Task<> runPolls(QUuid token);
    // One poll; false ends the polling.
    QCoro::Task<bool> pollCorrectionObservation(QUuid token);
    QCoro::Task<> runDraftTreeFallback(std::shared_ptr<Session> session, QString remembered);
    // The draft is still `remembered` and its application still in front.
    QCoro::Task<bool> stillCurrent(std::shared_ptr<Session> session, QString remembered);
    QCoro::Task<std::optional<ObservedValue>> readableObservationValue(
        std::shared_ptr<Session> session, std::optional<AccessibleElement> element, bool allowAXTreeFallback);
    DictionaryDraftCapture::ReadResult consumeObservedDraft(const ObservedValue& observed,
        const std::optional<AccessibleElement>& focused, const std::shared_ptr<Session>& session);
    bool finalizeObservedDraft(const std::shared_ptr<Session>& session, const QString& reason, bool force);
    void finishFinalTextCaptureSession(QUuid token, const QString& reason);
    void finishCorrectionObservationSession(QUuid token);
    bool isActive(const std::shared_ptr<Session>& session) const { return session && m_active == session; }
    // A poll-ending event: review forced, log, finish.
    void endFromPoll(const std::shared_ptr<Session>& session, const QString& reason);
    std::optional<AccessibleElement> resolveFocusBlocking(qint64 processIdentifier) const;

    // Return in the target.
    void installSendKeyEventTapIfNeeded(const QString& sessionID);
    void removeSendKeyEventTap();
    void handleSendKey(quint64 generation, SendKeyPress key);
    void handleSendKeyStopped(quint64 generation);
    QCoro::Task<> triggerSendFinalTextCapture(std::shared_ptr<Session> session);
    QCoro::Task<> captureIfTargetInFront(std::shared_ptr<Session> session);
    QCoro::Task<AttemptResult> attemptFinalTextCaptureBeforeSend(std::shared_ptr<Session> session);

    // Text recognition of the screen when Return finds the field unreadable.
    void scheduleSendOCRFallbackIfNeeded(const std::shared_ptr<Session>& session, const QString& reason);
    QCoro::Task<> attemptFinalTextCaptureWithOCR(QUuid token);
    void compareRecognizedText(const std::shared_ptr<Session>& session, const QString& recognized);
    void endRecognition(const std::shared_ptr<Session>& session, const QString& line);

    // Resumes the awaiting coroutine after `delay` of the timers' time.
    QCoro::Task<> wait(ms delay);

    Services m_services;
    std::shared_ptr<Session> m_active;
    std::optional<QUuid> m_activeCorrectionToken;
    // The token Return serves, and the listener the main thread knows as installed.
    std::optional<QUuid> m_sendKeyToken;
    std::optional<quint64> m_sendKeyGeneration;
    int m_readsInFlight = 0;
};

QString toString(CorrectionObservation::AttemptResult result);
