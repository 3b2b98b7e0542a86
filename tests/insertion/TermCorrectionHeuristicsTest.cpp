/*
 * Checks the text rules that tell a corrected term from other edits: where a Latin word begins and
 * ends, which piece of a paste changed, what a term looks like, and which replacements are only
 * half-typed input method text. The tests share no state; they each walk a table whose rows hold
 * the input and the expected answer. Length limits are tested on both sides, so moving a limit by
 * one makes a row or a check fail.
 */
#include "insertion/TermCorrectionHeuristics.h"
#include "support/QtPrinters.h"

#include <gtest/gtest.h>

namespace {

namespace H = TermCorrectionHeuristics;
using Pair = std::pair<QString, QString>;

QString repeated(const QString& unit, int times)
{
    return unit.repeated(times);
}

} // namespace

TEST(TermCorrectionHeuristics, LatinTokenRangesGrowToWholeWords)
{
    const struct {
        const char* name;
        QString text;
        // Ranges are start and length. In "用 gpt4o 写", {5, 1} is the digit 4 and grows to {2, 5},
        // the whole of gpt4o; {7, 0} is a caret just behind the o, which still belongs to that
        // word. Chinese characters never widen a range, and a not-found start comes back as it
        // went in.
        AccessibleTextRange range;
        AccessibleTextRange expected;
    } cases[] = {
        {"inside a word", QStringLiteral("用 gpt4o 写"), {5, 1}, {2, 5}},
        {"touching a word's end", QStringLiteral("用 gpt4o 写"), {7, 0}, {2, 5}},
        {"marks belong to the word", QStringLiteral("a v1.2_beta-x'y b"), {4, 1}, {2, 13}},
        {"between Chinese characters", QStringLiteral("你好世界"), {1, 2}, {1, 2}},
        {"whole text", QStringLiteral("abc"), {0, 3}, {0, 3}},
        {"not found is unchanged", QStringLiteral("abc"), {H::notFound, 0}, {H::notFound, 0}},
    };
    for (const auto& row : cases) {
        // Names the row in a failure message. EXPECT rather than ASSERT below lets the remaining
        // rows run after a failure.
        SCOPED_TRACE(row.name);
        EXPECT_EQ(H::expandedLatinTokenRange(row.range, row.text), row.expected);
    }
}

TEST(TermCorrectionHeuristics, LocalizedCorrectionFindsOneTermInsideThePaste)
{
    const QString helloOriginal = QStringLiteral("我说 hello world 了");
    const QString helloCorrected = QStringLiteral("我说 Hello World 了");
    // One character over the limit of 32, between Chinese characters that stay the same on both
    // sides, so the changed piece is exactly the 33 letters.
    const QString longOriginal = QStringLiteral("前") + repeated(QStringLiteral("a"), 33) + QStringLiteral("后");
    const QString longCorrected = QStringLiteral("前") + repeated(QStringLiteral("b"), 33) + QStringLiteral("后");
    const struct {
        const char* name;
        QString original;
        QString corrected;
        // Counted in the original text, not the corrected one: the deletion row uses length 6 for
        // gpt-4o. The whole change has to lie inside. From hello world to Hello World the changes
        // sit at 3 and 9, so {0, 5} stops too early and {5, 9} starts too late, though both touch
        // a changed word.
        AccessibleTextRange range;
        // No value also stands for an edit that only adds or only removes characters, and for a
        // single changed Chinese character: 制 to 置 has no word boundary to widen to, while 陪址 to
        // 配置 already differs in two characters and is reported.
        std::optional<Pair> expected;
    } cases[] = {
        {"words widened", helloOriginal, helloCorrected, {3, 11}, Pair {QStringLiteral("hello world"), QStringLiteral("Hello World")}},
        {"range ends before the change", helloOriginal, helloCorrected, {0, 5}, std::nullopt},
        {"range starts after the change", helloOriginal, helloCorrected, {5, 9}, std::nullopt},
        {"one digit widened to the word", QStringLiteral("用gpt4o写"), QStringLiteral("用gpt5o写"), {1, 5},
            Pair {QStringLiteral("gpt4o"), QStringLiteral("gpt5o")}},
        {"pure insertion", QStringLiteral("用gpt4o写"), QStringLiteral("用gpt-4o写"), {1, 5}, std::nullopt},
        {"pure deletion", QStringLiteral("用gpt-4o写"), QStringLiteral("用gpt4o写"), {1, 6}, std::nullopt},
        {"equal texts", QStringLiteral("配置"), QStringLiteral("配置"), {0, 2}, std::nullopt},
        {"Chinese term", QStringLiteral("请看配制文件"), QStringLiteral("请看配置文件"), {0, 6}, std::nullopt},
        {"two Chinese characters", QStringLiteral("请看陪址文件"), QStringLiteral("请看配置文件"), {0, 6},
            Pair {QStringLiteral("陪址"), QStringLiteral("配置")}},
        {"pieces over 32 characters", longOriginal, longCorrected, {0, longOriginal.size()}, std::nullopt},
        {"not-found range", helloOriginal, helloCorrected, {H::notFound, 0}, std::nullopt},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(H::localizedCorrection(row.original, row.corrected, row.range), row.expected);
    }
}

