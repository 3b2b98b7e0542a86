#pragma once

#include "insertion/DeliveryDeadline.h"
#include "insertion/EditableElementLocator.h"
#include "insertion/InsertionGuards.h"
#include "insertion/RememberedTarget.h"
#include "insertion/TargetInsertionResult.h"
#include "insertion/UserClipboardOwner.h"
#include "model/SpeechTranscriptionContext.h"
#include "platform/AccessibilityService.h"
#include "platform/input/ClickMonitor.h"
#include "platform/Pasteboard.h"
#include "platform/RunningApplications.h"
#include "platform/input/SyntheticKeys.h"

#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QFuture>
#include <QObject>
#include <QPointer>
#include <QRectF>
#include <QUuid>

#include <chrono>
#include <functional>
#include <memory>
#include <variant>

class ClipboardFocus;
class Clock;
class QWidget;

// Delivers dictated text where its remembered target says: into the program's own editor
// directly, or into another application through the clipboard and a synthetic paste,
// checked right before the keystroke and verified after it, the user's clipboard put back
// when that is safe. Lives on the main thread, which it never blocks on another
// application: accessibility reads run through AccessibilityCalls, and every look at the
// front application goes through the asynchronous forms of RunningApplications.
class TargetAppInserter : public QObject {
    Q_OBJECT
public:
    using CompletionHandler = std::function<void(const TargetInsertionResult&)>;
    using CorrectionHandler = std::function<void(const ExternalCorrectionObservation&)>;
    using ObservationFinishedHandler = std::function<void(const QString&)>;
    using Sleeper = std::function<QCoro::Task<>(std::chrono::milliseconds)>;

    // What a started correction observation is handed after a posted paste.
    struct CorrectionObservationRequest {
        QString sessionID;
        RunningApplication application;
        std::optional<AccessibleElement> element;
        std::optional<QRectF> anchorRect;
        QString text;
        std::optional<InsertionGuards::PredictedPasteObservationState> prediction;
        CorrectionHandler onExternalCorrection;
        ObservationFinishedHandler onFinished;
    };

    struct Services {
        AccessibilityService* accessibility = nullptr;
        RunningApplications* applications = nullptr;
        Pasteboard* pasteboard = nullptr;
        SyntheticKeys* keys = nullptr;
        // Left clicks anywhere on the desktop, for the remembered target; none: clicks are
        // not tracked.
        ClickMonitor* clicks = nullptr;
        // Where the clipboard is only the keyboard's (KWin on Wayland): held while the
        // clipboard is read and written. None: the clipboard is used without it.
        ClipboardFocus* clipboardFocus = nullptr;
        // Waits for the dispatch and verification delays and between looks; default:
        // precise timers.
        Sleeper sleep;
        // Tells the time of each delivery's deadline; default: the system's.
        Clock* clock = nullptr;
        // The program's window that takes the keyboard, if any; default: the active window
        // when it is visible and either the program is in front or the window is a panel
        // that does not activate.
        std::function<QWidget*()> ownInputWindow;
    };

    // The keystroke goes out no earlier than this after the insert.
    static constexpr std::chrono::milliseconds dispatchDelay {30};
    static constexpr std::chrono::milliseconds verificationDelay {200};
    // Further looks at a field that has not taken the paste yet, each a verification
    // delay after the last.
    static constexpr int lateVerifications = 4;
    // The user's clipboard comes back after a posted paste once the target has read our text.
    static constexpr std::chrono::milliseconds pasteReadPoll = UserClipboardOwner::pasteReadPoll;
    static constexpr int pasteReadPolls = UserClipboardOwner::pasteReadPolls;
    // Our own window with the keyboard, or none, when the paste looks at the front is the
    // keyboard still on its way back (a panel the desktop activated, a hold ending late on
    // a busy machine): the target is waited for this long before that counts as a change.
    static constexpr std::chrono::milliseconds frontReturnWait {1000};
    // The same wait right after the clipboard's keyboard hold, which the target's window
    // takes longer to come back from.
    static constexpr std::chrono::milliseconds holdReturnWait {2000};
    // Every delivery ends within this time of its insert, below the voice run's wait for it,
    // whatever its waits meet.
    static constexpr std::chrono::milliseconds deliveryLimit {12000};
    // The user's clipboard is waited for while at least this much of the deadline is left
    // for the paste itself.
    static constexpr std::chrono::milliseconds pasteReserve {2000};
    // How often a wait for the desktop looks again.
    static constexpr std::chrono::milliseconds lookPoll {20};
    // A read of the target that takes longer than this is a target that stalled.
    static constexpr std::chrono::milliseconds stallTime {150};
    // After a stall, a focus that seems changed is read again for this long before it counts.
    static constexpr std::chrono::milliseconds settleTime {1000};

