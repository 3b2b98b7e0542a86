#pragma once

#include <QUrl>

// The path of a file URL with "." and ".." segments resolved; two URLs name the same
// image when these are equal.
QString standardizedPath(const QUrl& url);
