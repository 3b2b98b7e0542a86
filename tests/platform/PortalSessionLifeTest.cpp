#include "platform/wayland/PortalSessionLife.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using Life = PortalSessionLife;
using Phase = PortalSessionLife::Phase;
using Refusal = PortalSessionLife::Refusal;

// Brings a life to a phase the way its owner would.
Life at(Phase phase, Refusal refusal = Refusal::none)
{
    Life life;
    switch (phase) {
    case Phase::none: break;
    case Phase::registering: life.start(); break;
    case Phase::creating:
        life.start();
        life.registered();
        break;
    case Phase::active:
        life.start();
        life.registered();
        life.created();
        break;
    case Phase::endedByDesktop:
        life = at(Phase::active);
        life.closedByDesktop();
        break;
    case Phase::refused:
        life = at(Phase::creating);
        if (refusal == Refusal::appIdUnknown)
            life.registerRefused();
        else
            life.answered(refusal);
        break;
    case Phase::lostWithPortal:
        life = at(Phase::active);
        life.portalLost();
        break;
    case Phase::recovering:
        life = at(Phase::lostWithPortal);
        life.start();
        break;
    }
    return life;
}

// Every transition of the table, and the events a phase ignores: the phase, the refusal
// told, and whether a new round began (an answer of the one before is then dropped).
TEST(PortalSessionLife, WalksEveryTransition)
{
    struct Case {
        const char* name;
        Life from;
        std::function<void(Life&)> event;
        Phase phase;
        Refusal refusal;
        bool newRound;
    };
    const auto start = [](Life& life) { life.start(); };
    const auto registered = [](Life& life) { life.registered(); };
    const auto registerRefused = [](Life& life) { life.registerRefused(); };
    const auto created = [](Life& life) { life.created(); };
    const auto answered = [](Refusal why) { return [why](Life& life) { life.answered(why); }; };
    const auto closedByDesktop = [](Life& life) { life.closedByDesktop(); };
    const auto portalLost = [](Life& life) { life.portalLost(); };
    const auto frontEndChanged = [](Life& life) { life.frontEndChanged(); };
    const auto close = [](Life& life) { life.close(); };
    const QList<Case> cases {
        {"none, start", at(Phase::none), start, Phase::registering, Refusal::none, true},
        {"none, lost: nobody asked", at(Phase::none), portalLost, Phase::none, Refusal::none, false},
        {"none, closed: not ours", at(Phase::none), closedByDesktop, Phase::none, Refusal::none, false},
        {"registering, registered", at(Phase::registering), registered, Phase::creating, Refusal::none, false},
        {"registering, register refused", at(Phase::registering), registerRefused, Phase::refused, Refusal::appIdUnknown, false},
        {"registering, lost", at(Phase::registering), portalLost, Phase::lostWithPortal, Refusal::none, true},
        {"registering, start again", at(Phase::registering), start, Phase::registering, Refusal::none, false},
        {"creating, created", at(Phase::creating), created, Phase::active, Refusal::none, false},
        {"creating, refused by the user", at(Phase::creating), answered(Refusal::byUser), Phase::refused, Refusal::byUser, false},
        {"creating, cancelled", at(Phase::creating), answered(Refusal::cancelled), Phase::refused, Refusal::cancelled, false},
        {"creating, no such portal", at(Phase::creating), answered(Refusal::missing), Phase::refused, Refusal::missing, false},
        {"creating, failed", at(Phase::creating), answered(Refusal::failed), Phase::refused, Refusal::failed, false},
        {"creating, unanswered", at(Phase::creating), answered(Refusal::timedOut), Phase::refused, Refusal::timedOut, false},
        {"creating, lost: its answer is dropped", at(Phase::creating), portalLost, Phase::lostWithPortal, Refusal::none, true},
        {"active, closed by the desktop", at(Phase::active), closedByDesktop, Phase::endedByDesktop, Refusal::none, false},
        {"active, lost", at(Phase::active), portalLost, Phase::lostWithPortal, Refusal::none, true},
        {"active, start: kept", at(Phase::active), start, Phase::active, Refusal::none, false},
        {"active, a late answer", at(Phase::active), answered(Refusal::failed), Phase::active, Refusal::none, false},
        {"ended, start: the next paste asks", at(Phase::endedByDesktop), start, Phase::registering, Refusal::none, true},
        {"ended, lost: the user's stop stands", at(Phase::endedByDesktop), portalLost, Phase::endedByDesktop, Refusal::none, false},
        {"refused by the user, start: asked again", at(Phase::refused, Refusal::byUser), start, Phase::registering, Refusal::byUser, true},
        {"refused by the user, lost: the answer stands", at(Phase::refused, Refusal::byUser), portalLost, Phase::refused, Refusal::byUser, false},
        {"cancelled, lost: the answer stands", at(Phase::refused, Refusal::cancelled), portalLost, Phase::refused, Refusal::cancelled, false},
        {"failed, lost", at(Phase::refused, Refusal::failed), portalLost, Phase::lostWithPortal, Refusal::failed, true},
        {"app id refused, start: nothing to ask", at(Phase::refused, Refusal::appIdUnknown), start, Phase::refused, Refusal::appIdUnknown, false},
        {"app id refused, a new front end", at(Phase::refused, Refusal::appIdUnknown), frontEndChanged, Phase::lostWithPortal, Refusal::appIdUnknown, false},
        {"app id refused, lost", at(Phase::refused, Refusal::appIdUnknown), portalLost, Phase::lostWithPortal, Refusal::appIdUnknown, true},
        {"lost, start", at(Phase::lostWithPortal), start, Phase::recovering, Refusal::none, true},
        {"lost, lost again", at(Phase::lostWithPortal), portalLost, Phase::lostWithPortal, Refusal::none, true},
        {"recovering, created", at(Phase::recovering), created, Phase::active, Refusal::none, false},
        {"recovering, register refused", at(Phase::recovering), registerRefused, Phase::refused, Refusal::appIdUnknown, false},
        {"recovering, refused by the user", at(Phase::recovering), answered(Refusal::byUser), Phase::refused, Refusal::byUser, false},
        {"recovering, no app id", at(Phase::recovering), answered(Refusal::appIdUnknown), Phase::refused, Refusal::appIdUnknown, false},
        {"recovering, cancelled: the portal not back", at(Phase::recovering), answered(Refusal::cancelled), Phase::lostWithPortal, Refusal::none, false},
        {"recovering, missing: not back", at(Phase::recovering), answered(Refusal::missing), Phase::lostWithPortal, Refusal::none, false},
        {"recovering, failed: not back", at(Phase::recovering), answered(Refusal::failed), Phase::lostWithPortal, Refusal::none, false},
        {"recovering, unanswered: not back", at(Phase::recovering), answered(Refusal::timedOut), Phase::lostWithPortal, Refusal::none, false},
        {"recovering, closed: not ours yet", at(Phase::recovering), closedByDesktop, Phase::recovering, Refusal::none, false},
        {"active, close", at(Phase::active), close, Phase::none, Refusal::none, true},
        {"refused, close", at(Phase::refused, Refusal::byUser), close, Phase::none, Refusal::none, true},
        {"creating, close: its answer is dropped", at(Phase::creating), close, Phase::none, Refusal::none, true},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        Life life = test.from;
        const quint64 round = life.round();
        test.event(life);
        EXPECT_EQ(Life::phaseName(life.phase()), Life::phaseName(test.phase));
        EXPECT_EQ(Life::refusalName(life.refusal()), Life::refusalName(test.refusal));
        EXPECT_EQ(life.round() != round, test.newRound);
    }
}

// What the rest of the program reads off a life: a portal's absence is not the desktop's
// answer, and a refusal is still told while the session is asked for again.
TEST(PortalSessionLife, TellsALossFromAnAnswerAndKeepsTheLastAnswerWhileAskingAgain)
{
    EXPECT_TRUE(at(Phase::lostWithPortal).isLostWithPortal());
    EXPECT_TRUE(at(Phase::recovering).isLostWithPortal());
    EXPECT_FALSE(at(Phase::refused, Refusal::failed).isLostWithPortal());
    EXPECT_FALSE(at(Phase::endedByDesktop).isLostWithPortal());

    Life asking = at(Phase::refused, Refusal::byUser);
    asking.start();
    asking.registered();
    EXPECT_TRUE(asking.isMaking());
    EXPECT_EQ(asking.refusal(), Refusal::byUser);
    asking.created();
    EXPECT_EQ(asking.refusal(), Refusal::none);

    // An answer for a round that was lost meanwhile is no longer the current round's.
    Life lost = at(Phase::creating);
    const quint64 asked = lost.round();
    lost.portalLost();
    lost.start();
    EXPECT_FALSE(lost.isCurrent(asked));
    EXPECT_TRUE(lost.isCurrent(lost.round()));
}

} // namespace
