/*
 * Keeps the application, focused element and anchor rectangle that a later insertion aims at, and
 * follows clicks that may move them. Looks at the front application and reads of the target are
 * coroutines: blocking reads run through AccessibilityCalls, and a result is applied only if the
 * counters noted beforehand still match. Separate counters cover focus work, captures, outside
 * clicks and the read ahead, so each can void its own pending work. Since the object may be
 * destroyed during a wait, the coroutines check a QPointer to it before touching members again.
 */
#include "insertion/RememberedTarget.h"

#include "diagnostics/AppLogger.h"
#include "diagnostics/DiagnosticLogging.h"
#include "insertion/AccessibilityFocusResolver.h"
#include "platform/AccessibilityCalls.h"

#include <QApplication>
#include <QCoro/QCoroFuture>
#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTimer>
#include <QDeadlineTimer>
#include <QPointer>
#include <QScreen>

#include <algorithm>

namespace {

std::optional<ExternalClickSnapshot>& latestClick()
{
    static std::optional<ExternalClickSnapshot> click;
    return click;
}

// Gives the provider a task to return when its owner is gone, so its lambda stays an ordinary
// function whose captures need not outlive a suspension.
QCoro::Task<std::optional<QRectF>> noAnchor()
{
    co_return std::nullopt;
}

} // namespace

RememberedTarget::RememberedTarget(Services services, QObject* parent)
    : QObject(parent)
    , m_services(std::move(services))
{
    if (!m_services.isOwnKeyboardTarget) {
        // The pointer is copied out so that the default check does not capture `this`. An empty
        // front compares unequal to our own process and so counts as not ours.
        RunningApplications* applications = m_services.applications;
        m_services.isOwnKeyboardTarget = [applications](std::optional<qint64> front) {
            return front == applications->currentProcessIdentifier();
        };
    }
}

RememberedTarget::~RememberedTarget() = default;

std::optional<qint64> RememberedTarget::targetProcessIdentifier() const
{
    if (!m_targetApp)
        return std::nullopt;
    return m_targetApp->processIdentifier;
}

bool RememberedTarget::isCapturedTargetAppFrontmost() const
{
    // The Escape key's handler answers at once: the last look's answer, which the capture
    // and every click since keep fresh, never a new look.
    return m_targetApp && m_lastFront == m_targetApp->processIdentifier;
}

std::optional<QRectF> RememberedTarget::overlayAnchorRect() const
{
    if (!m_targetAnchorRect)
        return std::nullopt;
    return cocoaScreenRect(*m_targetAnchorRect, true);
}

std::optional<ExternalClickSnapshot> RememberedTarget::latestExternalClickSnapshot()
{
    return latestClick();
}

void RememberedTarget::cancelTargetFocusPreparation()
{
    // A pending focus read finds its generation outdated and drops its result; the background work
    // itself is not interrupted.
    ++m_targetFocusGeneration;
}

void RememberedTarget::clearTargetApp()
{
    cancelTargetFocusPreparation();
    // Also voids a capture still waiting for the front application, which would otherwise set a
    // target after the clearing.
    ++m_captureGeneration;
    AppLogger::shared().log([&] { return QStringLiteral("clearTargetApp previous=%1").arg(EditableElementLocator::describe(m_targetApp)); });
    m_targetApp.reset();
    m_targetAnchorRect.reset();
    m_targetFocusedElement.reset();
}

void RememberedTarget::rememberField(std::optional<AccessibleElement> element, std::optional<QRectF> anchorRect)
{
    m_targetFocusedElement = std::move(element);
    m_targetAnchorRect = std::move(anchorRect);
}

void RememberedTarget::startTrackingUserFocus()
{
    // A failed start leaves the flag false, so a later call tries again; a successful start is not
    // repeated.
    if (m_clickTrackingInstalled || !m_services.clicks)
        return;
    QPointer<RememberedTarget> self(this);
    m_clickTrackingInstalled = m_services.clicks->start([self](QPointF location) {
        // A click on one of our own windows is no click in another application.
        if (self && !QGuiApplication::topLevelAt(location.toPoint()))
            self->recordExternalClick(location);
    });
    if (m_clickTrackingInstalled)
        AppLogger::shared().log([] { return QStringLiteral("targetFocus clickTracking installed"); });
}

