#include "screen/ocr/VoiceConversationRecognition.h"

#include <gtest/gtest.h>

using namespace VoiceConversationRecognition;

namespace {

Label label(const QString& text, QRectF bounds, float confidence = 0.9f)
{
    return {text, confidence, bounds};
}

VoiceConversationVisualTitle titled(const QString& title, const char* reason)
{
    return {title, QString::fromLatin1(reason)};
}

VoiceConversationVisualTitle untitled(const char* reason)
{
    return {std::nullopt, QString::fromLatin1(reason)};
}

} // namespace

TEST(VoiceConversationRecognition, ProfilesAreResolvedWithoutLetterCase)
{
    EXPECT_EQ(resolve(QStringLiteral("com.tencent.xinWeChat")), Profile::wechat);
    EXPECT_EQ(resolve(QStringLiteral("RU.KEEPCODER.TELEGRAM")), Profile::telegram);
    EXPECT_EQ(resolve(QStringLiteral("com.bytedance.lark")), Profile::feishu);
    EXPECT_EQ(resolve(QStringLiteral("com.tinyspeck.slackmacgap")), std::nullopt);
    EXPECT_EQ(resolve(QString()), std::nullopt);
    for (Profile profile : {Profile::feishu, Profile::discord, Profile::codex})
        EXPECT_EQ(chooseTitle({label(QStringLiteral("搜索"), {10, 10, 40, 20})}, profile, 800), untitled("selected_accessibility_required"));
}

TEST(VoiceConversationRecognition, DescriptorsAndSearchLabelsAreRecognised)
{
    const struct {
        QString text;
        std::optional<QString> kind;
    } descriptors[] = {
        {QStringLiteral("1,024 members"), QStringLiteral("group")},
        {QStringLiteral(" 12 Members "), QStringLiteral("group")},
        {QStringLiteral(u"3 位成员"), QStringLiteral("group")},
        {QStringLiteral(u"5 участников"), QStringLiteral("group")},
        {QStringLiteral("3 messages"), QStringLiteral("topic")},
        {QStringLiteral(u"18条消息"), QStringLiteral("topic")},
        {QStringLiteral("Online"), QStringLiteral("presence")},
        {QStringLiteral(u"在线"), QStringLiteral("presence")},
        {QStringLiteral("members"), std::nullopt},
        {QStringLiteral("online now"), std::nullopt},
    };
    for (const auto& row : descriptors) {
        SCOPED_TRACE(row.text.toStdString());
        EXPECT_EQ(descriptorKind(row.text), row.kind);
    }
    const struct {
        QString text;
        bool search;
    } searches[] = {
        {QStringLiteral(u"搜索"), true},
        {QStringLiteral("search"), true},
        {QStringLiteral(u"Q 搜索"), true},
        {QStringLiteral(u"🔍Search"), true},
        {QStringLiteral(u"Search (⌘K)"), true},
        {QStringLiteral("Search results"), false},
        {QStringLiteral(u"搜索框 1"), false},
    };
    for (const auto& row : searches) {
        SCOPED_TRACE(row.text.toStdString());
        EXPECT_EQ(isSearchLabel(row.text), row.search);
    }
}

TEST(VoiceConversationRecognition, TelegramTitlesAreAnchoredByTheLineBelowThem)
{
    const Label title = label(QStringLiteral("Rust Users"), {300, 8, 120, 20});
    const Label members = label(QStringLiteral("1,024 members"), {300, 30, 110, 14});
    const struct {
        const char* name;
        QList<Label> labels;
        VoiceConversationVisualTitle expected;
    } cases[] = {
        {"a member count", {title, members}, titled(QStringLiteral("Rust Users"), "ocr_anchored_header")},
        {"group and topic",
            {label(QStringLiteral("Rust Users"), {100, 8, 120, 20}), label(QStringLiteral("12 members"), {100, 30, 100, 14}),
                label(QStringLiteral("Async help"), {400, 8, 120, 20}), label(QStringLiteral("3 messages"), {400, 30, 100, 14})},
            titled(QStringLiteral("Rust Users / Async help"), "ocr_workspace_topic")},
        {"a topic alone", {title, label(QStringLiteral("3 messages"), {300, 30, 100, 14})},
            untitled("telegram_identity_anchors_unavailable")},
        {"online with a text far right",
            {title, label(QStringLiteral("online"), {300, 30, 60, 14}), label(QStringLiteral("Pinned note"), {600, 10, 100, 20})},
            untitled("telegram_identity_anchors_unavailable")},
        {"online with a text close by",
            {title, label(QStringLiteral("online"), {300, 30, 60, 14}), label(QStringLiteral("Pinned"), {430, 10, 60, 20})},
            titled(QStringLiteral("Rust Users"), "ocr_anchored_header")},
        {"two titles ending 1.5 pt apart", {title, label(QStringLiteral("Other"), {310, 9.5, 100, 20}), members},
            untitled("telegram_identity_anchors_unavailable")},
        {"two titles ending 2.5 pt apart",
            {label(QStringLiteral("Other"), {310, 5.5, 100, 20}), title, members}, titled(QStringLiteral("Rust Users"), "ocr_anchored_header")},
        {"no overlap with the count", {label(QStringLiteral("Rust Users"), {10, 8, 120, 20}), members},
            untitled("telegram_identity_anchors_unavailable")},
        {"a title of low confidence", {label(QStringLiteral("Rust Users"), {300, 8, 120, 20}, 0.44f), members},
            untitled("telegram_identity_anchors_unavailable")},
        {"a clock time", {label(QStringLiteral("12:30"), {300, 8, 120, 20}), members},
            untitled("telegram_identity_anchors_unavailable")},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(chooseTitle(row.labels, Profile::telegram, 800), row.expected);
    }
}

