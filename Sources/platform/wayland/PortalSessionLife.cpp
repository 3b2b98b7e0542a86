/*
 * Keeps the phase, last refusal and round number of one portal session; it makes no portal calls
 * itself. The owner calls start(), makes the session when that returns true, and reports back what
 * happened. Events that do not fit the current phase are ignored. The owner remembers the round
 * number and checks answers with isCurrent(), because the methods here do not know which round an
 * event belongs to.
 */
#include "platform/wayland/PortalSessionLife.h"

#include "platform/wayland/PortalRequest.h"

PortalSessionLife::Refusal PortalSessionLife::refusalOf(const PortalResponse& response)
{
    switch (response.status) {
    case PortalResponse::Status::success: return Refusal::none;
    case PortalResponse::Status::refused: return Refusal::byUser;
    case PortalResponse::Status::cancelled: return Refusal::cancelled;
    case PortalResponse::Status::timedOut: return Refusal::timedOut;
    case PortalResponse::Status::appIdRequired: return Refusal::appIdUnknown;
    case PortalResponse::Status::failed:
        // No portal front end, or one without the interface: nothing to ask.
        return PortalRequest::namesMissingInterface(response.error) ? Refusal::missing : Refusal::failed;
    }
    return Refusal::failed;
}

bool PortalSessionLife::isMaking() const
{
    return m_phase == Phase::registering || m_phase == Phase::creating || m_phase == Phase::recovering;
}

// Returns true so that start() can pass it straight on. The refusal is left as it was. The first
// start gives round 1; if the portal is then lost the number becomes 2, and an answer for round 1
// is no longer current.
bool PortalSessionLife::beginRound(Phase phase)
{
    m_phase = phase;
    ++m_round;
    return true;
}

bool PortalSessionLife::start()
{
    switch (m_phase) {
    case Phase::none:
    case Phase::endedByDesktop:
        return beginRound(Phase::registering);
    case Phase::refused:
        // Nothing to ask a front end that does not know the program: a new one may.
        if (m_refusal == Refusal::appIdUnknown)
            return false;
        return beginRound(Phase::registering);
    case Phase::lostWithPortal:
        return beginRound(Phase::recovering);
    case Phase::registering:
    case Phase::creating:
    case Phase::active:
    case Phase::recovering:
        // A session that exists or is being made is not asked for twice.
        return false;
    }
    return false;
}

void PortalSessionLife::registered()
{
    // A recovering session stays in recovering, so that answered() can still tell a portal that is
    // not back from a real no.
    if (m_phase == Phase::registering)
        m_phase = Phase::creating;
}

void PortalSessionLife::registerRefused()
{
    if (!isMaking())
        return;
    m_phase = Phase::refused;
    m_refusal = Refusal::appIdUnknown;
}

void PortalSessionLife::created()
{
    if (!isMaking())
        return;
    m_phase = Phase::active;
    m_refusal = Refusal::none;
}

void PortalSessionLife::answered(Refusal why)
{
    if (!isMaking())
        return;
    // The same answer ends differently by phase: timedOut while creating gives refused, but while
    // recovering it gives lostWithPortal with the old refusal kept, and start() may try again.
    const bool realNo = why == Refusal::byUser || why == Refusal::appIdUnknown;
    if (m_phase == Phase::recovering && !realNo) {
        m_phase = Phase::lostWithPortal;
        return;
    }
    m_phase = Phase::refused;
    m_refusal = why;
}

void PortalSessionLife::closedByDesktop()
{
    // While registering or recovering there is no session yet that the desktop could close, so the
    // phase stays.
    if (m_phase == Phase::active || m_phase == Phase::creating)
        m_phase = Phase::endedByDesktop;
}

void PortalSessionLife::portalLost()
{
    switch (m_phase) {
    case Phase::none:
    case Phase::endedByDesktop:
        return;
    case Phase::refused:
        // The user's answer stands; anything else may go otherwise with the next portal.
        if (m_refusal == Refusal::byUser || m_refusal == Refusal::cancelled)
            return;
        // Missing, failed, timed out and unknown app id all fall through to lostWithPortal, from
        // where start() recovers.
        break;
    case Phase::registering:
    case Phase::creating:
    case Phase::active:
    case Phase::lostWithPortal:
    case Phase::recovering:
        break;
    }
    m_phase = Phase::lostWithPortal;
    // What the lost round brings is dropped.
    ++m_round;
}

void PortalSessionLife::frontEndChanged()
{
    // Moving to lostWithPortal lifts the block in start(), which turns down a session refused for
    // its app id. The refusal itself stays readable until a new answer replaces it.
    if (m_phase == Phase::refused && m_refusal == Refusal::appIdUnknown)
        m_phase = Phase::lostWithPortal;
}

void PortalSessionLife::close()
{
    m_phase = Phase::none;
    m_refusal = Refusal::none;
    // Counting up here makes an answer still on its way stale, so it cannot revive a closed
    // session.
    ++m_round;
}

QString PortalSessionLife::phaseName(Phase phase)
{
    switch (phase) {
    case Phase::none: return QStringLiteral("none");
    case Phase::registering: return QStringLiteral("registering");
    case Phase::creating: return QStringLiteral("creating");
    case Phase::active: return QStringLiteral("active");
    case Phase::endedByDesktop: return QStringLiteral("endedByDesktop");
    case Phase::refused: return QStringLiteral("refused");
    case Phase::lostWithPortal: return QStringLiteral("lostWithPortal");
    case Phase::recovering: return QStringLiteral("recovering");
    }
    return QStringLiteral("none");
}

QString PortalSessionLife::refusalName(Refusal refusal)
{
    switch (refusal) {
    case Refusal::none: return QStringLiteral("none");
    case Refusal::byUser: return QStringLiteral("byUser");
    case Refusal::cancelled: return QStringLiteral("cancelled");
    case Refusal::appIdUnknown: return QStringLiteral("appIdUnknown");
    case Refusal::missing: return QStringLiteral("missing");
    case Refusal::failed: return QStringLiteral("failed");
    case Refusal::timedOut: return QStringLiteral("timedOut");
    }
    return QStringLiteral("none");
}
