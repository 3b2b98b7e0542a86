#pragma once

#include <QByteArray>
#include <QString>

// Files that only the user can read: folders 0700, files 0600, on every path that
// creates them (atomic writes, appends, temporary files).
namespace PrivateFiles {

// Creates the folder and any missing parents with mode 0700; an existing folder is
// no error. On failure returns false and sets `error`.
bool ensureFolder(const QString& path, QString* error = nullptr);

// Writes the whole file aside (0600, same folder) and renames it into place.
bool writeAtomically(const QString& path, const QByteArray& bytes, QString* error = nullptr);

// Appends to the file, creating it with mode 0600 when missing.
bool append(const QString& path, const QByteArray& bytes, QString* error = nullptr);

// Writes every byte to an open descriptor, going on after interrupted writes; false
// with errno set on failure.
bool writeAll(int fd, const QByteArray& bytes);

// Sets mode 0600 on an existing file.
void restrictFile(const QString& path);

} // namespace PrivateFiles