TEST(VoiceConversationRecognition, WeChatTitlesSitRightOfTheOneSearchField)
{
    const Label search = label(QStringLiteral(u"搜索"), {20, 15, 40, 20});
    const Label name = label(QStringLiteral(u"产品讨论群"), {300, 16, 100, 20});
    const struct {
        const char* name;
        QList<Label> labels;
        VoiceConversationVisualTitle expected;
    } cases[] = {
        {"search and name", {search, name}, titled(QStringLiteral(u"产品讨论群"), "ocr_anchored_header")},
        {"a shortcut search label", {label(QStringLiteral(u"Search (⌘K)"), {20, 15, 90, 20}), name},
            titled(QStringLiteral(u"产品讨论群"), "ocr_anchored_header")},
        {"two search labels", {search, label(QStringLiteral("Search"), {150, 15, 50, 20}), name}, untitled("search_anchor_unavailable")},
        {"no search label", {name}, untitled("search_anchor_unavailable")},
        {"two names", {search, name, label(QStringLiteral("Ann"), {600, 15, 40, 20})}, untitled("ambiguous_or_missing_header")},
        {"a name too close to the search field", {search, label(QStringLiteral("Ann"), {95, 15, 40, 20})},
            untitled("ambiguous_or_missing_header")},
        {"a name on another line", {search, label(QStringLiteral("Ann"), {300, 38, 40, 20})}, untitled("ambiguous_or_missing_header")},
        {"a generic title", {search, label(QStringLiteral(u"消息"), {300, 16, 100, 20})}, untitled("ambiguous_or_missing_header")},
        {"a name of low confidence", {search, label(QStringLiteral("Ann"), {300, 16, 40, 20}, 0.44f)},
            untitled("ambiguous_or_missing_header")},
        {"a name of confidence 0.45", {search, label(QStringLiteral("Ann"), {300, 16, 40, 20}, 0.45f)},
            titled(QStringLiteral("Ann"), "ocr_anchored_header")},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(chooseTitle(row.labels, Profile::wechat, 800), row.expected);
    }
}

TEST(VoiceConversationRecognition, OnlyLabelsInsideTheHeaderBandCount)
{
    // Tall enough that every label below sits on its line.
    const Label search = label(QStringLiteral(u"搜索"), {20, 15, 40, 30});
    const struct {
        QRectF bounds;
        bool counted;
    } cases[] = {
        {{300, 4, 100, 20}, true},
        {{300, 3.9, 100, 20}, false},  // top above 4 pt
        {{300, 40, 100, 20}, true},    // bottom at 60 pt
        {{300, 41, 100, 20}, false},   // bottom below 60 pt
        {{300, 26, 100, 7.9}, false},  // shorter than 8 pt
        {{750, 20, 60, 20}, false},    // past the strip's width
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.bounds.top());
        const auto chosen = chooseTitle({search, label(QStringLiteral("Ann"), row.bounds)}, Profile::wechat, 800);
        EXPECT_EQ(chosen.title.has_value(), row.counted);
    }
    // A search label outside the band is no anchor either.
    EXPECT_EQ(chooseTitle({label(QStringLiteral(u"搜索"), {20, 2, 40, 20}), label(QStringLiteral("Ann"), {300, 4, 100, 20})},
                  Profile::wechat, 800),
        untitled("search_anchor_unavailable"));
}

TEST(VoiceConversationRecognition, TitlesAreCutTo240Characters)
{
    const QString longName = QString(250, QChar(u'群'));
    const auto chosen = chooseTitle({label(QStringLiteral(u"搜索"), {20, 15, 40, 20}), label(longName, {300, 16, 400, 20})}, Profile::wechat, 800);
    ASSERT_TRUE(chosen.title);
    EXPECT_EQ(*chosen.title, QString(240, QChar(u'群')));
}

TEST(VoiceConversationRecognition, StripsAndFailures)
{
    EXPECT_EQ(stripSize({1000, 700}, true), QSizeF(330, 700));
    EXPECT_EQ(stripSize({600, 700}, true), QSizeF(240, 700));
    EXPECT_EQ(stripSize({1000, 700}, false), QSizeF(1000, 60));
    EXPECT_EQ(stripSize({1000, 40}, false), QSizeF(1000, 40));

    EXPECT_EQ(failureReason(RecognitionError::permissionMissing), QStringLiteral("screen_capture_permission_missing"));
    EXPECT_EQ(failureReason(RecognitionError::windowChanged), QStringLiteral("capture_window_unavailable"));
    EXPECT_EQ(failureReason(RecognitionError::captureFailed), QStringLiteral("header_capture_failed"));
    EXPECT_EQ(failureReason(RecognitionError::staleFrame), QStringLiteral("header_frame_stale"));
    EXPECT_EQ(failureReason(RecognitionError::cancelled), QStringLiteral("recognition_cancelled"));
    EXPECT_EQ(failureReason(RecognitionError::other), QStringLiteral("visual_capture_unavailable"));
}

TEST(VoiceConversationRecognition, TwoReadingsMustAgree)
{
    const auto first = titled(QStringLiteral("Ann"), "ocr_anchored_header");
    EXPECT_EQ(confirmed(first, first, true), first);
    EXPECT_EQ(confirmed(first, titled(QStringLiteral("Bob"), "ocr_anchored_header"), true), untitled("header_changed_during_recognition"));
    EXPECT_EQ(confirmed(first, untitled("ambiguous_or_missing_header"), true), untitled("header_changed_during_recognition"));
    EXPECT_EQ(confirmed(first, first, false), untitled("header_changed_during_recognition"));
    // Without a first title there is no second reading to compare.
    const auto none = untitled("search_anchor_unavailable");
    EXPECT_EQ(confirmed(none, first, false), none);
}
