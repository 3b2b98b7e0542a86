/*
 * Checks how screen content records (accessibility tree, recognized text, app profile) are read
 * from and written to JSON, along with the fingerprint hash and the rule for when recognition is
 * needed. The snapshot and OCR tests decode a full object, encode and decode it again for
 * equality, then remove keys from copies to tell optional keys from required ones. The profile
 * test starts from a value made in code instead. Nothing is shared between tests, and the full
 * objects are const, so each variant begins from the same complete input.
 */
#include "model/context/AccessibilityTreeSnapshot.h"
#include "model/context/LocalAppProfile.h"
#include "model/context/LocalOCRResult.h"
#include "model/json/StableFingerprint.h"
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
    // The text is six bytes in UTF-8 and the fingerprint still has sixteen digits: its length does
    // not depend on the input.
    EXPECT_EQ(stableFingerprint(QStringLiteral("中文")).size(), 16);
}

TEST(AccessibilityTreeNode, CompactTextTrimsAndJoinsTheNonBlankTexts)
{
    AccessibilityTreeNode node;
    // The blank title must vanish together with its separator, or the result would start with a
    // space.
    node.title = QStringLiteral("   ");
    node.description = QStringLiteral("Send");
    EXPECT_EQ(node.compactText(), QStringLiteral("Send"));
    node.title = QStringLiteral("  Draft ");
    node.valuePreview = QStringLiteral("\nhello\t");
    // The texts are joined in the order title, value preview, description, with one space between
    // them, whatever order the fields were set in.
    EXPECT_EQ(node.compactText(), QStringLiteral("Draft hello Send"));
    // A null and an empty QString compare equal, so this accepts either one for a node without
    // texts.
    EXPECT_EQ(AccessibilityTreeNode {}.compactText(), QString());
}

TEST(AccessibilityTreeSnapshot, DecodesStrictlyWithOptionalCountsAndRating)
{
    // The root node has no title and its child has no role, so decoding this also shows that a
    // node may lack either key.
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
    // Compares whole snapshots, so a field lost or changed in the nested nodes or in the quality
    // record fails here too.
    EXPECT_EQ(AccessibilityTreeSnapshot::fromJson(snapshot.toJson(), Clock::system()), snapshot);

    QJsonObject bare = full;
    for (const char* key : {"contentQuality", "totalTextCharacters", "usefulTextCharacters", "chromeTextCharacters",
             "usefulNodeCount", "chromeNodeCount", "textContent", "rootBundleIdentifier"})
        bare.remove(QLatin1String(key));
    const auto minimal = AccessibilityTreeSnapshot::fromJson(bare, Clock::system());
    EXPECT_FALSE(minimal.contentQuality);
    EXPECT_FALSE(minimal.usefulNodeCount);
    // An absent optional has to be left out again when encoding. Writing it as null would add a
    // key and break this comparison, which looks at the top-level keys only.
    EXPECT_EQ(sortedKeys(minimal.toJson()), sortedKeys(bare));

    for (const char* required : {"nodeCount", "contentFingerprint", "truncated", "root"}) {
        SCOPED_TRACE(required);
        QJsonObject missing = full;
        missing.remove(QLatin1String(required));
        // Passes for whatever error is reported: this fixes that decoding fails, not the path or
        // the reason.
        EXPECT_TRUE(decodingError<AccessibilityTreeSnapshot>(missing));
    }
    QJsonObject wrongType = full;
    // A number given as text is refused, not converted.
    wrongType.insert(QStringLiteral("nodeCount"), QStringLiteral("2"));
    EXPECT_TRUE(decodingError<AccessibilityTreeSnapshot>(wrongType));
}

TEST(LocalContentQuality, OnlyRichNeedsNoRecognition)
{
    // The statuses are listed by hand, so a new one is covered only after it is added here.
    for (auto status : {LocalContentQualityStatus::rich, LocalContentQualityStatus::thin, LocalContentQualityStatus::metadataOnly,
             LocalContentQualityStatus::unavailable}) {
        LocalContentQuality quality;
        quality.status = status;
        EXPECT_EQ(quality.needsOCR(), status != LocalContentQualityStatus::rich) << toString(status).toStdString();
    }
}