    explicit TargetAppInserter(Services services, QObject* parent = nullptr);
    ~TargetAppInserter() override;

    // A result other than `scheduled` is final and the completion is not called for it.
    // After `scheduled` the completion gets one final result, possibly after `dispatched`.
    // Where the front application answers later, every result comes through the completion.
    TargetInsertionResult insert(const QString& text, bool followsCurrentFocus, CorrectionHandler onExternalCorrection = {},
        ObservationFinishedHandler onCorrectionObservationFinished = {}, CompletionHandler onCompletion = {});
    // The first final result of an insert into the remembered (or front) application.
    QCoro::Task<TargetInsertionResult> insertAndWaitForOutcome(QString text);
    void cancelPendingInsertion();
    // The program quits: a delivery in flight has at most `settle` to end, then is
    // cancelled, and a user's clipboard still held is written back before a clipboard
    // manager can save ours.
    QCoro::Task<> endForQuit(std::chrono::milliseconds settle);
    // How long a quit lets a delivery in flight go on.
    static constexpr std::chrono::milliseconds quitSettle {1000};
    // Reads ahead what the next insert needs whatever its text: the user's clipboard, and
    // through the remembered target the front application's focus, while a dictation is
    // still transcribed. The insert uses them only while they hold: the clipboard unchanged
    // since, the same application in front, and its focus the same at the final gate;
    // otherwise it reads anew.
    void prepareInsertion();
    // Prompts once per run while accessibility is off; returns at once.
    void requestAccessibilityIfNeeded();
    bool hasActiveDelivery() const { return bool(m_activeDelivery); }

    // Where a posted paste hands over to the correction observation.
    void setCorrectionObservationStarter(std::function<void(CorrectionObservationRequest)> starter);

    // Where the text goes: captured at a dictation's start, kept up to date by the
    // delivery's looks and its verified pastes.
    RememberedTarget& target() { return *m_target; }
    const RememberedTarget& target() const { return *m_target; }

    // Inserts into one of the program's own text editors (line or text edits).
    static TargetInsertionResult insertIntoNativeEditor(const QString& text, QWidget* editor, bool secureEventInput);

private:
    struct PasteDelivery;
    struct GateCheck;
    struct Verification;
    // A step that goes on with nothing to hand over.
    struct Go {};
    // How a step that does not go on ends the delivery: its result, and what becomes of the
    // user's clipboard. No result: the delivery is gone (cancelled or replaced) and ends
    // nothing.
    struct Halt {
        std::optional<TargetInsertionResult> result;
        UserClipboardOwner::Outcome clipboard = UserClipboardOwner::Outcome::notPasted;
    };
    template <typename T>
    using Step = std::variant<T, Halt>;

