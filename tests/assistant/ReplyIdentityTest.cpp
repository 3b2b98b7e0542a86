/*
 * Checks how two descriptions of a conversation are judged to be the same, and whether a name
 * really occurs in some screen text. Titles, groups and topics are compared in a normalised form,
 * with a small tolerance for topics. The search for a name in text is stricter, because it
 * respects word boundaries.
 */
#include "assistant/reply/ReplyConversationIdentityMatcher.h"

#include <gtest/gtest.h>

namespace {

using Text = std::optional<QString>;

Text t(const char* text)
{
    return QString::fromUtf8(text);
}

} // namespace

// All four spellings reduce to "teamalpha2": case and accents are folded, the full-width ２ becomes
// 2, and spaces, hyphens, the hash sign and the emoji disappear. An absent title gives an empty
// string.
TEST(ReplyIdentity, NormalisedFormFoldsCaseMarksWidthAndDropsSymbols)
{
    for (const char* title : {"Team-Alpha 2", "team alpha２", "TÉAM ALPHA 2", "🚀 Team Alpha #2"})
        EXPECT_EQ(ReplyConversationIdentityMatcher::normalized(t(title)), QStringLiteral("teamalpha2")) << title;
    EXPECT_EQ(ReplyConversationIdentityMatcher::normalized(std::nullopt), QString());
}

TEST(ReplyIdentity, MatchesTable)
{
    // Equal identifiers settle the match at once, but different ones do not rule it out. After
    // that a group on one side only, or two different groups, refuses. Two topics may differ by
    // one edit if they are long enough: "release" and "releasf" match, "task" and "tasks" do not,
    // and "deploy" to "depot" needs two edits. When one topic is missing the titles decide, and
    // with no titles either an equal group is enough.
    const struct {
        const char* name;
        Text expectedID, expectedTitle, expectedGroup, expectedTopic;
        Text currentID, currentTitle, currentGroup, currentTopic;
        bool matches;
    } cases[] = {
        {"equal identifiers decide", t("id1"), t("A"), t("G1"), t("x"), t("id1"), t("B"), t("G2"), t("y"), true},
        {"different identifiers fall through", t("id1"), t("Project Alpha"), {}, {}, t("id2"), t("project-alpha"), {}, {},
         true},
        {"current group only", {}, t("Ann"), {}, {}, {}, t("Ann"), t("Family"), {}, false},
        {"no titles at all", {}, {}, {}, {}, {}, {}, {}, {}, false},
        {"titles equal when normalised", {}, t("Project Alpha"), {}, {}, {}, t("project-alpha"), {}, {}, true},
        {"titles differ", {}, t("Design Review"), {}, {}, {}, t("Budget Sync"), {}, {}, false},
        {"groups differ", {}, t("A"), t("Dev"), {}, {}, t("A"), t("Ops"), {}, false},
        {"topics equal when normalised", {}, {}, t("Dev Team"), t("release-plan"), {}, {}, t("dev team"), t("releaseplan"),
         true},
        {"topics one edit apart", {}, {}, t("G"), t("release"), {}, {}, t("G"), t("releasf"), true},
        {"short topic needs equality", {}, {}, t("G"), t("task"), {}, {}, t("G"), t("tasks"), false},
        {"topics two edits apart", {}, {}, t("G"), t("deploy"), {}, {}, t("G"), t("depot"), false},
        {"one topic missing: titles decide", {}, t("Ann"), t("G"), t("release"), {}, t("Bob"), t("G"), {}, false},
        {"one topic missing, no titles", {}, {}, t("G"), t("release"), {}, {}, t("G"), {}, true},
        // Grapheme clusters, not code units: five emoji-free Han characters and one changed.
        {"Han topics one edit apart", {}, {}, t("G"), t("发布计划书"), {}, {}, t("G"), t("发布计划表"), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ReplyConversationIdentityMatcher::matches(c.expectedID, c.expectedTitle, c.expectedGroup, c.expectedTopic,
                                                            c.currentID, c.currentTitle, c.currentGroup, c.currentTopic),
                  c.matches);
    }
}

TEST(ReplyIdentity, TextEvidenceTable)
{
    // Spaces between letters are tolerated but a line break is not. The name must not run on into
    // a letter, dot, underscore or hyphen, so "delta-two" is no evidence for "Delta", although
    // normalized() would drop that hyphen. The same holds for Han text, where "产品组：" counts and
    // "产品组说" does not. A dot in the name is literal, and a blank name is never found.
    const struct {
        const char* needle;
        const char* haystack;
        bool found;
    } cases[] = {
        {"Delta", "From: Delta, 10:32", true},
        {"Delta", "D e l t a", true},
        {"Delta", "Deltas", false},
        {"Delta", "delta.two", false},
        {"Delta", "delta_two", false},
        {"Delta", "delta-two", false},
        {"Delta", "D e l\nt a", false},
        {"DÉLTA", "chat with delta", true},
        {"   ", "anything", false},
        {"产品组", "产品组：你好", true},
        {"产品组", "产品组说你好", false},
        {"a.b", "see a.b now", true},
        {"a.b", "see axb now", false},
        {"Design Review", "Design Review — WeChat", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.needle) + " in " + c.haystack);
        EXPECT_EQ(ReplyConversationIdentityMatcher::hasTextEvidence(QString::fromUtf8(c.needle), QString::fromUtf8(c.haystack)),
                  c.found);
    }
}
