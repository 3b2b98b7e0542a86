#pragma once

#include <QByteArrayView>
#include <QString>

// Image preparation for model requests and stored conversations.
namespace MultimodalImagePreprocessor {

// The content fingerprint of a byte string: 64-bit FNV-1a as 16 lower-case hex digits.
// Equal bytes give equal fingerprints; texts are fingerprinted over their UTF-8 bytes.
QString stableFingerprint(QByteArrayView bytes);

} // namespace MultimodalImagePreprocessor
