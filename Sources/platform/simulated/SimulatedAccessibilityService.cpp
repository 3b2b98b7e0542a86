/*
 * Simulates an accessibility service with an in-memory hash of elements, whose tree is held in
 * their parent and children attributes. Setters script attributes, focus, delays and hung
 * processes; queries replay that script and log part of what was asked. A typical query checks the
 * element under the mutex, releases it, spends the scripted time in `wait`, then locks again to
 * build the answer. Sleeping and the read callback happen without the mutex, so another thread can
 * change the script meanwhile and the answer shows the change.
 */
#include "platform/simulated/SimulatedAccessibilityService.h"

#include "platform/simulated/SimulatedClock.h"

#include <QCoreApplication>
#include <QThread>

#include <algorithm>

bool SimulatedAccessibilityService::isTrusted()
{
    std::chrono::milliseconds delay;
    {
        QMutexLocker locker(&m_mutex);
        delay = m_trustDelay;
        // Counted before the sleep, so the count is visible while a slow call still blocks the
        // main thread. Without an application object there is no main thread to compare with.
        if (QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread())
            ++m_mainThreadTrustReads;
    }
    if (delay.count() > 0)
        QThread::msleep(static_cast<unsigned long>(delay.count()));
    // Trust is read after the delay, so a `setTrusted` made during the sleep decides the answer.
    QMutexLocker locker(&m_mutex);
    return m_trusted;
}

void SimulatedAccessibilityService::setTrustDelay(std::chrono::milliseconds delay)
{
    QMutexLocker locker(&m_mutex);
    m_trustDelay = delay;
}

int SimulatedAccessibilityService::trustReadsOnMainThread() const
{
    QMutexLocker locker(&m_mutex);
    return m_mainThreadTrustReads;
}

void SimulatedAccessibilityService::requestTrust()
{
    QMutexLocker locker(&m_mutex);
    ++m_trustRequests;
}

bool SimulatedAccessibilityService::isSecureEventInputEnabled()
{
    QMutexLocker locker(&m_mutex);
    return m_secureEventInput;
}

std::optional<AccessibleElement> SimulatedAccessibilityService::applicationElement(qint64 processIdentifier, Timeout)
{
    QMutexLocker locker(&m_mutex);
    const auto found = m_applications.constFind(processIdentifier);
    if (found == m_applications.cend())
        return std::nullopt;
    return *found;
}

AccessibleRead SimulatedAccessibilityService::systemFocusedElement(Timeout timeout)
{
    std::optional<AccessibleElement> focus;
    {
        QMutexLocker locker(&m_mutex);
        focus = m_systemFocus;
        // With no focused element there is no application to wait for, so the scripted error comes
        // back at once.
        if (!focus)
            return {std::monostate(), m_systemFocusError};
    }
    // Asking the desktop for its focus asks the focused application.
    if (!wait(*focus, timeout))
        return {std::monostate(), AccessibilityError::cannotComplete};
    QMutexLocker locker(&m_mutex);
    return {*focus, m_systemFocusError};
}

// Spends the element's scripted delay, at most `timeout`, and tells whether the answer came in
// time. Must be called without the mutex, which it takes itself.
bool SimulatedAccessibilityService::wait(const AccessibleElement& element, Timeout timeout)
{
    std::chrono::milliseconds delay {0};
    SimulatedClock* clock = nullptr;
    {
        QMutexLocker locker(&m_mutex);
        const auto found = m_nodes.constFind(element);
        // An unknown element counts as answered without delay; the caller then decides how to
        // report it.
        if (found == m_nodes.cend())
            return true;
        // A hung process gets a delay just past the limit: with a timeout of 100 ms it is 101, so
        // the call waits 100 and fails. Otherwise an element delay of 30 plus a read cost of 5
        // waits 35 and succeeds.
        delay = m_hung.contains(found->processIdentifier) ? timeout + std::chrono::milliseconds(1) : found->delay + m_readCost;
        clock = m_clock;
    }
    if (delay.count() <= 0)
        return true;
    // With a clock set, the time is handed to it instead of putting the thread to sleep.
    if (clock)
        clock->blockFor(std::min(delay, timeout));
    else
        QThread::msleep(static_cast<unsigned long>(std::min<qint64>(delay.count(), timeout.count())));
    // A delay equal to the timeout still succeeds.
    return delay <= timeout;
}

