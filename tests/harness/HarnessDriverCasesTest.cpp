// The driver's cases file: what it refuses before a desktop starts, and what a case means
// when fields are left out.

#include "VoiceCases.h"

#include <gtest/gtest.h>

namespace {

// A case id the program would rename (its result file would never be found), one that
// would replace ready.json, or one used twice ends the run before it starts.
TEST(HarnessDriverCases, FilesTheRunCouldNotCheckAreRefused)
{
    struct Row {
        const char* json;
        const char* reason;
    };
    const Row rows[] = {
        {R"({"id": "a", "commands": ["toggle"]})", "not a JSON list"},
        {R"([])", "no case"},
        {R"([{"id": "a/b", "commands": ["toggle"]}])", "the id"},
        {R"([{"id": "", "commands": ["toggle"]}])", "the id"},
        {R"([{"id": "ready", "commands": ["toggle"]}])", "the id"},
        {R"([{"id": "a", "commands": ["toggle"]}, {"id": "a", "commands": ["toggle"]}])", "case 2: the id"},
        {R"([{"id": "a"}])", "\"commands\""},
        {R"([{"id": "a", "commands": ["toggle", 3]}])", "\"commands\""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.json);
        QString error;
        EXPECT_FALSE(VoiceCase::parse(row.json, QStringLiteral("/cases"), &error).has_value());
        EXPECT_TRUE(error.contains(QString::fromUtf8(row.reason))) << error.toStdString();
    }
}

TEST(HarnessDriverCases, LeftOutFieldsTakeTheSpokenTextSuccessAndTheCasesFolder)
{
    QString error;
    const auto cases = VoiceCase::parse(R"([
        {"id": "语音-1", "commands": ["toggle", "play", "toggle"], "speak": "hello", "wav": "hello.wav"},
        {"id": "quiet", "commands": ["toggle", "play", "toggle"], "transcript": "", "status": "no_speech", "expected": ""}
    ])", QStringLiteral("/cases"), &error);
    ASSERT_TRUE(cases) << error.toStdString();
    ASSERT_EQ(cases->size(), 2);
    const VoiceCase& spoken = cases->at(0);
    EXPECT_EQ(spoken.wav, QStringLiteral("/cases/hello.wav"));
    EXPECT_EQ(spoken.transcript, QStringLiteral("hello"));
    EXPECT_EQ(spoken.status, QStringLiteral("success"));
    EXPECT_FALSE(spoken.expected.has_value());
    const VoiceCase& quiet = cases->at(1);
    EXPECT_TRUE(quiet.wav.isEmpty());
    EXPECT_EQ(quiet.status, QStringLiteral("no_speech"));
    EXPECT_EQ(quiet.expected, QString());

    // An expected empty text is checked, not ignored.
    EXPECT_FALSE(voiceMismatches(quiet, QJsonObject {{"status", "no_speech"}, {"transcript", "x"}}).isEmpty());
    EXPECT_TRUE(voiceMismatches(quiet, QJsonObject {{"status", "no_speech"}}).isEmpty());
    EXPECT_EQ(voiceMismatches(spoken, QJsonObject {{"status", "failed"}, {"transcript", "anything"}}),
              QStringList {QStringLiteral("status failed, expected success")});
}

} // namespace
