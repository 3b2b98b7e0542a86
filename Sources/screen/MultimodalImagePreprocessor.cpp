#include "screen/MultimodalImagePreprocessor.h"

#include <cstdint>

QString MultimodalImagePreprocessor::stableFingerprint(QByteArrayView bytes)
{
    std::uint64_t hash = 14695981039346656037ULL;
    for (const char byte : bytes) {
        hash ^= static_cast<std::uint8_t>(byte);
        hash *= 1099511628211ULL;
    }
    return QStringLiteral("%1").arg(hash, 16, 16, QLatin1Char('0'));
}