std::optional<RememberedTarget::OverlayAnchorProvider> RememberedTarget::makeOverlayAnchorProvider()
{
    // Asked right after a delivery, whose looks at the front are the last ones; every read
    // of the provider looks again.
    if (!m_targetApp || m_lastFront != m_targetApp->processIdentifier || !m_targetFocusedElement)
        return std::nullopt;
    // The remembered element is already the editable one (the focus reads keep that), so
    // the main thread needs no read of the target here.
    const qint64 pid = m_targetApp->processIdentifier;
    // Any later outside click changes the revision and ends this provider's answers for good; a
    // new provider is needed after it.
    const quint64 revision = m_externalInteractionRevision;
    const AccessibleElement element = *m_targetFocusedElement;
    AppLogger::shared().log([&] {
        return QStringLiteral("translation echo anchor tracking pid=%1 cachedAx=%2").arg(pid).arg(EditableElementLocator::describe(m_targetAnchorRect));
    });
    QPointer<RememberedTarget> self(this);
    return OverlayAnchorProvider([self, pid, revision, element]() -> QCoro::Task<std::optional<QRectF>> {
        if (!self)
            return noAnchor();
        return self->readOverlayAnchor(pid, revision, element);
    });
}

QCoro::Task<std::optional<QRectF>> RememberedTarget::readOverlayAnchor(qint64 processIdentifier, quint64 revision, AccessibleElement element)
{
    QPointer<RememberedTarget> self(this);
    // Revision and front application are checked both before and after the read: a click or switch
    // during it would leave the rectangle describing a field the user has left.
    if (m_externalInteractionRevision != revision)
        co_return std::nullopt;
    auto looking = lookIsFrontmost(processIdentifier);
    const bool inFront = co_await std::move(looking);
    if (!self || !inFront || m_externalInteractionRevision != revision)
        co_return std::nullopt;
    AccessibilityService* service = m_services.accessibility;
    RunningApplications* applications = m_services.applications;
    // Named: GCC 12 destroys a closure temporary inside a co_await twice.
    auto work = [service, applications, processIdentifier] { return captureTargetFocusSnapshot(*service, *applications, processIdentifier); };
    const TargetFocusSnapshot snapshot = co_await AccessibilityCalls::run(std::move(work));
    if (!self || m_externalInteractionRevision != revision || !snapshot.element || *snapshot.element != element || !snapshot.anchorRect)
        co_return std::nullopt;
    auto lookingAgain = lookIsFrontmost(processIdentifier);
    const bool stillInFront = co_await std::move(lookingAgain);
    if (!self || !stillInFront || m_externalInteractionRevision != revision)
        co_return std::nullopt;
    co_return cocoaScreenRect(*snapshot.anchorRect, false);
}

void RememberedTarget::recordExternalClick(QPointF location)
{
    // The click counts at once; the application it went to is named when the look answers
    // (none until then: any application's field may be the one clicked).
    ExternalClickSnapshot click {location, std::nullopt, QDateTime::currentDateTimeUtc()};
    m_lastExternalClick = click;
    // Raised before the look at the front starts, so that look carries this click's own number and
    // a later click outdates it.
    ++m_externalInteractionRevision;
    latestClick() = click;
    noteClickedApplication(m_externalInteractionRevision);
}

QCoro::Task<> RememberedTarget::noteClickedApplication(quint64 revision)
{
    QPointer<RememberedTarget> self(this);
    auto looking = lookAtFrontProcess();
    const std::optional<qint64> front = co_await std::move(looking);
    if (!self || m_externalInteractionRevision != revision || !m_lastExternalClick)
        co_return;
    m_lastExternalClick->processIdentifier = front;
    // The shared click may already be another one, so time and location must both match before the
    // process is filled in.
    if (latestClick() && latestClick()->recordedAt == m_lastExternalClick->recordedAt && latestClick()->location == m_lastExternalClick->location)
        latestClick()->processIdentifier = front;
}

