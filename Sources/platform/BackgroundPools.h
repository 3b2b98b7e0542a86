#pragma once

#include <QStringList>

#include <atomic>
#include <chrono>
#include <memory>

class QThreadPool;

// The program's worker pools, waited for at quit before the services their jobs read go.
// Any thread.
namespace BackgroundPools {

// A pool of the program's that is never destroyed; the global pool is always included.
void enlist(QThreadPool& pool);
// Long work (a frame burst) that reads this flag ends early when the program quits. Held
// weakly: a flag nobody else holds is forgotten.
void cancelAtQuit(const std::shared_ptr<std::atomic<bool>>& flag);

struct Drained {
    bool idle = true;
    // The pools still running or holding work at the deadline.
    QStringList busy;
};
// Sets the quit flags, then waits until no pool runs or holds a job, at most `deadline`.
Drained drainForQuit(std::chrono::milliseconds deadline);

} // namespace BackgroundPools
