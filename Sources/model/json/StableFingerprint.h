#pragma once

#include <QByteArrayView>
#include <QString>

// The 64-bit FNV-1a hash as 16 lower-case hex digits: the same in every run, so a
// fingerprint can be compared with one taken earlier.
QString stableFingerprint(QByteArrayView bytes);

// The fingerprint of the text's UTF-8 bytes.
QString stableFingerprint(const QString& text);
