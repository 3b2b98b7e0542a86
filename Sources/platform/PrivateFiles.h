#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <functional>
#include <optional>

// Files that only the user can read: folders 0700, files 0600, on every path that
// creates them (atomic writes, appends, temporary files).
namespace PrivateFiles {

// Creates the folder and any missing parents with mode 0700; an existing folder is
// no error, and is brought back to 0700 when it is open to others. On failure returns
// false and sets `error`.
bool ensureFolder(const QString& path, QString* error = nullptr);

// Creates the folder and any missing parents with mode 0700, but leaves an existing
// folder's mode alone: for folders the user names.
bool makeFolder(const QString& path, QString* error = nullptr);

// Writes the whole file aside (0600, same folder) and renames it into place.
bool writeAtomically(const QString& path, const QByteArray& bytes, QString* error = nullptr);

// Takes the pieces of a file one by one; false when a piece could not be written.
using PieceSink = std::function<bool(QByteArrayView)>;

// The same for a file made piece by piece: `produce` hands the pieces to the sink it is
// given and returns false when it could not make the whole file, which then leaves the
// old one in place. Each piece starts on its way to the disk at once, so the disk works
// while the rest is made.
bool writeAtomically(const QString& path, const std::function<bool(const PieceSink&)>& produce,
                     QString* error = nullptr);

// Appends to the file, creating it with mode 0600 when missing. All or nothing: a failed
// or short write cuts the file back to its length before, so every record in it stays
// whole.
bool append(const QString& path, const QByteArray& bytes, QString* error = nullptr);

// Opens a file for writing with `flags` (O_CREAT creates it 0600) without following a
// link at its place and without blocking: only a regular file is accepted, and it is
// brought to 0600. Returns the descriptor, or -1 with `error` set.
int openForWriting(const QString& path, int flags, QString* error = nullptr);

// Reads a whole regular file of at most `maximumBytes`, without blocking on a FIFO or a
// device. None when it is missing, not a regular file, larger than the limit or
// unreadable; for every case but a missing file `refusal` says why.
std::optional<QByteArray> readRegularFile(const QString& path, qint64 maximumBytes, QString* refusal = nullptr);

// Writes every byte to an open descriptor, going on after interrupted writes; false
// with errno set on failure.
bool writeAll(int fd, QByteArrayView bytes);

// Moves whatever lives at `path` (a link is moved itself, never followed; a folder whole) to
// "<path>.unreadable-<UTC time>", with a counter when that name is taken, never replacing
// anything. Returns the new path, or none with errno set.
std::optional<QString> keepAside(const QString& path, const QDateTime& now);

// Sets mode 0600 on an existing file.
void restrictFile(const QString& path);

} // namespace PrivateFiles
