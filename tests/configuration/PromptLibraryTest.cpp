/*
 * Checks where a prompt's text comes from and how prompt files are cut into sections. A lookup
 * asks the pinned cloud snapshot first, then a prompt file, then the built-in text. The lookup
 * tests write real files into the fixture's folders and take a new config() for each check, so
 * changes to files and variables between two checks count. The parsing tests need no files and
 * pass their text straight to parseSections.
 */
#include "ConfigurationFixture.h"

#include "configuration/ConfigurationText.h"
#include "configuration/PromptLibrary.h"
#include "platform/PrivateFiles.h"
#include "support/HostileFiles.h"

using Key = PromptLibrary::Key;

class PromptLibraryLookup : public ConfigurationFixture {
protected:
    // Replaces a prompt file that is already there and returns its path. Failures are recorded
    // with EXPECT_TRUE because the ASSERT_ macros cannot be used in a function that returns a
    // value.
    QString writePromptFile(const QString& folder, const QByteArray& content)
    {
        EXPECT_TRUE(PrivateFiles::ensureFolder(folder));
        const QString path = folder + QLatin1Char('/') + PromptLibrary::fileName;
        EXPECT_TRUE(PrivateFiles::writeAtomically(path, content));
        return path;
    }
    QString supportPrompts() const { return root.orvaneFolder() + QStringLiteral("/Prompts"); }
};

TEST_F(PromptLibraryLookup, BuiltInTextsWithoutCloudOrFile)
{
    for (Key key : PromptLibrary::allKeys()) {
        EXPECT_EQ(PromptLibrary::text(key, config()), PromptLibrary::fallback(key));
        EXPECT_FALSE(PromptLibrary::fallback(key).trimmed().isEmpty());
        // Raw values name the sections in files and the entries in the cloud, so each must lead
        // back to its key.
        EXPECT_EQ(PromptLibrary::keyFromString(PromptLibrary::rawValue(key)), key);
    }
    // The placeholder has to be present in the built-in text, or the user's instruction would have
    // no place to go.
    EXPECT_TRUE(PromptLibrary::fallback(Key::screenAnswer).contains(QStringLiteral("{{userInstruction}}")));
    EXPECT_TRUE(PromptLibrary::fallback(Key::screenPlacement).contains(QStringLiteral("{{userInstruction}}")));
    EXPECT_TRUE(PromptLibrary::fallback(Key::voiceTranslationSystem).startsWith(QStringLiteral("把用户的文本翻译成 {{targetLanguage}}。")));
    // Names are matched with their case: "screen_answer" is a key, "Screen_Answer" is not.
    EXPECT_EQ(PromptLibrary::keyFromString(QStringLiteral("Screen_Answer")), std::nullopt);
}

TEST_F(PromptLibraryLookup, CloudBeatsFileBeatsBuiltIn)
{
    writePromptFile(supportPrompts(), "<!-- prompt:screen_answer -->\n```\nfile {{userInstruction}}\n```\n"
                                      "<!-- prompt:web_search_system -->\n```\nfile search\n```\n");
    EXPECT_EQ(PromptLibrary::text(Key::screenAnswer, config()), QStringLiteral("file {{userInstruction}}"));
    // The file has no section for this key, so the built-in text is used.
    EXPECT_EQ(PromptLibrary::text(Key::replyAgentSystem, config()), PromptLibrary::fallback(Key::replyAgentSystem));

    const auto doc = document({}, {}, std::nullopt,
                              {{QStringLiteral("screen_answer"), QStringLiteral("cloud {{userInstruction}}")}});
    // Works on a copy, to which an empty prompt is added before it is pinned.
    ZenuCloudSnapshot withEmpty = *doc;
    withEmpty.prompts.insert(QStringLiteral("web_search_system"), QString());
    const AppConfiguration cloud = pinned(std::make_shared<const ZenuCloudSnapshot>(withEmpty));
    EXPECT_EQ(PromptLibrary::text(Key::screenAnswer, cloud), QStringLiteral("cloud {{userInstruction}}"));
    // An empty cloud text counts as missing, so the file's section is used.
    EXPECT_EQ(PromptLibrary::text(Key::webSearchSystem, cloud), QStringLiteral("file search"));
    // local() leaves the cloud out, and the same key reads the file again.
    EXPECT_EQ(PromptLibrary::text(Key::screenAnswer, cloud.local()), QStringLiteral("file {{userInstruction}}"));
}

