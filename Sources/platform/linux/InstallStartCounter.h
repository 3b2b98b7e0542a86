#pragma once

#include <QString>

#include <optional>

// Counts the starts of a build newly made current that have not yet run long enough to
// count as good, in "<root>/current.starts" beside "current". It guards the starts no
// relaunch watches (the next login after an update installed at quit): after
// `failedStartsAllowed` such starts, the next one points "current" back at the build
// before, names the failed build in the start-failed record and runs the previous build
// in its place. Whoever points "current" at a new build arms the counter; a good run
// clears it. A counter that names another build than "current" is stale and goes.
namespace InstallStartCounter {

inline constexpr int failedStartsAllowed = 2;

// "<root>/current.starts"
QString path(const QString& root);
// "current" now names `build` and named `previous` before; nothing to count without a way back.
bool arm(const QString& root, const QString& build, const QString& previous, QString* error = nullptr);
void disarm(const QString& root);
// At a start of `executable`: counts the start when the counter names its build. After
// `failedStartsAllowed` counted starts, rolls back instead and answers the program to run
// in its place ("<root>/current/bin/orvane", now the previous build); none: run on.
std::optional<QString> countStart(const QString& executable);
// This start ended by handing over to a copy that already runs: it did not fail.
void uncount(const QString& executable);
// This run of `executable` is good: its count goes.
void clear(const QString& executable);
// The starts counted for the build in the tree at `root`; none when unarmed.
std::optional<int> counted(const QString& root);

} // namespace InstallStartCounter
