/*
 * Finds the focused element of one process by asking for the system-wide focus first and the
 * process's own application element second, and hands an element out only after checking which
 * process owns it. resolve() requires accessibility trust, may prepare the application's tree,
 * then reads the focus once, or twice off the main thread. The text tests share one rule,
 * capability(), fed either by live reads or by facts already taken, and editableElement() uses it
 * when no usable editable ancestor is reported. The lock around the system-wide read is the only
 * mutable state shared between calls.
 */
#include "insertion/AccessibilityFocusResolver.h"

#include "insertion/FocusedElementSnapshot.h"
#include "platform/RunningApplications.h"
#include "screen/AccessibilityTreeReader.h"

#include <QCoreApplication>
#include <QThread>

#include <chrono>
#include <functional>
#include <mutex>

namespace {

// Makes system-wide focus reads from several threads run one at a time. Waiting for the lock is
// not bounded by the caller's time-out, so a call can take longer than that when others are
// queued.
std::mutex& systemReadLock()
{
    // Never deleted, so a thread still reading while the program exits does not meet a destroyed
    // mutex.
    static std::mutex* lock = new std::mutex;
    return *lock;
}

// Without an application object this is false, so resolve() may then sleep.
bool onMainThread()
{
    const QCoreApplication* application = QCoreApplication::instance();
    return application && QThread::currentThread() == application->thread();
}

// The element is passed on only when its owner is the requested process. With 400 requested and
// 512 found, the result is conflictingOwner with ownerPID 512 and no element.
AccessibilityFocusResolver::Snapshot classify(AccessibilityService& service, const AccessibleElement& element, qint64 requested,
    AccessibilityFocusResolver::Source ownSource, AccessibilityService::Timeout timeout)
{
    AccessibilityFocusResolver::Snapshot snapshot;
    const std::optional<qint64> owner = service.processIdentifier(element, timeout);
    // An unknown owner counts as a conflict, not as unavailable, so permitsBestEffortPaste()
    // refuses it.
    if (!owner || *owner <= 0) {
        snapshot.source = AccessibilityFocusResolver::Source::conflictingOwner;
    } else if (*owner == requested) {
        snapshot.source = ownSource;
        snapshot.ownerPID = owner;
        snapshot.element = element;
    } else {
        snapshot.source = AccessibilityFocusResolver::Source::conflictingOwner;
        snapshot.ownerPID = owner;
    }
    return snapshot;
}

// A system-wide element settles the matter even when it belongs to another process: the
// application is not asked then, so its own answer cannot hide the conflict. applicationError
// stays empty in that case.
AccessibilityFocusResolver::Snapshot readOnce(AccessibilityService& service, qint64 processIdentifier,
    const std::optional<AccessibleElement>& application, AccessibilityService::Timeout timeout)
{
    AccessibleRead system;
    {
        std::lock_guard locker(systemReadLock());
        system = service.systemFocusedElement(timeout);
    }
    const auto* systemElement = std::get_if<AccessibleElement>(&system.value);
    if (system.error == AccessibilityError::success && systemElement) {
        auto snapshot = classify(service, *systemElement, processIdentifier, AccessibilityFocusResolver::Source::systemWide, timeout);
        snapshot.systemError = system.error;
        return snapshot;
    }
    // Starts as a failure, so a missing application element ends as unavailable.
    AccessibleRead own {std::monostate(), AccessibilityError::failure};
    if (application)
        own = service.read(*application, AccessibilityAttribute::focusedUIElement, timeout);
    const auto* ownElement = std::get_if<AccessibleElement>(&own.value);
    AccessibilityFocusResolver::Snapshot snapshot;
    if (own.error == AccessibilityError::success && ownElement)
        snapshot = classify(service, *ownElement, processIdentifier, AccessibilityFocusResolver::Source::application, timeout);
    else
        snapshot.source = AccessibilityFocusResolver::Source::unavailable;
    // Set after classify(), whose result replaces the whole snapshot.
    snapshot.systemError = system.error;
    snapshot.applicationError = own.error;
    return snapshot;
}

} // namespace

QString AccessibilityFocusResolver::toString(Source source)
{
    switch (source) {
    case Source::systemWide:
        return QStringLiteral("systemWide");
    case Source::application:
        return QStringLiteral("application");
    case Source::unavailable:
        return QStringLiteral("unavailable");
    case Source::conflictingOwner:
        return QStringLiteral("conflictingOwner");
    case Source::permissionDenied:
        return QStringLiteral("permissionDenied");
    }
    return QString();
}

QString AccessibilityFocusResolver::Snapshot::diagnosticDescription() const
{
    return QStringLiteral("source=%1 ownerPID=%2 systemError=%3 applicationError=%4")
        .arg(AccessibilityFocusResolver::toString(source),
            ownerPID ? QString::number(*ownerPID) : QStringLiteral("nil"), QString::number(systemError),
            applicationError ? QString::number(*applicationError) : QStringLiteral("nil"));
}

