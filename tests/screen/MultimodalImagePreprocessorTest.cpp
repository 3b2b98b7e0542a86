/*
 * Pins the fingerprint of four fixed byte strings, so a change to the hash fails here. Each
 * expected value has 16 lower-case hex digits: "baa" keeps its two leading zeros, and empty input
 * still yields a full value.
 */
#include "screen/images/MultimodalImagePreprocessor.h"

#include "support/QtPrinters.h"

#include <gtest/gtest.h>

TEST(StableFingerprint, KnownVectorsAndLeadingZeros)
{
    const struct {
        QByteArray bytes;
        QString expected;
    } cases[] = {
        {QByteArray(), QStringLiteral("cbf29ce484222325")},
        {QByteArrayLiteral("abc"), QStringLiteral("e71fa2190541574b")},
        // Bytes above 0x7f are hashed unsigned.
        {QByteArray("\xff", 1), QStringLiteral("af64724c8602eb6e")},
        {QByteArrayLiteral("baa"), QStringLiteral("0039231913392937")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes.toHex().toStdString());
        EXPECT_EQ(MultimodalImagePreprocessor::stableFingerprint(c.bytes), c.expected);
    }
}
