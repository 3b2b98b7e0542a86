/*
 * Checks which dictionary keywords reach the Doubao corpus and which authentication headers a
 * request carries. Keywords go in through a transcription context, `makeDoubaoCorpus` filters
 * them, and the tests parse the resulting JSON string to see what is left and in what order. The
 * header test runs one request per combination of provider and legacy credentials.
 */
#include "diagnostics/DiagnosticLogging.h"
#include "model/SpeechTranscriptionContext.h"
#include "speech/providers/DoubaoRequestHelpers.h"
#include "speech/TranscriptionSettings.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkRequest>

using namespace SpeechTranscriptionService;

namespace {

SpeechTranscriptionContext contextWith(const QStringList& keywords)
{
    SpeechTranscriptionContext context;
    context.dictionaryKeywords = keywords;
    // The count is that of the raw list, before any keyword is filtered out.
    context.debugSummary = QStringLiteral("source=dictionary terms=%1 tokens=0").arg(keywords.size());
    return context;
}

// The hot words of the corpus, parsed back out of its JSON string.
QStringList hotwords(const std::optional<DoubaoRequestCorpus>& corpus)
{
    QStringList words;
    // A missing corpus and an empty word list both come back as an empty list, so callers that
    // care must check `has_value()` themselves.
    if (!corpus || !corpus->context)
        return words;
    const QJsonObject dialog = QJsonDocument::fromJson(corpus->context->toUtf8()).object();
    for (const QJsonValue& entry : dialog.value("hotwords").toArray())
        words.append(entry.toObject().value("word").toString());
    return words;
}

// The suffix is a letter, so `numbered("w", 3)` gives wa, wb, wc. Counts above 26 would run past
// z.
QStringList numbered(const QString& prefix, int count)
{
    QStringList words;
    for (int i = 0; i < count; ++i)
        words.append(prefix + QString(QChar(u'a' + i)));
    return words;
}

} // namespace

TEST(DoubaoCorpus, FiltersAndBudgetsTheDictionaryKeywords)
{
    // At one token per ideograph this word costs 32 tokens and fits the budget, so the pair tests
    // the length limit alone.
    const QString exactly32 = QString(32, QChar(u'字'));
    const QString over32 = QString(33, QChar(u'字'));
    // One token per ideograph.
    const auto ideographs = [](int count, char16_t ideograph) { return QString(count, QChar(ideograph)); };
    // The budget cases work out to 60 tokens: 25 + 25 = 50, the word of 12 would make 62 and is
    // skipped, then "abcd" adds 1 and the word of 9 reaches exactly 60. After 30 + 30 even the
    // one-token "ab" is refused. The twenty short words cost only 20 tokens, so there it is the
    // count of sixteen that stops them. Of spellings that differ only in case, the first one
    // stays.
    const struct {
        const char* name;
        QStringList keywords;
        QStringList expected;
    } cases[] = {
        {"trimmed, own letter case", {"  Kubernetes \n", "kubernetes", "KUBERNETES"}, {"Kubernetes"}},
        {"blank and placeholders skipped", {" ", "", "Ask Anything", "请输入内容", "MESSAGE CHATGPT", "ok词"}, {"ok词"}},
        {"length 32 kept, 33 skipped", {over32, exactly32}, {exactly32}},
        {"emoji counts as one character", {QString(31, QChar(u'a')) + QStringLiteral("👨‍👩‍👧")}, {QString(31, QChar(u'a')) + QStringLiteral("👨‍👩‍👧")}},
        {"over budget skipped, cheaper later words fit",
         {ideographs(25, u'甲'), ideographs(25, u'乙'), ideographs(12, u'丙'), "abcd", ideographs(9, u'丁')},
         {ideographs(25, u'甲'), ideographs(25, u'乙'), "abcd", ideographs(9, u'丁')}},
        {"a full budget takes nothing more", {ideographs(30, u'甲'), ideographs(30, u'乙'), "ab"},
         {ideographs(30, u'甲'), ideographs(30, u'乙')}},
        {"at most sixteen", numbered("w", 20), numbered("w", 16)},
        {"all unusable gives none", {" ", "随心输入", over32}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto corpus = makeDoubaoCorpus(contextWith(c.keywords));
        // When no keyword is usable there is no corpus at all, rather than one with an empty list.
        EXPECT_EQ(corpus.has_value(), !c.expected.isEmpty());
        // The list comparison also fixes the order, which follows the input.
        EXPECT_EQ(hotwords(corpus), c.expected);
    }
    EXPECT_FALSE(makeDoubaoCorpus(std::nullopt).has_value());
}

TEST(DoubaoCorpus, ContextIsAJsonStringOfTheDialogContext)
{
    // The context is JSON inside a JSON string, so it has to be parsed a second time to reach the
    // dialog object.
    const auto corpus = makeDoubaoCorpus(contextWith({"Orvane"}));
    ASSERT_TRUE(corpus && corpus->context);
    const QJsonObject dialog = QJsonDocument::fromJson(corpus->context->toUtf8()).object();
    EXPECT_EQ(dialog.value("context_type").toString(), "dialog_ctx");
    EXPECT_TRUE(dialog.value("context_data").isArray());
    EXPECT_TRUE(dialog.value("context_data").toArray().isEmpty());
    EXPECT_EQ(dialog.value("hotwords").toArray().first().toObject().keys(), QStringList {"word"});
    // A line break here would mean the inner JSON was written indented instead of compact.
    EXPECT_FALSE(corpus->context->contains('\n'));
    // The outer value must stay a string; nesting the dialog as an object would change the request
    // format.
    EXPECT_TRUE(corpus->toJson().value("context").isString());
}

// The two header schemes exclude each other. The legacy pair needs the doubao-file provider and
// both values; with one value missing, or with another provider, the plain key is sent instead.
TEST(DoubaoAuthenticationHeaders, LegacyPairOnlyForDoubaoFileWithBothValues)
{
    const struct {
        const char* name;
        TranscriptionProvider provider;
        std::optional<QString> appID;
        std::optional<QString> token;
        bool legacy;
    } cases[] = {
        {"doubao-file with both", TranscriptionProvider::doubaoFile, "app-1", "token-1", true},
        {"doubao-file with only the app id", TranscriptionProvider::doubaoFile, "app-1", std::nullopt, false},
        {"doubao-file with only the token", TranscriptionProvider::doubaoFile, std::nullopt, "token-1", false},
        {"doubao-flash with both", TranscriptionProvider::doubaoFlash, "app-1", "token-1", false},
        {"doubao-stream with both", TranscriptionProvider::doubaoStream, "app-1", "token-1", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TranscriptionSettings settings;
        settings.provider = c.provider;
        settings.doubaoLegacyAppID = c.appID;
        settings.doubaoLegacyAccessToken = c.token;
        QNetworkRequest request;
        // The key is passed in the legacy case as well, which shows that the pair replaces it
        // rather than joining it.
        setDoubaoAuthenticationHeaders(request, settings, QStringLiteral("key-1"));
        if (c.legacy) {
            EXPECT_EQ(request.rawHeader("X-Api-App-Key"), "app-1");
            EXPECT_EQ(request.rawHeader("X-Api-Access-Key"), "token-1");
            EXPECT_FALSE(request.hasRawHeader("X-Api-Key"));
        } else {
            EXPECT_EQ(request.rawHeader("X-Api-Key"), "key-1");
            EXPECT_FALSE(request.hasRawHeader("X-Api-App-Key"));
            EXPECT_FALSE(request.hasRawHeader("X-Api-Access-Key"));
        }
    }
}