AccessibilityFocusResolver::Snapshot AccessibilityFocusResolver::resolve(AccessibilityService& service,
    RunningApplications* applications, qint64 processIdentifier, AccessibilityService::Timeout timeout, bool prepareAccessibility)
{
    if (!service.isTrusted()) {
        Snapshot denied;
        denied.source = Source::permissionDenied;
        denied.systemError = AccessibilityError::apiDisabled;
        return denied;
    }
    const std::optional<AccessibleElement> application = service.applicationElement(processIdentifier, timeout);
    if (prepareAccessibility && application && applications) {
        if (const auto running = applications->application(processIdentifier))
            AccessibilityTreeReader::enableEnhancedAccessibilityIfNeeded(service, *application, *running);
    }
    // Started after the preparation, so only the first read and the capability test count towards
    // the 120 ms limit: 30 ms allows a second read, 130 ms does not.
    const auto start = std::chrono::steady_clock::now();
    Snapshot snapshot = readOnce(service, processIdentifier, application, timeout);
    // Only an empty answer counts as undetermined; an element known not to take text is not read
    // again.
    const bool undetermined = snapshot.element && !textInputCapability(service, *snapshot.element).has_value();
    // The retry sleeps, so it is kept off the main thread. A conflicting owner is a definite
    // answer and is not retried. The second result replaces the first, even if it found less.
    if (prepareAccessibility && !onMainThread() && (snapshot.source == Source::unavailable || undetermined)
        && std::chrono::steady_clock::now() - start < std::chrono::milliseconds(120)) {
        QThread::msleep(20);
        service.refreshReadBatch();
        snapshot = readOnce(service, processIdentifier, application, timeout);
    }
    return snapshot;
}

namespace {

// One rule for both forms: `value` is asked for only when the rest cannot tell.
std::optional<bool> capability(AccessibilityService& service, const AccessibleElement& element, const std::optional<QString>& role,
    bool protectedInput, const std::optional<bool>& editable, const std::function<bool()>& hasValue)
{
    const auto timeout = AccessibilityFocusResolver::defaultTimeout;
    // Tested before the excluded roles, so a protected element is text input whatever its role. A
    // role that could not be read matches neither list and falls through to the later tests.
    if (role == QStringLiteral("AXTextField") || role == QStringLiteral("AXTextArea") || protectedInput)
        return true;
    static const QStringList notText = {QStringLiteral("AXStaticText"), QStringLiteral("AXButton"), QStringLiteral("AXMenuItem"),
        QStringLiteral("AXSlider"), QStringLiteral("AXCheckBox"), QStringLiteral("AXRadioButton")};
    if (role && notText.contains(*role))
        return false;
    // A reported flag is final, even when false; settable attributes are then not asked about.
    if (editable)
        return *editable;
    if (service.isSettable(element, AccessibilityAttribute::selectedTextRange, timeout) == true)
        return true;
    // From here on a failed test gives no answer instead of false, since an unsettable or
    // unreadable attribute does not rule text out.
    if (service.isSettable(element, AccessibilityAttribute::value, timeout) != true)
        return std::nullopt;
    if (hasValue())
        return true;
    return std::nullopt;
}

} // namespace

std::optional<bool> AccessibilityFocusResolver::textInputCapability(AccessibilityService& service, const AccessibleElement& element)
{
    // Role and states only: a tree search asks this of many elements.
    const bool protectedInput = FocusedElementSnapshot::isProtected(service, element, defaultTimeout);
    // Role and editable are read before the call, while the value is read only if the lambda runs.
    // Capturing by reference is sound because capability() does not keep it.
    return capability(service, element,
        AccessibilityTreeReader::stringAttribute(service, element, AccessibilityAttribute::role, defaultTimeout), protectedInput,
        AccessibilityTreeReader::boolAttribute(service, element, AccessibilityAttribute::editable, defaultTimeout), [&] {
            return AccessibilityTreeReader::stringAttribute(service, element, AccessibilityAttribute::value, defaultTimeout).has_value();
        });
}

std::optional<bool> AccessibilityFocusResolver::textInputCapability(AccessibilityService& service, const FocusedElementSnapshot& facts)
{
    return capability(service, facts.element, facts.role, facts.protectedInput, facts.editable, [&] { return facts.value.has_value(); });
}

bool AccessibilityFocusResolver::isSecureTextInput(AccessibilityService& service, const AccessibleElement& element)
{
    return FocusedElementSnapshot::isProtected(service, element, defaultTimeout);
}

std::optional<AccessibleElement> AccessibilityFocusResolver::editableElement(AccessibilityService& service, const AccessibleElement& element)
{
    // Comes first so that a protected field stands for itself and is not exchanged for an
    // ancestor.
    if (isSecureTextInput(service, element))
        return element;
    // The highest ancestor is preferred; the other is tried if that one is missing or fails the
    // owner check.
    for (const QString& attribute : {AccessibilityAttribute::highestEditableAncestor, AccessibilityAttribute::editableAncestor}) {
        const auto ancestor = AccessibilityTreeReader::elementAttribute(service, element, attribute, defaultTimeout);
        if (!ancestor)
            continue;
        const auto ownPid = service.processIdentifier(element, defaultTimeout);
        const auto ancestorPid = service.processIdentifier(*ancestor, defaultTimeout);
        // Both owners must be known, positive and equal: 400 and 400 pass, 0 and 0 do not. This
        // keeps text from going to an element of another process.
        if (ownPid && ancestorPid && *ownPid > 0 && *ownPid == *ancestorPid)
            return ancestor;
    }
    // An undetermined element is refused just like one that takes no text.
    if (textInputCapability(service, element) == true)
        return element;
    return std::nullopt;
}