AccessibleRead SimulatedAccessibilityService::read(const AccessibleElement& element, const QString& attribute, Timeout timeout)
{
    std::function<void(const QString&)> onRead;
    {
        QMutexLocker locker(&m_mutex);
        // Logged before any check, so reads that fail or time out are in the log too. The bus name
        // is left out: the "/app" elements of two applications look the same here.
        m_reads.append(element.objectPath + QLatin1Char(' ') + attribute);
        if (!m_nodes.contains(element))
            return {std::monostate(), AccessibilityError::failure};
        onRead = m_onRead;
    }
    // Runs on a copy and outside the mutex, so the callback may call this service. It comes before
    // the lookup: an attribute it sets is what this same read returns.
    if (onRead)
        onRead(attribute);
    if (!wait(element, timeout))
        return {std::monostate(), AccessibilityError::cannotComplete};
    QMutexLocker locker(&m_mutex);
    // No method here removes a node, so the element checked above is still present and operator[]
    // does not insert an empty one.
    const Node& node = m_nodes[element];
    const auto value = node.attributes.constFind(attribute);
    if (value == node.attributes.cend())
        return {std::monostate(), AccessibilityError::noValue};
    return {*value, AccessibilityError::success};
}

std::optional<bool> SimulatedAccessibilityService::isSettable(const AccessibleElement& element, const QString& attribute, Timeout timeout)
{
    {
        QMutexLocker locker(&m_mutex);
        if (!m_nodes.contains(element))
            return std::nullopt;
    }
    if (!wait(element, timeout))
        return std::nullopt;
    QMutexLocker locker(&m_mutex);
    // None is kept for an unknown or late element; an attribute not marked settable gives false,
    // even when the element lacks it.
    return m_nodes[element].settable.contains(attribute);
}

std::optional<qint64> SimulatedAccessibilityService::processIdentifier(const AccessibleElement& element, Timeout)
{
    QMutexLocker locker(&m_mutex);
    const auto found = m_nodes.constFind(element);
    if (found == m_nodes.cend())
        return std::nullopt;
    // An override wins over the real process. The marker attribute tells "owner unreadable" from
    // "no override", since the optional is empty in both cases. The timeout is not used, so a hung
    // process still gives its owner.
    if (found->reportedOwner.has_value() || found->attributes.contains(QStringLiteral("simulated:ownerUnreadable")))
        return found->reportedOwner;
    return found->processIdentifier;
}

// Depth-first search for the element under a point. The caller holds the mutex, and this method
// must not lock it again.
AccessibleRead SimulatedAccessibilityService::deepestAt(const AccessibleElement& element, QPointF point, int depth)
{
    const Node node = m_nodes.value(element);
    // The values are copied into named locals because the get_if pointers below point into them.
    const AccessibleValue positionValue = node.attributes.value(AccessibilityAttribute::position);
    const AccessibleValue sizeValue = node.attributes.value(AccessibilityAttribute::size);
    const AccessibleValue childrenValue = node.attributes.value(AccessibilityAttribute::children);
    const auto* position = std::get_if<QPointF>(&positionValue);
    const auto* size = std::get_if<QSizeF>(&sizeValue);
    // An element without a position or size cannot be hit itself, but its children are still
    // searched.
    const bool inside = position && size && QRectF(*position, *size).contains(point);
    // Bounds the recursion when children lists form a cycle.
    if (depth < 64) {
        if (const auto* children = std::get_if<QList<AccessibleElement>>(&childrenValue)) {
            // Children are tried even when the point is outside the parent, so one that sticks out
            // is found; where siblings overlap, the first in the list wins. With a parent of 100
            // by 100 at the origin and a child of 20 by 20 at (10, 10), the point (15, 15) gives
            // the child and (50, 50) the parent.
            for (const AccessibleElement& child : *children) {
                AccessibleRead hit = deepestAt(child, point, depth + 1);
                if (hit.error == AccessibilityError::success)
                    return hit;
            }
        }
    }
    if (inside)
        return {element, AccessibilityError::success};
    return {std::monostate(), AccessibilityError::noValue};
}

