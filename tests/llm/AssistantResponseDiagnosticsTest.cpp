/*
 * Feeds reply headers and JSON bodies to a collector and reads back the snapshot it fills. The
 * snapshot keeps type words, statuses and timings; words it doesn't know turn into "other" and
 * lists stop at 32 entries, so a reply can't make the summary grow without bound.
 */
#include "llm/client/AssistantResponseDiagnostics.h"

#include <gtest/gtest.h>

#include <QJsonDocument>

TEST(AssistantResponseDiagnostics, PlainReplySummary)
{
    LLMResponseDiagnostics collector;
    collector.received(200, QStringLiteral("Application/JSON; charset=utf-8"), 12);
    collector.envelope(QJsonDocument::fromJson(
                           R"({"status":"completed","output":[{"type":"message","content":[{"type":"output_text","text":"hi"}]}]})")
                           .object());
    collector.snapshot.totalMs = 15;
    // The comparison is on the exact string: keys in alphabetical order, slashes escaped, no entry
    // for the absent incomplete reason. The media type is lower-cased and cut at the semicolon,
    // and the reply's own text "hi" does not appear.
    EXPECT_EQ(collector.snapshot.summary(),
              QStringLiteral(R"({"completedEvent":false,"contentType":"application\/json","contentTypes":["output_text"],)"
                             R"("eventTypes":[],"httpStatus":200,"invalidEventCount":0,"outputTypes":["message"],)"
                             R"("responseMs":12,"responseStatus":"completed","totalMs":15})"));
}

TEST(AssistantResponseDiagnostics, UnknownWordsBecomeOtherAndListsAreCapped)
{
    LLMResponseDiagnostics collector;
    collector.received(std::nullopt, QString(), 3);
    EXPECT_EQ(collector.snapshot.httpStatus, std::nullopt);
    EXPECT_EQ(collector.snapshot.contentType, QStringLiteral("other"));
    collector.received(502, QStringLiteral("application/xml"), 3);
    EXPECT_EQ(collector.snapshot.contentType, QStringLiteral("other"));

    QJsonArray output;
    // Forty items with two content parts each give 40 output types and 80 content types, so both
    // lists run past the cap. The numeric type 5 checks that a value which is no string is
    // recorded as "other" too.
    for (int i = 0; i < 40; ++i)
        output.append(QJsonObject{{"type", i == 0 ? "web_search_call" : "strange"},
                                  {"content", QJsonArray{QJsonObject{{"type", "refusal"}}, QJsonObject{{"type", 5}}}}});
    collector.envelope({{"status", "paused"}, {"incomplete_details", QJsonObject{{"reason", "tired"}}}, {"output", output}});
    // A reference, so the checks after the later envelope calls see the updated snapshot.
    const auto& s = collector.snapshot;
    EXPECT_EQ(s.responseStatus, QStringLiteral("other"));
    EXPECT_EQ(s.incompleteReason, QStringLiteral("other"));
    // ASSERT, because first() and last() need a list that isn't empty.
    ASSERT_EQ(s.outputTypes.size(), 32);
    EXPECT_EQ(s.outputTypes.first(), QStringLiteral("web_search_call"));
    EXPECT_EQ(s.outputTypes.last(), QStringLiteral("other"));
    ASSERT_EQ(s.contentTypes.size(), 32);
    EXPECT_EQ(s.contentTypes.mid(0, 2), (QStringList{"refusal", "other"}));

    // A reply without the members keeps what was recorded; an empty output clears the lists.
    collector.envelope({{"status", 3}});
    EXPECT_EQ(s.responseStatus, QStringLiteral("other"));
    EXPECT_EQ(s.outputTypes.size(), 32);
    collector.envelope({{"output", QJsonArray{}}, {"incomplete_details", QJsonObject{{"reason", "max_output_tokens"}}}});
    EXPECT_TRUE(s.outputTypes.isEmpty());
    EXPECT_TRUE(s.contentTypes.isEmpty());
    EXPECT_EQ(s.incompleteReason, QStringLiteral("max_output_tokens"));
}