// Blocking, and free of members so that it can run off the main thread. Without a focused element
// only the diagnostic text is returned.
RememberedTarget::TargetFocusSnapshot RememberedTarget::captureTargetFocusSnapshot(
    AccessibilityService& service, RunningApplications& applications, qint64 processIdentifier)
{
    TargetFocusSnapshot snapshot;
    const auto focus = AccessibilityFocusResolver::resolve(service, &applications, processIdentifier, AccessibilityFocusResolver::defaultTimeout, true);
    snapshot.focusDiagnostic = focus.diagnosticDescription();
    if (!focus.element)
        return snapshot;
    snapshot.element = AccessibilityFocusResolver::editableElement(service, *focus.element).value_or(*focus.element);
    snapshot.anchorRect = EditableElementLocator::elementRect(service, *snapshot.element);
    return snapshot;
}

// Sets the target from the preferred application or, without one, from the one in front, then
// starts the focus read without awaiting it; resolvedTargetFocus does the waiting. A false
// `resolveFocus` does not skip the read: it makes a click during the read discard the result.
QCoro::Task<> RememberedTarget::captureTargetApp(std::optional<RunningApplication> preferredApp, bool resolveFocus)
{
    QPointer<RememberedTarget> self(this);
    cancelTargetFocusPreparation();
    // Taken after the cancel, so it names this capture's own read. The second counter tells
    // whether a later capture or clearing has taken over the target.
    const qint64 generation = m_targetFocusGeneration;
    const quint64 capture = ++m_captureGeneration;
    m_targetFocusedElement.reset();
    m_targetAnchorRect.reset();
    // A caller awaiting the focus waits for the front application's answer too.
    m_focusReadGeneration = generation;
    std::optional<RunningApplication> frontmost;
    if (!preferredApp) {
        // Emptied for the wait, so that nobody meanwhile takes the previous target for the current
        // one. With a preferred application there is no wait, and the target is replaced in the
        // same run.
        m_targetApp.reset();
        auto looking = lookAtFront();
        frontmost = co_await std::move(looking);
        if (!self)
            co_return;
        // A later capture or clearing owns the target now.
        if (capture != m_captureGeneration) {
            endFocusRead(generation);
            co_return;
        }
    }
    const std::optional<RunningApplication> candidate = preferredApp ? preferredApp : frontmost;
    const qint64 ownPid = m_services.applications->currentProcessIdentifier();
    m_targetApp = candidate && candidate->processIdentifier != ownPid ? candidate : std::nullopt;
    AppLogger::shared().log([&] {
        return QStringLiteral("captureTargetApp current=%1 preferred=%2 captured=%3")
            .arg(EditableElementLocator::describe(frontmost), EditableElementLocator::describe(preferredApp),
                EditableElementLocator::describe(m_targetApp));
    });
    // Every focus read runs in the background: the main thread never waits for the target.
    // One cancelled while the front application was asked is not started.
    if (m_targetApp && m_targetFocusGeneration == generation)
        applyDeferredFocus(m_targetApp->processIdentifier, generation, !resolveFocus);
    else
        endFocusRead(generation);
    if (!resolveFocus) {
        AppLogger::shared().log([&] {
            return QStringLiteral("captureTargetApp focusDeferred=true pid=%1")
                .arg(m_targetApp ? QString::number(m_targetApp->processIdentifier) : QStringLiteral("nil"));
        });
    }
}

// Only the read still registered may end the wait; one replaced by a newer capture leaves the
// newer marker and its waiters alone. The marker is cleared before the signal, so a slot sees no
// read pending.
void RememberedTarget::endFocusRead(qint64 generation)
{
    if (m_focusReadGeneration != generation)
        return;
    m_focusReadGeneration.reset();
    emit targetFocusReadEnded();
}