AccessibleRead SimulatedAccessibilityService::elementAtPosition(const AccessibleElement& application, QPointF point, Timeout timeout)
{
    // Only the application's own delay is spent, once for the whole search, whatever delays its
    // descendants have.
    if (!wait(application, timeout))
        return {std::monostate(), AccessibilityError::cannotComplete};
    QMutexLocker locker(&m_mutex);
    if (!m_nodes.contains(application))
        return {std::monostate(), AccessibilityError::failure};
    return deepestAt(application, point, 0);
}

QStringList SimulatedAccessibilityService::attributeNames(const AccessibleElement& element, Timeout timeout)
{
    if (!wait(element, timeout))
        return {};
    QMutexLocker locker(&m_mutex);
    QStringList names = m_nodes.value(element).attributes.keys();
    // QHash gives its keys in no fixed order; sorting makes the result repeatable.
    names.sort();
    return names;
}

void SimulatedAccessibilityService::enableEnhancedAccessibility(const AccessibleElement& application, Timeout)
{
    QMutexLocker locker(&m_mutex);
    m_enhanced.append(m_nodes.value(application).processIdentifier);
}

std::optional<QStringList> SimulatedAccessibilityService::actionNames(const AccessibleElement& element, Timeout timeout)
{
    {
        QMutexLocker locker(&m_mutex);
        // Shares the log with attribute reads, so `readCount` includes these calls.
        m_reads.append(element.objectPath + QStringLiteral(" actions"));
        if (!m_nodes.contains(element))
            return std::nullopt;
    }
    if (!wait(element, timeout))
        return std::nullopt;
    QMutexLocker locker(&m_mutex);
    // None here means no actions were ever set, which differs from an empty list.
    return m_nodes[element].actions;
}

bool SimulatedAccessibilityService::performAction(const AccessibleElement& element, const QString& action, Timeout timeout)
{
    {
        QMutexLocker locker(&m_mutex);
        if (!m_nodes.contains(element))
            return false;
    }
    if (!wait(element, timeout))
        return false;
    QMutexLocker locker(&m_mutex);
    const Node& node = m_nodes[element];
    if (!node.actions || !node.actions->contains(action))
        return false;
    // A refused action is logged although the call returns false; one missing from the element's
    // list is not logged.
    m_performed.append(element.objectPath + QLatin1Char(' ') + action);
    return !node.refusedActions.contains(action);
}

void SimulatedAccessibilityService::setActions(const AccessibleElement& element, const QStringList& actions, const QStringList& refused)
{
    QMutexLocker locker(&m_mutex);
    // As in the other setters that use operator[], an unknown element gets a new node here and
    // counts as known from then on.
    m_nodes[element].actions = actions;
    m_nodes[element].refusedActions = refused;
}

QStringList SimulatedAccessibilityService::performedActions() const
{
    QMutexLocker locker(&m_mutex);
    return m_performed;
}

