#pragma once

#include <QString>
#include <QtGlobal>

struct PortalResponse;

// The life of one portal session (the shortcut session or the paste session), in one
// place, so that "the portal went away", "the desktop said no" and "the user ended it" are
// never confused. Not thread-safe: its owner guards it.
//
//   phase            event                     next             a new round?
//   none             start                     registering      yes
//   registering      registered                creating
//   registering      registerRefused           refused(appId)
//   creating         created                   active
//   creating         answered(no)              refused(why)
//   active           closedByDesktop           endedByDesktop
//   endedByDesktop   start                     registering      yes
//   refused(why)     start (not appId)         registering      yes
//   refused(appId)   start                     refused(appId)   (nothing to ask until a new front end)
//   any but none, user's refusal, ended
//                    portalLost                lostWithPortal   (a round under way is dropped)
//   lostWithPortal   start                     recovering       yes
//   recovering       registerRefused           refused(appId)
//   recovering       created                   active
//   recovering       answered(a real no)       refused(why)
//   recovering       answered(portal away)     lostWithPortal
//   any              close                     none
//
// A real no while recovering is the user's (refused, a missing app id); a cancel, a missing
// interface, a failed or unanswered call there is a portal not back yet. Each round that is
// started gets a number: an answer that comes for an earlier round is dropped by its owner.
// The last refusal is kept while the session is asked for again, so what is told about it
// does not change while the question is open.
class PortalSessionLife {
public:
    enum class Phase { none, registering, creating, active, endedByDesktop, refused, lostWithPortal, recovering };
    enum class Refusal {
        none,
        // The user said no in the desktop's dialog.
        byUser,
        // The user closed the dialog.
        cancelled,
        // The desktop does not know the program's desktop entry (Register refused, or a call
        // refused for want of an app id).
        appIdUnknown,
        // The desktop has no such portal.
        missing,
        // The call failed, or nothing answered in time.
        failed,
        timedOut,
    };

    Phase phase() const { return m_phase; }
    // Why the session is refused, or was last refused while it is asked for again.
    Refusal refusal() const { return m_refusal; }
    quint64 round() const { return m_round; }
    bool isCurrent(quint64 round) const { return round == m_round; }
    // A round is being made (registering, creating or recovering).
    bool isMaking() const;
    // Lost with the portal and not back: the portal's absence, not the desktop's answer.
    bool isLostWithPortal() const { return m_phase == Phase::lostWithPortal || m_phase == Phase::recovering; }

    // True when a new round begins (the caller then makes the session).
    bool start();
    void registered();
    void registerRefused();
    void created();
    void answered(Refusal why);
    void closedByDesktop();
    void portalLost();
    // A new front end: an app id refused by the old one may be taken now.
    void frontEndChanged();
    void close();

    // The refusal a portal answer stands for; none for a success.
    static Refusal refusalOf(const PortalResponse& response);
    static QString phaseName(Phase phase);
    static QString refusalName(Refusal refusal);

private:
    bool beginRound(Phase phase);

    Phase m_phase = Phase::none;
    Refusal m_refusal = Refusal::none;
    quint64 m_round = 0;
};
