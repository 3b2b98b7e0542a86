#pragma once

#include "insertion/DispatchRead.h"
#include "insertion/EditableElementLocator.h"
#include "platform/AccessibilityService.h"
#include "platform/input/ClickMonitor.h"
#include "platform/RunningApplications.h"

#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QFuture>
#include <QObject>
#include <QRectF>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

// Where dictated text must go: the application captured when a dictation starts, its
// focused field and the field's anchor on screen, the user's last click in another
// application, and the front application's focus read ahead of the paste. Keeps the answer
// of every look at the front application, so a key handler can ask without a new look.
// Lives on the main thread; every read of another application runs on the accessibility
// pool.
class RememberedTarget : public QObject {
    Q_OBJECT
public:
    // Reads the caret's rectangle again (bottom-left screen coordinates) while it stays
    // where it was; nothing after a click elsewhere, an application switch or a focus move.
    using OverlayAnchorProvider = std::function<QCoro::Task<std::optional<QRectF>>()>;

    struct Services {
        AccessibilityService* accessibility = nullptr;
        RunningApplications* applications = nullptr;
        // Left clicks anywhere on the desktop; none: clicks are not tracked.
        ClickMonitor* clicks = nullptr;
        // Whether the keyboard is the program's own with this process in front: nothing is
        // read ahead then. Default: the program's own process in front.
        std::function<bool(std::optional<qint64>)> isOwnKeyboardTarget;
    };

    // The front application's focus read ahead of the delivery that will check it.
    struct ReadAhead {
        qint64 processIdentifier = 0;
        QElapsedTimer age;
        QFuture<DispatchRead> read;
    };
    // A read made ahead serves an insert only this long.
    static constexpr std::chrono::seconds preparedLifetime {60};

    explicit RememberedTarget(Services services, QObject* parent = nullptr);
    ~RememberedTarget() override;

    // The remembered target: `preferredApp` at once, else the front application once it has
    // answered; the task ends when the target is set (its focus is still read after that).
    QCoro::Task<> captureTargetApp(std::optional<RunningApplication> preferredApp = std::nullopt, bool resolveFocus = true);
    QCoro::Task<> refreshTargetAppForInsertion();
    void clearTargetApp();
    void cancelTargetFocusPreparation();
    // Installs the click tracker once; it feeds `recordExternalClick`.
    void startTrackingUserFocus();
    // A left click in another application (from the click tracker).
    void recordExternalClick(QPointF location);
    // None unless the target is in front, as last looked at, with a remembered editable
    // element; each read of the provider looks at the front again.
    std::optional<OverlayAnchorProvider> makeOverlayAnchorProvider();
    // A verified paste's field and its rectangle become the remembered ones.
    void rememberField(std::optional<AccessibleElement> element, std::optional<QRectF> anchorRect);

    std::optional<RunningApplication> targetApplicationSnapshot() const { return m_targetApp; }
    std::optional<qint64> targetProcessIdentifier() const;
    // For a key handler that must answer now: the last look at the front application (each
    // capture, click, preparation and delivery looks), never a new one.
    bool isCapturedTargetAppFrontmost() const;
    std::optional<AccessibleElement> targetFocusedElement() const { return m_targetFocusedElement; }
    // The focused element once the last capture's background read has ended (at most
    // `limit` later); right after a capture `targetFocusedElement()` is not read yet.
    QCoro::Task<std::optional<AccessibleElement>> resolvedTargetFocus(std::chrono::milliseconds limit);
    std::optional<QRectF> targetAnchorRect() const { return m_targetAnchorRect; }
    std::optional<QRectF> overlayAnchorRect() const;
    quint64 externalInteractionRevision() const { return m_externalInteractionRevision; }
    std::optional<ExternalClickSnapshot> lastExternalClick() const { return m_lastExternalClick; }
    static std::optional<ExternalClickSnapshot> latestExternalClickSnapshot();

    // Reads ahead the front application's focus; the last read ahead is dropped.
    void readAheadFocus();
    // A read ahead still looking at the front application starts no read.
    void dropReadAheadLook();
    // The read ahead, taken away (none when there is none).
    std::unique_ptr<ReadAhead> takeReadAhead();
    // The read ahead, left in place; none when there is none.
    const ReadAhead* readAhead() const { return m_readAhead.get(); }

    // The looks at the front application, never waited for on the main thread (a target that
    // reads our clipboard meanwhile must find it free); each answer is kept as the last known.
    // Where the desktop knows the answer at once, it is the answer, with no hop.
    QCoro::Task<std::optional<RunningApplication>> lookAtFront();
    QCoro::Task<std::optional<qint64>> lookAtFrontProcess();
    QCoro::Task<bool> lookIsFrontmost(qint64 processIdentifier);
    // The desktop's answer where it knows it at once, kept as the last known.
    std::optional<std::optional<RunningApplication>> knownFront();
    std::optional<std::optional<qint64>> knownFrontProcess();

    // Top-left (X11, accessibility) to bottom-left screen coordinates, through the screen
    // holding the rectangle's centre.
    static std::optional<QRectF> cocoaScreenRect(const QRectF& accessibilityRect, bool logsConversion);

    struct TargetFocusSnapshot {
        std::optional<AccessibleElement> element;
        std::optional<QRectF> anchorRect;
        std::optional<QString> focusDiagnostic;
    };
    // One focus read of the process with preparation; blocking, any thread.
    static TargetFocusSnapshot captureTargetFocusSnapshot(
        AccessibilityService& service, RunningApplications& applications, qint64 processIdentifier);

signals:
    // The last capture's background focus read has ended (applied or dropped).
    void targetFocusReadEnded();

private:
    // A click elsewhere drops the result of a hot-key capture (`dropOnClick`).
    QCoro::Task<> applyDeferredFocus(qint64 processIdentifier, qint64 generation, bool dropOnClick);
    // The capture's background read of `generation` has ended (applied or dropped).
    void endFocusRead(qint64 generation);
    QCoro::Task<> readAheadOnceLooked(quint64 generation);
    // Names the clicked application once the look answers, while the click is the last one.
    QCoro::Task<> noteClickedApplication(quint64 revision);
    QCoro::Task<std::optional<QRectF>> readOverlayAnchor(qint64 processIdentifier, quint64 revision, AccessibleElement element);

    Services m_services;
    std::optional<RunningApplication> m_targetApp;
    std::optional<QRectF> m_targetAnchorRect;
    std::optional<AccessibleElement> m_targetFocusedElement;
    qint64 m_targetFocusGeneration = 0;
    // The generation whose background focus read still runs.
    std::optional<qint64> m_focusReadGeneration;
    std::optional<ExternalClickSnapshot> m_lastExternalClick;
    // The application in front at the last look that answered; none: none was, or not known.
    std::optional<qint64> m_lastFront;
    // Each capture or clearing of the target; a capture's late answer applies only to its own.
    quint64 m_captureGeneration = 0;
    // Each read ahead; one still looking at the front is dropped by the next or by an insert.
    quint64 m_prepareGeneration = 0;
    std::unique_ptr<ReadAhead> m_readAhead;
    quint64 m_externalInteractionRevision = 0;
    bool m_clickTrackingInstalled = false;
};