AccessibleElement SimulatedAccessibilityService::addApplication(qint64 processIdentifier)
{
    QMutexLocker locker(&m_mutex);
    // The element is derived from the process: 42 gives ":sim.42" and "/app". Adding the same
    // process again therefore replaces its node, with the children and settings it had.
    const AccessibleElement element {QStringLiteral(":sim.%1").arg(processIdentifier), QStringLiteral("/app")};
    Node node;
    node.processIdentifier = processIdentifier;
    node.attributes.insert(AccessibilityAttribute::role, QStringLiteral("AXApplication"));
    m_nodes.insert(element, node);
    m_applications.insert(processIdentifier, element);
    return element;
}

AccessibleElement SimulatedAccessibilityService::addElement(const AccessibleElement& parent, const QHash<QString, AccessibleValue>& attributes)
{
    QMutexLocker locker(&m_mutex);
    // This reference must not be used after another insertion into `m_nodes`, which may move the
    // nodes; the new element is therefore inserted last.
    Node& parentNode = m_nodes[parent];
    // Children share the parent's bus name, and the running number keeps paths distinct across all
    // applications.
    const AccessibleElement element {parent.busName, QStringLiteral("/e%1").arg(m_nextIdentifier++)};
    Node node;
    node.processIdentifier = parentNode.processIdentifier;
    node.attributes = attributes;
    // A parent given by the caller is kept, so the reported parent can differ from the one whose
    // children list holds the element.
    if (!node.attributes.contains(AccessibilityAttribute::parent))
        node.attributes.insert(AccessibilityAttribute::parent, parent);
    QList<AccessibleElement> children;
    // When the parent has no children yet, operator[] adds an empty value, get_if gives null and
    // the list starts empty.
    if (const auto* existing = std::get_if<QList<AccessibleElement>>(&parentNode.attributes[AccessibilityAttribute::children]))
        children = *existing;
    children.append(element);
    parentNode.attributes.insert(AccessibilityAttribute::children, children);
    m_nodes.insert(element, node);
    return element;
}

void SimulatedAccessibilityService::set(const AccessibleElement& element, const QString& attribute, AccessibleValue value)
{
    QMutexLocker locker(&m_mutex);
    if (attribute == AccessibilityAttribute::value) {
        // Counts every call for a followed element, also when the value is unchanged or removed.
        if (const auto found = m_textFollows.find(element); found != m_textFollows.end())
            ++found->second;
    }
    // An empty value removes the attribute, so a later read reports `noValue` instead of success
    // with nothing in it.
    if (std::holds_alternative<std::monostate>(value))
        m_nodes[element].attributes.remove(attribute);
    else
        m_nodes[element].attributes.insert(attribute, std::move(value));
}

void SimulatedAccessibilityService::setSettable(const AccessibleElement& element, const QString& attribute, bool settable)
{
    QMutexLocker locker(&m_mutex);
    if (settable)
        m_nodes[element].settable.insert(attribute);
    else
        m_nodes[element].settable.remove(attribute);
}

void SimulatedAccessibilityService::setSystemFocus(std::optional<AccessibleElement> element, int error)
{
    QMutexLocker locker(&m_mutex);
    m_systemFocus = std::move(element);
    m_systemFocusError = error;
    // Moves are counted even when the focus stays on the same element or announcements are off;
    // switching them on later shows the full count.
    ++m_focusMoves;
}

void SimulatedAccessibilityService::setAnnounces(bool announces)
{
    QMutexLocker locker(&m_mutex);
    m_announces = announces;
}

std::optional<AccessibilityService::FocusAnnouncements> SimulatedAccessibilityService::focusAnnouncements()
{
    QMutexLocker locker(&m_mutex);
    if (!m_announces)
        return std::nullopt;
    return FocusAnnouncements {m_focusMoves, m_systemFocus};
}

// Keeps a pair for each element: the number of followers, then the text changes since the first of
// them. Two follows and one unfollow leave one follower and the count intact; the last unfollow
// erases the pair, so the next follow starts from 0. An unfollow without a follow does nothing.
void SimulatedAccessibilityService::followTextChanges(const AccessibleElement& element, bool follow)
{
    QMutexLocker locker(&m_mutex);
    auto found = m_textFollows.find(element);
    if (follow) {
        if (found == m_textFollows.end())
            found = m_textFollows.insert(element, {0, 0});
        ++found->first;
    } else if (found != m_textFollows.end() && --found->first <= 0) {
        m_textFollows.erase(found);
    }
}