// Files are added from the weakest location to the strongest, so each new one must take over from
// the last: the resources folder, its Prompts folder, the support folder, and the path from the
// environment variable.
TEST_F(PromptLibraryLookup, FileLocationsInOrder)
{
    // This file has no section at all and is passed over, although its location comes first. A
    // file that has sections but lacks the wanted one is treated differently, as the end of this
    // test shows.
    const QString custom = writePromptFile(root.filePath(QStringLiteral("custom")), "no sections here\n");
    setEnv("ZENU_PROMPT_LIBRARY_PATH", custom.toUtf8());
    writePromptFile(resourcesDirectory(), "<!-- prompt:web_search_system -->\n```\nroot\n```\n");
    EXPECT_EQ(PromptLibrary::text(Key::webSearchSystem, config()), QStringLiteral("root"));
    writePromptFile(resourcesDirectory() + QStringLiteral("/Prompts"), "<!-- prompt:web_search_system -->\n```\nbundle\n```\n");
    EXPECT_EQ(PromptLibrary::text(Key::webSearchSystem, config()), QStringLiteral("bundle"));
    writePromptFile(supportPrompts(), "<!-- prompt:web_search_system -->\n```\nsupport\n```\n");
    EXPECT_EQ(PromptLibrary::text(Key::webSearchSystem, config()), QStringLiteral("support"));
    writePromptFile(root.filePath(QStringLiteral("custom")), "<!-- prompt:web_search_system -->\n```\ncustom\n```\n");
    EXPECT_EQ(PromptLibrary::text(Key::webSearchSystem, config()), QStringLiteral("custom"));
    // A file without the key's section does not fall through to the next file.
    EXPECT_EQ(PromptLibrary::text(Key::replyAgentSystem, config()), PromptLibrary::fallback(Key::replyAgentSystem));
    // Removing a file takes effect at once.
    QFile::remove(custom);
    EXPECT_EQ(PromptLibrary::text(Key::webSearchSystem, config()), QStringLiteral("support"));
}

// A section is the first fenced block after a marker line. Text between marker and fence is
// skipped, and the lines inside are joined with a line feed, whichever line break the file used.
// In the fourth case the key has the blocks "first", "second" and one with just a blank; the blank
// one is ignored, so "second" remains.
TEST(PromptFileParsing, MarkersAndFences)
{
    struct Case {
        const char* name;
        const char* text;
        QMap<QString, QString> sections;
    } cases[] = {
        {"prose between marker and fence",
         "intro\n<!-- prompt:reply_agent_system -->\nsome prose\n```text\nline one\n  line two\n```\nafter\n",
         {{QStringLiteral("reply_agent_system"), QStringLiteral("line one\n  line two")}}},
        {"marker needs both blanks",
         "<!--prompt:a -->\n```\nx\n```\n<!-- prompt:b-->\n```\ny\n```\n", {}},
        {"blank after colon is part of the key",
         "<!-- prompt: a -->\n```\nx\n```\n", {{QStringLiteral(" a"), QStringLiteral("x")}}},
        {"indented marker, later section wins, empty one does not",
         "  \t<!-- prompt:a -->  \n```\nfirst\n```\n<!-- prompt:a -->\n```\nsecond\n```\n<!-- prompt:a -->\n```\n \n```\n",
         {{QStringLiteral("a"), QStringLiteral("second")}}},
        {"second block after a closed one is ignored",
         "<!-- prompt:a -->\n```\nkept\n```\n```\nignored\n```\n", {{QStringLiteral("a"), QStringLiteral("kept")}}},
        {"unclosed fence ends at the next marker",
         "<!-- prompt:a -->\n```\nopen\n<!-- prompt:b -->\n````\nb text\n````\n",
         {{QStringLiteral("a"), QStringLiteral("open")}, {QStringLiteral("b"), QStringLiteral("b text")}}},
        {"CR LF lines are single lines", "<!-- prompt:a -->\r\n```\r\none\r\ntwo\r\n```\r\n",
         {{QStringLiteral("a"), QStringLiteral("one\ntwo")}}},
        {"other line breaks", "<!-- prompt:a -->\u2028```\rone\u2029two\x0b```",
         {{QStringLiteral("a"), QStringLiteral("one\ntwo")}}},
        {"marker without fence", "<!-- prompt:a -->\ntext\n", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PromptLibrary::parseSections(QString::fromUtf8(c.text)), c.sections);
    }
}

// A prompt file that is a FIFO, a link to /dev/zero or larger than any prompt collection
// is skipped at once for the next location.
TEST_F(PromptLibraryLookup, OddOrOversizedPromptFilesAreSkipped)
{
    // This is the location asked right after the support folder, so "bundle" shows that the search
    // went on.
    writePromptFile(resourcesDirectory() + QStringLiteral("/Prompts"), "<!-- prompt:web_search_system -->\n```\nbundle\n```\n");
    const QString support = writePromptFile(supportPrompts(), "placeholder");
    for (const hostilefiles::Kind kind : hostilefiles::all) {
        SCOPED_TRACE(hostilefiles::name(kind));
        // One more than the limit is the smallest size that has to be refused.
        ASSERT_TRUE(hostilefiles::make(kind, support, ConfigurationText::promptFileLimit + 1));
        EXPECT_EQ(PromptLibrary::text(Key::webSearchSystem, config()), QStringLiteral("bundle"));
    }
}