QCoro::Task<> RememberedTarget::applyDeferredFocus(qint64 processIdentifier, qint64 generation, bool dropOnClick)
{
    QPointer<RememberedTarget> self(this);
    AccessibilityService* service = m_services.accessibility;
    RunningApplications* applications = m_services.applications;
    const quint64 startRevision = m_externalInteractionRevision;
    // Named: GCC 12 destroys a closure temporary inside a co_await twice.
    auto work = [service, applications, processIdentifier] { return captureTargetFocusSnapshot(*service, *applications, processIdentifier); };
    const TargetFocusSnapshot snapshot = co_await AccessibilityCalls::run(std::move(work));
    if (!self)
        co_return;
    // Asked before and after the look at the front, because each wait can let in a cancel, a click
    // or a new target. A read started at generation 4 is dropped once a cancel has made it 5.
    const auto applies = [&] {
        return m_targetFocusGeneration == generation && !(dropOnClick && m_externalInteractionRevision != startRevision)
            && targetProcessIdentifier() == processIdentifier;
    };
    bool applied = applies();
    if (applied) {
        auto looking = lookIsFrontmost(processIdentifier);
        const bool inFront = co_await std::move(looking);
        if (!self)
            co_return;
        applied = inFront && applies();
    }
    if (applied) {
        m_targetFocusedElement = snapshot.element;
        m_targetAnchorRect = snapshot.anchorRect;
        AppLogger::shared().log([&] {
            return QStringLiteral("captureTargetApp focusReady=%1 mode=background pid=%2 %3")
                .arg(snapshot.element ? QStringLiteral("true") : QStringLiteral("false"))
                .arg(processIdentifier)
                .arg(snapshot.focusDiagnostic.value_or(QString()));
        });
    }
    // Reached for dropped results too, or a caller waiting for the focus would sit out its full
    // limit.
    endFocusRead(generation);
}

// Waits only while a read of the current generation is pending; after a cancel the numbers differ
// and the remembered element is returned at once. When the limit runs out, the answer is whatever
// is remembered then, possibly nothing.
QCoro::Task<std::optional<AccessibleElement>> RememberedTarget::resolvedTargetFocus(std::chrono::milliseconds limit)
{
    QPointer<RememberedTarget> self(this);
    if (m_focusReadGeneration == m_targetFocusGeneration)
        co_await qCoro(this, &RememberedTarget::targetFocusReadEnded, limit);
    co_return self ? self->m_targetFocusedElement : std::nullopt;
}

