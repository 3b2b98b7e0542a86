/*
 * Forwards to the global function, so both give identical fingerprints.
 */
#include "screen/MultimodalImagePreprocessor.h"

#include "model/StableFingerprint.h"

QString MultimodalImagePreprocessor::stableFingerprint(QByteArrayView bytes)
{
    return ::stableFingerprint(bytes);
}
