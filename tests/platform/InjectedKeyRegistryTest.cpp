/*
 * Plays short lists of steps against a registry whose announcements live one second, checking the
 * answer of each claim and peek. A claim uses up one matching announcement, while a peek leaves it
 * in place. Every case gets its own clock and registry, so nothing carries over, and time moves
 * only through advance steps, which lets the end of the lifetime be tested exactly.
 */
#include "platform/input/InjectedKeyRegistry.h"
#include "platform/simulated/SimulatedClock.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace std::chrono_literals;

constexpr std::uint32_t rightControl = 105, keyV = 55;
constexpr bool press = true, release = false;

// One shape serves all four operations, and the loop in the test reads only the fields its
// operation needs: announce ignores expected and by, and advance uses by alone.
struct Step {
    enum Op { announce, claim, peek, advance } op;
    std::uint32_t key = 0;
    bool press = true;
    bool expected = false; // claim and peek
    std::chrono::milliseconds by {0}; // advance
};

Step announced(std::uint32_t key, bool down) { return {Step::announce, key, down}; }
Step claimed(std::uint32_t key, bool down, bool expected) { return {Step::claim, key, down, expected}; }
Step peeked(std::uint32_t key, bool down, bool expected) { return {Step::peek, key, down, expected}; }
// The key, direction and expectation are only fillers to reach the last field.
Step after(std::chrono::milliseconds by) { return {Step::advance, 0, true, false, by}; }

} // namespace

TEST(InjectedKeyRegistry, EachAnnouncementAccountsForOneMatchingEventWithinItsLifetime)
{
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    // The lifetime's end is exclusive: an announcement can be claimed at 999ms but is gone at
    // 1000ms. In the last row the clock reads 1200ms at the claims, so the first announcement has
    // expired while the second is 600ms old; one claim succeeds and the next finds nothing.
    const Case cases[] = {
        {"claimed once", {announced(rightControl, press), claimed(rightControl, press, true), claimed(rightControl, press, false)}},
        {"direction and key must match",
         {announced(rightControl, press), claimed(rightControl, release, false), claimed(keyV, press, false),
          claimed(rightControl, press, true)}},
        {"a key sent twice is claimed twice",
         {announced(rightControl, release), announced(keyV, press), announced(rightControl, release),
          claimed(rightControl, release, true), claimed(rightControl, release, true), claimed(rightControl, release, false),
          claimed(keyV, press, true)}},
        {"looking claims nothing",
         {announced(keyV, release), peeked(keyV, release, true), peeked(keyV, press, false), claimed(keyV, release, true),
          peeked(keyV, release, false)}},
        {"alive until its lifetime ends", {announced(keyV, press), after(999ms), claimed(keyV, press, true)}},
        {"gone once it has", {announced(keyV, press), after(1000ms), peeked(keyV, press, false), claimed(keyV, press, false)}},
        {"an expired one leaves later ones",
         {announced(rightControl, press), after(600ms), announced(rightControl, press), after(600ms),
          claimed(rightControl, press, true), claimed(rightControl, press, false)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimulatedClock clock;
        // The registry is handed the clock that the advance steps move, so the clock is declared
        // first and outlives it.
        InjectedKeyRegistry registry(clock, 1s);
        for (size_t index = 0; index < c.steps.size(); ++index) {
            // Adds the zero-based step to the case name in a failure message, since one case can
            // hold several claims on the same key.
            SCOPED_TRACE(index);
            const Step& step = c.steps[index];
            switch (step.op) {
            case Step::announce:
                registry.announce(step.key, step.press);
                break;
            case Step::claim:
                EXPECT_EQ(registry.claim(step.key, step.press), step.expected);
                break;
            case Step::peek:
                EXPECT_EQ(registry.isAnnounced(step.key, step.press), step.expected);
                break;
            case Step::advance:
                clock.advance(step.by);
                break;
            }
        }
    }
}