// Aims the target at the application now in front. The old target stays untouched until the new
// reading is complete, so an outdated run leaves it as it was.
QCoro::Task<> RememberedTarget::refreshTargetAppForInsertion()
{
    QPointer<RememberedTarget> self(this);
    cancelTargetFocusPreparation();
    const qint64 generation = m_targetFocusGeneration;
    auto looking = lookAtFront();
    const std::optional<RunningApplication> frontmost = co_await std::move(looking);
    if (!self || generation != m_targetFocusGeneration)
        co_return;
    if (!frontmost || frontmost->processIdentifier == m_services.applications->currentProcessIdentifier()) {
        AppLogger::shared().log([&] {
            return QStringLiteral("refreshTargetAppForInsertion keepPrevious reason=frontmostIsSelfOrNil frontmost=%1 previous=%2")
                .arg(EditableElementLocator::describe(frontmost), EditableElementLocator::describe(m_targetApp));
        });
        co_return;
    }
    AccessibilityService* service = m_services.accessibility;
    const RunningApplication application = *frontmost;
    const std::optional<ExternalClickSnapshot> click = m_lastExternalClick;
    struct Found {
        std::optional<AccessibleElement> element;
        std::optional<QRectF> rect;
    };
    // Named: GCC 12 destroys a closure temporary inside a co_await twice.
    auto work = [service, application, click] {
        Found result;
        // Sources in falling order: the focused element, then the field at the recent click; if
        // neither yields a rectangle, the application's focused anchor supplies one alone.
        result.element = EditableElementLocator::focusedElement(*service, application);
        if (!result.element && click)
            result.element = EditableElementLocator::editableElementAtRecentClick(*service, *click, application, QDateTime::currentDateTimeUtc());
        result.rect = result.element ? EditableElementLocator::elementRect(*service, *result.element) : std::nullopt;
        if (!result.rect)
            result.rect = EditableElementLocator::focusedAnchorRect(*service, application);
        return result;
    };
    const Found found = co_await AccessibilityCalls::run(std::move(work));
    if (!self || generation != m_targetFocusGeneration)
        co_return;
    const std::optional<RunningApplication> previous = m_targetApp;
    ++m_captureGeneration;
    m_targetApp = application;
    // The same application yielding no element is taken as a failed reading, not as lost focus, so
    // the known element and its anchor stay. For another application the old element would be
    // wrong and is replaced even by nothing.
    if (previous && previous->processIdentifier == application.processIdentifier && m_targetFocusedElement && !found.element) {
        AppLogger::shared().log([&] {
            return QStringLiteral("refreshTargetAppForInsertion keepPreviousFocusedElement reason=sameAppRefreshUnavailable app=%1")
                .arg(EditableElementLocator::describe(frontmost));
        });
        co_return;
    }
    m_targetFocusedElement = found.element;
    m_targetAnchorRect = found.rect;
    AppLogger::shared().log([&] {
        return QStringLiteral("refreshTargetAppForInsertion previous=%1 updated=%2")
            .arg(EditableElementLocator::describe(previous), EditableElementLocator::describe(m_targetApp));
    });
}

// Turns a rectangle in device pixels with a top-left origin into logical units with a bottom-left
// origin. Its centre picks the screen, so one lying across two screens is scaled by the ratio of
// the screen holding the centre; a centre on no screen gives nothing.
std::optional<QRectF> RememberedTarget::cocoaScreenRect(const QRectF& rect, bool logsConversion)
{
    const QList<QScreen*> screens = QGuiApplication::screens();
    for (int index = 0; index < screens.size(); ++index) {
        QScreen* screen = screens.at(index);
        // The origin is taken unscaled and only the size is multiplied: a 1440 by 900 screen at
        // ratio 2 covers 2880 by 1800 device pixels from its top left.
        const QRect device(screen->geometry().topLeft(), screen->size() * screen->devicePixelRatio());
        if (!QRectF(device).contains(rect.center()))
            continue;
        const double ratio = screen->devicePixelRatio();
        const QRect frame = screen->geometry();
        const double primaryHeight = QGuiApplication::primaryScreen() ? QGuiApplication::primaryScreen()->geometry().height() : frame.height();
        // With that screen as the primary one at 0,0, a rectangle at 200,100 sized 400 by 40 gives
        // x 100, top 50 and height 20, so y is 900 - 50 - 20 = 830.
        const double x = frame.x() + (rect.x() - device.x()) / ratio;
        const double topFromScreen = (rect.y() - device.y()) / ratio;
        // Bottom-left origin: y grows upward from the primary screen's bottom edge.
        const double y = primaryHeight - (frame.y() + topFromScreen) - rect.height() / ratio;
        const QRectF converted(x, y, rect.width() / ratio, rect.height() / ratio);
        if (logsConversion) {
            AppLogger::shared().log([&] {
                return QStringLiteral("overlayAnchor converted ax=%1 cocoa=%2 display=%3")
                    .arg(EditableElementLocator::describe(rect), EditableElementLocator::describe(converted))
                    .arg(index);
            });
        }
        return converted;
    }
    AppLogger::shared().log([&] { return QStringLiteral("overlayAnchor conversionFailed ax=%1").arg(EditableElementLocator::describe(rect)); });
    return std::nullopt;
}

