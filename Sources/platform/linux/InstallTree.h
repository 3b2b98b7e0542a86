#pragma once

#include <QString>

#include <optional>

// The per-user install tree: "builds/<build>/" (bin/orvane, share/orvane/...) and
// "current", a relative link to one of them.
namespace InstallTree {

// What "current" names ("builds/<build>"); empty when it is no link.
QString currentTarget(const QString& root);
// Replaces "current" atomically by a link to `target` (relative to the root) and puts the
// folder on disk; false with `error` when it cannot.
bool pointCurrentAt(const QString& root, const QString& target, QString* error = nullptr);
// "<root>/current/bin/orvane"
QString currentProgram(const QString& root);
// "<root>/start-failed": the builds whose first start failed, one a line, read and removed
// by the next start of the engine.
QString startFailedRecord(const QString& root);

// Where an executable lies in an install tree: "<root>/builds/<build>/bin/<name>", the
// build decimal; none anywhere else.
struct Place {
    QString root;
    QString build;
};
std::optional<Place> placeOf(const QString& executable);
// The running program's own executable, its links resolved.
QString runningExecutable();

} // namespace InstallTree
