#pragma once

#include "support/WaitUntil.h"

#include <memory>

// Drops the test's hold on a live session and waits until its work has ended (nothing
// else holds it), so no coroutine outlives the clock and log the test gave it.
template <typename Session>
bool releaseSession(std::shared_ptr<Session>& session)
{
    const std::weak_ptr<Session> weak = session;
    session.reset();
    return waitUntil([&] { return weak.expired(); });
}