    // The trust read and the prompt, on the accessibility pool.
    QCoro::Task<> promptForAccessibility();
    // The delivery's steps in their order; the first that halts ends it.
    QCoro::Task<> deliver(std::shared_ptr<PasteDelivery> delivery, bool followsCurrentFocus);
    // Answers what needs no clipboard (the target changed, our own editor); true when the
    // delivery goes on to the clipboard.
    QCoro::Task<bool> answerWithoutClipboard(std::shared_ptr<PasteDelivery> delivery, bool followsCurrentFocus);
    // Why our text would not reach the target's paste; none when it would. Waits for a way
    // to the clipboard still being set up.
    QCoro::Task<std::optional<QString>> clipboardOutOfReach(std::shared_ptr<PasteDelivery> delivery);
    static std::optional<QString> unreachableReason(PasteboardReach reach);
    // The user's clipboard taken and our text written; whether the keyboard was held for it.
    QCoro::Task<Step<bool>> takeClipboard(std::shared_ptr<PasteDelivery> delivery);
    // The front application once the keyboard is back from our own window (or our own
    // editor's answer); none when no application is in front.
    QCoro::Task<Step<std::optional<RunningApplication>>> lookAtTarget(std::shared_ptr<PasteDelivery> delivery, bool heldKeyboard);
    QCoro::Task<Step<DispatchRead>> readTarget(
        std::shared_ptr<PasteDelivery> delivery, std::optional<RunningApplication> application, bool mayUseReadAhead);
    // The final gate at the end of the dispatch delay, right before the keystroke.
    QCoro::Task<Step<GateCheck>> passGate(std::shared_ptr<PasteDelivery> delivery, RunningApplication application, DispatchRead read);
    // The paste keystroke, within what is left of the delivery's deadline.
    QCoro::Task<Step<Go>> sendKeys(std::shared_ptr<PasteDelivery> delivery, RunningApplication application, DispatchRead read, GateCheck gate);
    // None when the delivery ended meanwhile.
    QCoro::Task<std::optional<Verification>> verify(
        std::shared_ptr<PasteDelivery> delivery, RunningApplication application, DispatchRead read, GateCheck gate);
    Halt settle(const std::shared_ptr<PasteDelivery>& delivery, const RunningApplication& application,
        const std::optional<AccessibleElement>& editable, const Verification& verification);
    // Ends the delivery when the step halts; false when it goes on.
    template <typename T>
    bool halts(const std::shared_ptr<PasteDelivery>& delivery, const Step<T>& step);
    void finish(const std::shared_ptr<PasteDelivery>& delivery, const Halt& halt);
    // A refusal; the text stays on the clipboard only when the user is to paste it by hand.
    static Halt refuse(TargetInsertionResult result);
    // A final result decided before the clipboard was taken: insert's own answer while it is
    // still running, the completion's otherwise.
    void answerBeforeClipboard(const std::shared_ptr<PasteDelivery>& delivery, const TargetInsertionResult& result);
    // The end of the front field's text before its caret, as the focus read ahead found it;
    // none without one for this application, or when it does not come soon.
    QCoro::Task<std::optional<QString>> textBeforeCaret(std::shared_ptr<PasteDelivery> delivery);
    // The focus read ahead for this application, when it came back in time and lets a
    // paste go ahead; none otherwise.
    std::optional<DispatchRead> takePreparedFocus(qint64 processIdentifier, const PasteDelivery& delivery);
    void report(const std::shared_ptr<PasteDelivery>& delivery, const TargetInsertionResult& result);
    bool isActive(const std::shared_ptr<PasteDelivery>& delivery) const { return m_activeDelivery == delivery; }
    void noteStall(PasteDelivery& delivery) const;
    // Within the settle time of the target's last stall, with time left to read again.
    bool settling(const PasteDelivery& delivery) const;
    bool writeText(const QString& text);
    // With the front application's pid already read.
    QWidget* ownInputWindow(std::optional<qint64> frontmost) const;
    bool isOwnKeyboardTarget(std::optional<qint64> frontmost) const;
    // The looks at the front application of a delivery, each answer kept by the remembered
    // target: none started past its deadline, and one still out at it answers nothing (none
    // in front, the target not in front).
    QCoro::Task<std::optional<RunningApplication>> lookAtFront(DeliveryDeadline deadline);
    QCoro::Task<std::optional<qint64>> lookAtFrontProcess(DeliveryDeadline deadline);
    QCoro::Task<bool> lookIsFrontmost(qint64 processIdentifier, DeliveryDeadline deadline);
    // The front application for a delivery: once described, a later look asks only which
    // process is in front, and the same process is the application already described.
    QCoro::Task<std::optional<RunningApplication>> lookAtFront(std::shared_ptr<PasteDelivery> delivery);
    // The front application once it is not our own or none, or the target is back, or
    // `bound` or the deadline has passed; a look that did not answer is made once more.
    // The one wait for the keyboard coming back, with or without a fixed target.
    QCoro::Task<std::optional<RunningApplication>> frontAfterOwnMoment(
        std::shared_ptr<PasteDelivery> delivery, std::optional<qint64> target, std::chrono::milliseconds bound);
    void logInsertionFocus(const QString& stage, std::optional<qint64> frontmost) const;
    qint64 elapsedMs(const PasteDelivery& delivery) const;

    Services m_services;
    std::unique_ptr<RememberedTarget> m_target;
    std::shared_ptr<PasteDelivery> m_activeDelivery;
    // Paste keys sent and not answered yet, a cancelled delivery's among them.
    int m_keysInFlight = 0;
    // The user's clipboard across deliveries; every write of our text goes through it.
    std::unique_ptr<UserClipboardOwner> m_clipboard;
    bool m_didPromptForAccessibility = false;
    std::function<void(CorrectionObservationRequest)> m_correctionObservationStarter;
};