// The two shapes are tested on the same strings because they exclude each other here: a mix such
// as "gpt模型" counts as Chinese, not Latin. A Latin term needs a letter, so "12345" fails, and has
// at most three words; outer spaces don't matter. A Chinese term ends at eight characters.
TEST(TermCorrectionHeuristics, TermShapes)
{
    const struct {
        const char* text;
        bool latinTerm;
        bool shortChineseTerm;
    } cases[] = {
        {"configure", true, false},
        {"  gpt-4o ", true, false},
        {"x", false, false},
        {"one two three four", false, false},
        {"one two three", true, false},
        {"a+b", false, false},
        {"12345", false, false},
        {"ab😀", false, false},
        {"张三", false, true},
        {"张三，李四", false, false},
        {"张三·李四", false, true},
        {"张三 李四", false, true},
        {"张 三 李", false, false},
        {"一二三四五六七八", false, true},
        {"一二三四五六七八九", false, false},
        {"gpt模型", false, true},
        {"配置！", false, false},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.text);
        // The rows are UTF-8 bytes, so they are decoded before any length is judged; "张三" is six
        // bytes but two characters.
        const QString text = QString::fromUtf8(row.text);
        EXPECT_EQ(H::looksLikeLatinTerm(text), row.latinTerm);
        EXPECT_EQ(H::looksLikeShortChineseTerm(text), row.shortChineseTerm);
    }
    EXPECT_TRUE(H::looksLikeLatinTerm(repeated(QStringLiteral("a"), 32)));
    EXPECT_FALSE(H::looksLikeLatinTerm(repeated(QStringLiteral("a"), 33)));
    EXPECT_TRUE(H::containsLatinLetter(QStringLiteral("配置x")));
    // Only unaccented letters count as Latin here: é is not enough, while the single x above is.
    EXPECT_FALSE(H::containsLatinLetter(QStringLiteral("配置 123 é")));
}

// Which check applies depends on the original. Over Chinese, lower-case letters split by
// apostrophes or spaces count as composition; a capital, a digit or a leftover Chinese character
// rules that out. Over Latin, plain letters could be a real correction, so more evidence is
// needed: two apostrophes, or Chinese mixed with letters.
TEST(TermCorrectionHeuristics, InputMethodTextIsNotACorrection)
{
    const struct {
        const char* original;
        const char* corrected;
        bool composition;
        bool latinIntermediate;
    } cases[] = {
        {"配置", "pei'zhi", true, false},
        {"配置", "peizhi", true, false},
        {"配置", "PeiZhi", false, false},
        {"配置", "pei置", false, false},
        {"配置", "pei zhi", true, false},
        {"配置", "pei2zhi", false, false},
        {"配置", "  ", false, false},
        {"配置", "'", false, false},
        {"config", "pei'zhi'xiang", false, true},
        {"config", "pei'zhi", false, false},
        {"config", "配zhi", false, true},
        {"config", "配置", false, false},
        {"config", "", false, false},
        {"Config", "PeiZhi", false, false},
    };
    for (const auto& row : cases) {
        // The first operand must be a std::string, since two character pointers can't be added.
        SCOPED_TRACE(std::string(row.original) + " -> " + row.corrected);
        const QString original = QString::fromUtf8(row.original);
        const QString corrected = QString::fromUtf8(row.corrected);
        EXPECT_EQ(H::looksLikeIMEComposition(original, corrected), row.composition);
        EXPECT_EQ(H::looksLikeLatinIMEIntermediate(original, corrected), row.latinIntermediate);
    }
}

// Both sides must pass, and the limit is tighter than for a term's shape: 24 characters, not 32.
// The sentence row has only 11 characters, so it is its shape that fails, not its length. A
// transcription in letters is still learnable over a Chinese name.
TEST(TermCorrectionHeuristics, LearnableCorrections)
{
    const struct {
        const char* name;
        QString original;
        QString corrected;
        bool learnable;
    } cases[] = {
        {"Chinese name to its transcription", QStringLiteral("张伟"), QStringLiteral("zhangw"), true},
        {"Chinese to Chinese", QStringLiteral("陪址"), QStringLiteral("配置"), true},
        {"Latin to Latin", QStringLiteral("gpt4o"), QStringLiteral("gpt5o"), true},
        {"Latin to Chinese", QStringLiteral("config"), QStringLiteral("配置"), true},
        {"equal texts", QStringLiteral("配置"), QStringLiteral("配置"), false},
        {"24 characters", repeated(QStringLiteral("a"), 24), QStringLiteral("配置"), true},
        {"25 characters", repeated(QStringLiteral("a"), 25), QStringLiteral("配置"), false},
        {"line feed", QStringLiteral("配\n置"), QStringLiteral("配置"), false},
        {"only white space", QStringLiteral("  "), QStringLiteral("配置"), false},
        {"empty side", QString(), QStringLiteral("配置"), false},
        {"a sentence", QStringLiteral("今天天气很好，我们出去"), QStringLiteral("配置"), false},
        {"digits only", QStringLiteral("2024"), QStringLiteral("2025"), false},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(H::looksLikeLearnableTermCorrection(row.original, row.corrected), row.learnable);
    }
}
