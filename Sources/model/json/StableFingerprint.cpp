/*
 * Folds the bytes one by one into a hash; text is first turned into UTF-8.
 */
#include "model/json/StableFingerprint.h"

QString stableFingerprint(QByteArrayView bytes)
{
    quint64 hash = 0xcbf29ce484222325ULL;
    for (const char byte : bytes) {
        hash ^= static_cast<quint8>(byte);
        hash *= 0x100000001b3ULL;
    }
    // Zero padding keeps small hashes 16 digits long.
    return QStringLiteral("%1").arg(hash, 16, 16, QLatin1Char('0'));
}

QString stableFingerprint(const QString& text)
{
    return stableFingerprint(QByteArrayView(text.toUtf8()));
}