TEST(LocalOCRResult, SourceStampsAreOptionalAndTheRestIsRequired)
{
    // The values agree with each other: 0.7 is the mean of the confidences 0.9 and 0.5, and
    // textPreview is the two block texts joined by a newline.
    const QJsonObject full = jsonObject(R"({
        "capturedAt": "2025-03-07T06:05:09Z", "recognitionLanguages": ["zh-Hans", "en-US"],
        "blocks": [{"id": "ocr:0:af63dc4c8601ec8c", "text": "你好", "confidence": 0.9, "normalizedBounds": "x=0.1000 y=0.2000 w=0.3000 h=0.0400"},
                   {"id": "ocr:1:85944171f73967e8", "text": "world", "confidence": 0.5, "normalizedBounds": "x=0.1000 y=0.3000 w=0.3000 h=0.0400"}],
        "textPreview": "你好\nworld", "averageConfidence": 0.7, "contentFingerprint": "0123456789abcdef",
        "sourceFrameID": "F", "sourceScreenshotFingerprint": "S", "sourceScreenshotCapturedAt": "2025-03-07T06:05:10Z",
        "sourceROIFingerprint": "full", "cacheHit": true})");
    const auto result = LocalOCRResult::fromJson(full, Clock::system());
    EXPECT_EQ(result.lineCount(), 2);
    EXPECT_EQ(result.blocks.at(0).text, QStringLiteral("你好"));
    // Compared with true because cacheHit is optional: EXPECT_TRUE would test only that a value is
    // present and would pass for a stored false. For the same reason the EXPECT_FALSE on the
    // unstamped result below tests absence.
    EXPECT_EQ(result.cacheHit, true);
    EXPECT_EQ(LocalOCRResult::fromJson(result.toJson(), Clock::system()), result);

    QJsonObject bare = full;
    for (const char* key : {"sourceFrameID", "sourceScreenshotFingerprint", "sourceScreenshotCapturedAt", "sourceROIFingerprint", "cacheHit"})
        bare.remove(QLatin1String(key));
    const auto unstamped = LocalOCRResult::fromJson(bare, Clock::system());
    EXPECT_FALSE(unstamped.sourceFrameID);
    EXPECT_FALSE(unstamped.cacheHit);
    EXPECT_EQ(sortedKeys(unstamped.toJson()), sortedKeys(bare));

    for (const char* required : {"capturedAt", "recognitionLanguages", "blocks", "textPreview", "averageConfidence", "contentFingerprint"}) {
        SCOPED_TRACE(required);
        QJsonObject missing = full;
        missing.remove(QLatin1String(required));
        EXPECT_TRUE(decodingError<LocalOCRResult>(missing));
    }
    QJsonObject blockWithoutBounds = full;
    // JSON arrays and objects are copied as values, so the changed block has to be put back into
    // the array and the array back into the object. Without both steps the record under test would
    // still have its bounds.
    QJsonArray blocks = full.value(QStringLiteral("blocks")).toArray();
    QJsonObject first = blocks.at(0).toObject();
    first.remove(QStringLiteral("normalizedBounds"));
    blocks.replace(0, first);
    blockWithoutBounds.insert(QStringLiteral("blocks"), blocks);
    // The whole message is compared here, which fixes that the path names the list index as well
    // as the key.
    EXPECT_EQ(decodingError<LocalOCRResult>(blockWithoutBounds), QStringLiteral("blocks[0].normalizedBounds: missing key"));
}

TEST(LocalAppProfile, EqualityKeepsFragmentOrderAndDecodingIsStrict)
{
    // The values are given by position. If the fields of LocalAppProfile change order, the four
    // numbers could end up in the wrong fields without a compile error.
    LocalAppProfile profile {QStringLiteral("wechat"), QStringLiteral("WeChat"), LocalAppSurface::conversation,
        {QStringLiteral("com.tencent.xinwechat"), QStringLiteral("wechat")}, {QStringLiteral("wechat"), QStringLiteral("微信")},
        0.3, 1.0, 0.08, 0.78, true};
    EXPECT_EQ(LocalAppProfile::fromJson(profile.toJson(), Clock::system()), profile);
    EXPECT_EQ(profile.toJson().value(QStringLiteral("surface")).toString(), QStringLiteral("conversation"));

    LocalAppProfile reordered = profile;
    // Both lists hold the same fragments, so the profiles differ only if the order counts in the
    // comparison.
    std::swap(reordered.bundleFragments[0], reordered.bundleFragments[1]);
    EXPECT_NE(reordered, profile);

    QJsonObject missing = profile.toJson();
    missing.remove(QStringLiteral("requiresStructuredLayout"));
    EXPECT_TRUE(decodingError<LocalAppProfile>(missing));
    QJsonObject unknownSurface = profile.toJson();
    // A surface name that is not known fails to decode; there is no fallback value for it.
    unknownSurface.insert(QStringLiteral("surface"), QStringLiteral("chat"));
    EXPECT_TRUE(decodingError<LocalAppProfile>(unknownSurface));

    // Support levels can be compared, and detected must rank below profiled.
    EXPECT_LT(LocalAppSupportLevel::detected, LocalAppSupportLevel::profiled);
    EXPECT_EQ(toString(LocalAppSurface::crmSupportTicket), QStringLiteral("crmSupportTicket"));
}
