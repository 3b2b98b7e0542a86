#pragma once

#include <QString>

// The 64-bit FNV-1a hash of the text's UTF-8 bytes as 16 lower-case hex digits: the same
// in every run, so a fingerprint can be compared with one taken earlier.
QString stableFingerprint(const QString& text);
