#include "model/AccessibilityTreeSnapshot.h"
#include "model/StableFingerprint.h"
#include "ModelTestSupport.h"

TEST(StableFingerprint, IsFnv1aOverUtf8BytesWithLeadingZerosKept)
{
    const struct {
        QString text;
        const char* fingerprint;
    } cases[] = {
        {QString(), "cbf29ce484222325"},
        {QStringLiteral("a"), "af63dc4c8601ec8c"},
        {QStringLiteral("foobar"), "85944171f73967e8"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.text.toStdString());
        EXPECT_EQ(stableFingerprint(row.text), QLatin1String(row.fingerprint));
    }
    // Composed and decomposed forms are different bytes.
    EXPECT_NE(stableFingerprint(QStringLiteral("\u00e9")), stableFingerprint(QStringLiteral("e\u0301")));
    EXPECT_EQ(stableFingerprint(QStringLiteral("中文")).size(), 16);
}

TEST(AccessibilityTreeNode, CompactTextTrimsAndJoinsTheNonBlankTexts)
{
    AccessibilityTreeNode node;
    node.title = QStringLiteral("   ");
    node.description = QStringLiteral("Send");
    EXPECT_EQ(node.compactText(), QStringLiteral("Send"));
    node.title = QStringLiteral("  Draft ");
    node.valuePreview = QStringLiteral("\nhello\t");
    EXPECT_EQ(node.compactText(), QStringLiteral("Draft hello Send"));
    EXPECT_EQ(AccessibilityTreeNode {}.compactText(), QString());
}

TEST(AccessibilityTreeSnapshot, DecodesStrictlyWithOptionalCountsAndRating)
{
    const QJsonObject full = jsonObject(R"({
        "capturedAt": "2025-03-07T06:05:09Z", "rootApplicationPID": 42, "rootBundleIdentifier": "com.example",
        "root": {"id": "window:42", "role": "AXWindow", "children": [{"id": "window:42/0", "title": "Hi", "children": []}]},
        "nodeCount": 2, "maximumDepthReached": false, "truncated": true, "contentFingerprint": "cbf29ce484222325",
        "textContent": "Hi", "totalTextCharacters": 2, "usefulTextCharacters": 2, "chromeTextCharacters": 0,
        "usefulNodeCount": 1, "chromeNodeCount": 0,
        "contentQuality": {"status": "thin", "score": 1.0, "totalTextCharacters": 2, "usefulTextCharacters": 2,
            "chromeTextCharacters": 0, "usefulNodeCount": 1, "chromeNodeCount": 0,
            "reason": "focused-window-has-insufficient-content"}})");
    const auto snapshot = AccessibilityTreeSnapshot::fromJson(full, Clock::system());
    EXPECT_EQ(snapshot.root.children.at(0).title, QStringLiteral("Hi"));
    EXPECT_EQ(snapshot.contentQuality->status, LocalContentQualityStatus::thin);
    EXPECT_TRUE(snapshot.contentQuality->needsOCR());
    EXPECT_EQ(AccessibilityTreeSnapshot::fromJson(snapshot.toJson(), Clock::system()), snapshot);

    QJsonObject bare = full;
    for (const char* key : {"contentQuality", "totalTextCharacters", "usefulTextCharacters", "chromeTextCharacters",
             "usefulNodeCount", "chromeNodeCount", "textContent", "rootBundleIdentifier"})
        bare.remove(QLatin1String(key));
    const auto minimal = AccessibilityTreeSnapshot::fromJson(bare, Clock::system());
    EXPECT_FALSE(minimal.contentQuality);
    EXPECT_FALSE(minimal.usefulNodeCount);
    EXPECT_EQ(sortedKeys(minimal.toJson()), sortedKeys(bare));

    for (const char* required : {"nodeCount", "contentFingerprint", "truncated", "root"}) {
        SCOPED_TRACE(required);
        QJsonObject missing = full;
        missing.remove(QLatin1String(required));
        EXPECT_TRUE(decodingError<AccessibilityTreeSnapshot>(missing));
    }
    QJsonObject wrongType = full;
    wrongType.insert(QStringLiteral("nodeCount"), QStringLiteral("2"));
    EXPECT_TRUE(decodingError<AccessibilityTreeSnapshot>(wrongType));
}

TEST(LocalContentQuality, OnlyRichNeedsNoRecognition)
{
    for (auto status : {LocalContentQualityStatus::rich, LocalContentQualityStatus::thin, LocalContentQualityStatus::metadataOnly,
             LocalContentQualityStatus::unavailable}) {
        LocalContentQuality quality;
        quality.status = status;
        EXPECT_EQ(quality.needsOCR(), status != LocalContentQualityStatus::rich) << toString(status).toStdString();
    }
}
