/*
 * Answers permission checks from stored state and lets requests change it. Accessibility has three
 * states, of which unknown comes only from `setAccessibilityUnanswered`; screen capture is a plain
 * yes or no. A request combines the present state with the scripted grant, so it can raise a
 * permission but never take one away. The mutex guards each call by itself, so two calls in a row
 * are not one step.
 */
#include "platform/simulated/SimulatedPermissionProbe.h"

SimulatedPermissionProbe::SimulatedPermissionProbe(bool accessibility, bool screenCapture)
    : m_accessibility(accessibility)
    , m_screenCapture(screenCapture)
{
}

std::optional<bool> SimulatedPermissionProbe::accessibilityState()
{
    QMutexLocker locker(&m_mutex);
    return m_accessibility;
}

bool SimulatedPermissionProbe::requestAccessibility()
{
    QMutexLocker locker(&m_mutex);
    ++m_accessibilityRequests;
    // A request settles an unknown state: with no grant scripted it becomes false, with one it
    // becomes true. A state that is already true stays so either way.
    m_accessibility = m_accessibility.value_or(false) || m_grantAccessibility;
    return *m_accessibility;
}

bool SimulatedPermissionProbe::screenCaptureAuthorized()
{
    QMutexLocker locker(&m_mutex);
    return m_screenCapture;
}

bool SimulatedPermissionProbe::requestScreenCapture()
{
    QMutexLocker locker(&m_mutex);
    ++m_screenCaptureRequests;
    m_screenCapture = m_screenCapture || m_grantScreenCapture;
    return m_screenCapture;
}

void SimulatedPermissionProbe::setAccessibilityTrusted(bool trusted)
{
    QMutexLocker locker(&m_mutex);
    m_accessibility = trusted;
}

void SimulatedPermissionProbe::setAccessibilityUnanswered()
{
    QMutexLocker locker(&m_mutex);
    m_accessibility.reset();
}

void SimulatedPermissionProbe::setScreenCaptureAuthorized(bool authorized)
{
    QMutexLocker locker(&m_mutex);
    m_screenCapture = authorized;
}

QString SimulatedPermissionProbe::accessibilityRefusal()
{
    QMutexLocker locker(&m_mutex);
    // Plain text beside the state: setting it changes neither the check nor what a request
    // answers.
    return m_accessibilityRefusal;
}

void SimulatedPermissionProbe::setAccessibilityRefusal(const QString& refusal)
{
    QMutexLocker locker(&m_mutex);
    m_accessibilityRefusal = refusal;
}

void SimulatedPermissionProbe::setRequestGrants(bool accessibility, bool screenCapture)
{
    // Changes no state by itself. The grants last until set again, so they apply to each later
    // request, not just the next one.
    QMutexLocker locker(&m_mutex);
    m_grantAccessibility = accessibility;
    m_grantScreenCapture = screenCapture;
}

int SimulatedPermissionProbe::accessibilityRequests() const
{
    QMutexLocker locker(&m_mutex);
    return m_accessibilityRequests;
}

int SimulatedPermissionProbe::screenCaptureRequests() const
{
    QMutexLocker locker(&m_mutex);
    return m_screenCaptureRequests;
}