// Discards the previous read ahead and starts a new one; the raised generation also keeps an
// earlier look from filling the slot.
void RememberedTarget::readAheadFocus()
{
    m_readAhead.reset();
    readAheadOnceLooked(++m_prepareGeneration);
}

// Keeps a look still waiting for the front application from starting a read. A read ahead already
// stored stays until it is taken or replaced.
void RememberedTarget::dropReadAheadLook()
{
    ++m_prepareGeneration;
}

// Ownership passes to the caller and the slot is left empty, so a read ahead is handed out at most
// once.
std::unique_ptr<RememberedTarget::ReadAhead> RememberedTarget::takeReadAhead()
{
    return std::move(m_readAhead);
}

QCoro::Task<> RememberedTarget::readAheadOnceLooked(quint64 generation)
{
    QPointer<RememberedTarget> self(this);
    auto looking = lookAtFrontProcess();
    const std::optional<qint64> front = co_await std::move(looking);
    if (!self || generation != m_prepareGeneration || !front || m_services.isOwnKeyboardTarget(front))
        co_return;
    AccessibilityService* service = m_services.accessibility;
    const qint64 pid = *front;
    auto focus = std::make_unique<ReadAhead>();
    focus->processIdentifier = pid;
    // Started before the read, so the measured age is never less than the real age of what was
    // read.
    focus->age.start();
    focus->read = AccessibilityCalls::start([service, pid] { return DispatchRead::read(*service, pid); });
    m_readAhead = std::move(focus);
}

// The outer optional tells whether the desktop could answer at once, the inner whether an
// application is in front. Without an outer value the last known front stays as it was.
std::optional<std::optional<RunningApplication>> RememberedTarget::knownFront()
{
    std::optional<std::optional<RunningApplication>> known = m_services.applications->knownFrontmost();
    if (known)
        m_lastFront = *known ? std::optional<qint64>((*known)->processIdentifier) : std::nullopt;
    return known;
}

std::optional<std::optional<qint64>> RememberedTarget::knownFrontProcess()
{
    std::optional<std::optional<qint64>> known = m_services.applications->knownFrontmostProcessIdentifier();
    if (known)
        m_lastFront = *known;
    return known;
}

QCoro::Task<std::optional<RunningApplication>> RememberedTarget::lookAtFront()
{
    // What the desktop already knows needs no hop to another thread.
    if (const std::optional<std::optional<RunningApplication>> known = knownFront())
        co_return *known;
    QPointer<RememberedTarget> self(this);
    auto looking = m_services.applications->frontmostAsync();
    std::optional<RunningApplication> front = co_await std::move(looking);
    // If the object is gone, only the remembered front is skipped; the caller still gets the
    // answer.
    if (self)
        m_lastFront = front ? std::optional<qint64>(front->processIdentifier) : std::nullopt;
    co_return front;
}

QCoro::Task<std::optional<qint64>> RememberedTarget::lookAtFrontProcess()
{
    if (const std::optional<std::optional<qint64>> known = knownFrontProcess())
        co_return *known;
    QPointer<RememberedTarget> self(this);
    auto looking = m_services.applications->frontmostProcessIdentifierAsync();
    std::optional<qint64> front = co_await std::move(looking);
    if (self)
        m_lastFront = front;
    co_return front;
}

QCoro::Task<bool> RememberedTarget::lookIsFrontmost(qint64 processIdentifier)
{
    if (const std::optional<std::optional<qint64>> known = knownFrontProcess())
        co_return *known == processIdentifier;
    QPointer<RememberedTarget> self(this);
    auto looking = m_services.applications->isFrontmostAsync(processIdentifier);
    const bool inFront = co_await std::move(looking);
    // A yes names the front process, while a no only rules one out. With 42 remembered, a no for
    // 42 clears it and a no for 7 leaves it.
    if (self && inFront)
        m_lastFront = processIdentifier;
    else if (self && m_lastFront == processIdentifier)
        m_lastFront.reset();
    co_return inFront;
}