std::optional<quint64> SimulatedAccessibilityService::announcedTextChanges(const AccessibleElement& element)
{
    QMutexLocker locker(&m_mutex);
    const auto found = m_textFollows.constFind(element);
    if (!m_announces || found == m_textFollows.constEnd())
        return std::nullopt;
    return found->second;
}

int SimulatedAccessibilityService::textFollowers(const AccessibleElement& element) const
{
    QMutexLocker locker(&m_mutex);
    return m_textFollows.value(element).first;
}

void SimulatedAccessibilityService::setOwner(const AccessibleElement& element, std::optional<qint64> processIdentifier)
{
    QMutexLocker locker(&m_mutex);
    Node& node = m_nodes[element];
    node.reportedOwner = processIdentifier;
    // The marker is an ordinary attribute, so `attributeNames` lists it too. It stays when an
    // owner is set later, but that owner then takes precedence.
    if (!processIdentifier)
        node.attributes.insert(QStringLiteral("simulated:ownerUnreadable"), true);
}

void SimulatedAccessibilityService::setTrusted(bool trusted)
{
    QMutexLocker locker(&m_mutex);
    m_trusted = trusted;
}

void SimulatedAccessibilityService::setSecureEventInput(bool enabled)
{
    QMutexLocker locker(&m_mutex);
    m_secureEventInput = enabled;
}

void SimulatedAccessibilityService::setDelay(const AccessibleElement& element, std::chrono::milliseconds delay)
{
    QMutexLocker locker(&m_mutex);
    m_nodes[element].delay = delay;
}

// Looks at the attribute directly: no delay, no log entry and no callback, unlike `read`.
AccessibleValue SimulatedAccessibilityService::stored(const AccessibleElement& element, const QString& attribute) const
{
    QMutexLocker locker(&m_mutex);
    return m_nodes.value(element).attributes.value(attribute);
}

void SimulatedAccessibilityService::useClock(SimulatedClock* clock, std::chrono::milliseconds readCost)
{
    QMutexLocker locker(&m_mutex);
    // The clock is not owned. `wait` uses a copy of the pointer outside the mutex, so the clock
    // must outlive calls already running, even after it is replaced; null goes back to real
    // sleeping.
    m_clock = clock;
    m_readCost = readCost;
}

// Applies to every element whose node carries this process, including those added later; an owner
// set with `setOwner` makes no difference.
void SimulatedAccessibilityService::setHung(qint64 processIdentifier, bool hung)
{
    QMutexLocker locker(&m_mutex);
    if (hung)
        m_hung.insert(processIdentifier);
    else
        m_hung.remove(processIdentifier);
}

QStringList SimulatedAccessibilityService::reads() const
{
    QMutexLocker locker(&m_mutex);
    return m_reads;
}

void SimulatedAccessibilityService::clearReads()
{
    QMutexLocker locker(&m_mutex);
    m_reads.clear();
}

int SimulatedAccessibilityService::trustRequests() const
{
    QMutexLocker locker(&m_mutex);
    return m_trustRequests;
}

QList<qint64> SimulatedAccessibilityService::enhancedProcesses() const
{
    QMutexLocker locker(&m_mutex);
    return m_enhanced;
}

int SimulatedAccessibilityService::readCount() const
{
    QMutexLocker locker(&m_mutex);
    return m_reads.size();
}

void SimulatedAccessibilityService::setOnRead(std::function<void(const QString& attribute)> onRead)
{
    QMutexLocker locker(&m_mutex);
    // A read already under way keeps its own copy, so the previous callback may still run after
    // this returns.
    m_onRead = std::move(onRead);
}
