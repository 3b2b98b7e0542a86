/*
 * Checks how interface texts are parsed, looked up, filled in and recognised again after they were
 * composed. Most tests build a small catalogue in memory from tab-joined rows and hand it over
 * with an explicit language, so they do not depend on the shipped texts. The tests of the shared
 * calls read the shipped catalogue instead and choose the language through the process-wide
 * preferences. A global environment puts those preferences on simulated storage before the tests
 * run, and a scope guard sets the language back to System after each use.
 */
#include "configuration/InterfaceLanguagePreferences.h"
#include "configuration/L10n.h"
#include "configuration/L10nFill.h"
#include "platform/simulated/SimulatedUserDefaults.h"

#include <gtest/gtest.h>

namespace {

using L = InterfaceLanguage;

// The shared preferences of this test program keep their choice in memory.
class SharedPreferencesInMemory : public ::testing::Environment {
public:
    // GoogleTest runs this before the first test body, so the tests that select a language find
    // the simulated store already in place.
    void SetUp() override
    {
        InterfaceLanguagePreferences::useDefaultsForShared(std::make_shared<SimulatedUserDefaults>());
    }
};
// Registration has to happen before the tests start, so it is done by initialising a
// namespace-level variable. GoogleTest owns the environment from here on and deletes it itself;
// the pointer must not be deleted here.
[[maybe_unused]] auto* const sharedPreferencesEnvironment =
    ::testing::AddGlobalTestEnvironment(new SharedPreferencesInMemory);

// Selects a language on the shared preferences for one test and goes back afterwards.
struct SharedLanguage {
    // The choice goes through shared(), where the calls without a language argument look for it.
    explicit SharedLanguage(L language) { InterfaceLanguagePreferences::shared().select(language); }
    // Goes back to System, not to the language selected before. A nested guard would therefore
    // leave System behind for the rest of the outer scope, so a test that needs two languages
    // closes the first scope before it opens the second.
    ~SharedLanguage() { InterfaceLanguagePreferences::shared().select(L::System); }
};

// Cells are joined without escaping, so a tab inside a cell would add a column.
QString row(const QStringList& cells)
{
    return cells.join(QLatin1Char('\t'));
}

// A row whose cell i is "<key>|<raw value of language i>".
QString taggedRow(const QString& key)
{
    QStringList cells {key};
    // Starts at 1 because the key in cell 0 is also the text of language 0, Simplified Chinese.
    // With ten languages this adds nine cells and gives the ten a row needs.
    for (qsizetype i = 1; i < L10n::languages().size(); ++i)
        cells.append(key + QLatin1Char('|') + toString(L10n::languages().at(i)));
    return row(cells);
}

// Gives a complete row in which the English text in cell 2 is the part that varies. The other
// cells are fillers, but they must not be empty, or the parser would drop the row.
QString englishRow(const QString& key, const QString& english)
{
    return row({key, key + QStringLiteral("(繁)"), english, QStringLiteral("ja"), QStringLiteral("ko"), QStringLiteral("ru"),
                QStringLiteral("es"), QStringLiteral("fr"), QStringLiteral("de"), QStringLiteral("pt")});
}

} // namespace

TEST(L10n, CatalogueColumnsFollowTheLanguageOrder)
{
    // Each cell names the language it belongs to, so a column read for the wrong language shows up
    // in the compared text.
    const L10n::Catalog catalog = L10n::parseCatalog(taggedRow(QStringLiteral("保存")));
    ASSERT_EQ(L10n::languages().size(), 10);
    EXPECT_FALSE(L10n::languages().contains(L::System));
    for (const InterfaceLanguage language : L10n::languages()) {
        SCOPED_TRACE(toString(language).toStdString());
        const QString expected = language == L::SimplifiedChinese
            ? QStringLiteral("保存")
            : QStringLiteral("保存|") + toString(language);
        EXPECT_EQ(L10n::text(QStringLiteral("保存"), language, catalog), expected);
        // A key without a row comes back unchanged, whatever the language.
        EXPECT_EQ(L10n::text(QStringLiteral("没有这一行"), language, catalog), QStringLiteral("没有这一行"));
    }
    // System is not a column of the catalogue, so the source text is returned although the row
    // exists.
    EXPECT_EQ(L10n::text(QStringLiteral("保存"), L::System, catalog), QStringLiteral("保存"));
}

TEST(L10n, ParsesOnlyCompleteRows)
{
    struct Case {
        const char* name;
        QString file;
        QStringList keys;
    };
    // Nine and eleven are the widths right next to the ten cells of a complete row.
    const QString nine = row(QStringList(9, QStringLiteral("九")));
    const QString eleven = row(QStringList(11, QStringLiteral("十一")));
    QStringList withEmpty = QStringList(10, QStringLiteral("空"));
    // The row keeps its ten cells, so the empty one in the middle is the sole reason to refuse it.
    withEmpty[4].clear();
    const Case cases[] {
        {"nine cells", nine, {}},
        {"eleven cells", eleven, {}},
        {"one empty cell", row(withEmpty), {}},
        {"header of another width and blank lines",
         QStringLiteral("# source\ttranslations\n\n") + taggedRow(QStringLiteral("甲")) + QStringLiteral("\n\n"),
         {QStringLiteral("甲")}},
        {"bad lines around good ones",
         nine + QLatin1Char('\n') + taggedRow(QStringLiteral("甲")) + QLatin1Char('\n') + eleven + QLatin1Char('\n')
             + taggedRow(QStringLiteral("乙")),
         {QStringLiteral("甲"), QStringLiteral("乙")}},
        {"lines ending in carriage return and line feed",
         taggedRow(QStringLiteral("甲")) + QStringLiteral("\r\n") + taggedRow(QStringLiteral("乙")) + QStringLiteral("\r\n"),
         {QStringLiteral("甲"), QStringLiteral("乙")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const L10n::Catalog catalog = L10n::parseCatalog(c.file);
        QStringList keys = catalog.keys();
        // Sorting both lists compares which keys were kept and leaves their order out of it.
        keys.sort();
        QStringList expected = c.keys;
        expected.sort();
        EXPECT_EQ(keys, expected);
    }
}

TEST(L10n, CrLfRowsKeepTheirLastCellClean)
{
    // The second row has a carriage return inside its English cell, followed by a tab and not by a
    // line feed, so it is no part of a line ending.
    const L10n::Catalog catalog = L10n::parseCatalog(englishRow(QStringLiteral("关闭"), QStringLiteral("Close"))
                                                     + QStringLiteral("\r\n")
                                                     + englishRow(QStringLiteral("打开"), QStringLiteral("Open\r"))
                                                     + QStringLiteral("\r\n"));
    // The last cell touches the line break. If rows were split at the line feed alone, this value
    // would be "pt" plus a carriage return.
    EXPECT_EQ(catalog.value(QStringLiteral("关闭")).last(), QStringLiteral("pt"));
    EXPECT_EQ(L10n::text(QStringLiteral("关闭"), L::English, catalog), QStringLiteral("Close"));
    // A lone carriage return is an ordinary character.
    EXPECT_EQ(L10n::text(QStringLiteral("打开"), L::English, catalog), QStringLiteral("Open\r"));
}

TEST(L10n, EscapedLineBreaksLaterRowsAndEquivalentKeys)
{
    // The doubled backslash puts the two characters backslash and n into the file, since a real
    // line break would end the row. The parser turns them into a line break in the key as well as
    // in the translations.
    const QString file = englishRow(QStringLiteral("第一行\\n第二行"), QStringLiteral("first\\nsecond")) + QLatin1Char('\n')
        + englishRow(QStringLiteral("保存"), QStringLiteral("Save")) + QLatin1Char('\n')
        + englishRow(QStringLiteral("保存"), QStringLiteral("Keep")) + QLatin1Char('\n')
        // "é" written as e and a combining acute accent.
        + englishRow(QStringLiteral("Caf\u0065\u0301"), QStringLiteral("Coffee shop"));
    const L10n::Catalog catalog = L10n::parseCatalog(file);
    EXPECT_EQ(L10n::text(QStringLiteral("第一行\n第二行"), L::English, catalog), QStringLiteral("first\nsecond"));
    // Only the file's spelling is unescaped, not the text being looked up. The two-character form
    // therefore finds no row and comes back as it is.
    EXPECT_EQ(L10n::text(QStringLiteral("第一行\\n第二行"), L::English, catalog), QStringLiteral("第一行\\n第二行"));
    // Of two rows with the same key the later one counts: "Keep" replaces "Save".
    EXPECT_EQ(L10n::text(QStringLiteral("保存"), L::English, catalog), QStringLiteral("Keep"));
    // The lookup uses the single code point U+00E9 while the file has e plus U+0301. Both
    // spellings have to lead to the same row.
    EXPECT_EQ(L10n::text(QStringLiteral("Caf\u00e9"), L::English, catalog), QStringLiteral("Coffee shop"));
}

TEST(L10n, FormatTranslatesThenFillsInOrder)
{
    const QString version = QStringLiteral("当前版本 {0}");
    // Without this row text() would return the Chinese key, and the comparisons below would hold
    // although nothing had been translated.
    ASSERT_TRUE(L10n::catalog().contains(version)) << "the shipped catalogue lacks " << version.toStdString();
    {
        SharedLanguage english(L::English);
        const QString translated = L10n::text(version, L::English, L10n::catalog());
        // If the translation had no token, replace() would change nothing and the checks below
        // would say nothing about filling.
        ASSERT_TRUE(translated.contains(QStringLiteral("{0}")));
        EXPECT_EQ(L10n::format(version, QStringLiteral("1.4.2")),
                  QString(translated).replace(QStringLiteral("{0}"), QStringLiteral("1.4.2")));
        // A token brought in by an earlier argument is filled by a later one.
        EXPECT_EQ(L10n::format(version, QStringLiteral("v{1}"), QStringLiteral("7")),
                  QString(translated).replace(QStringLiteral("{0}"), QStringLiteral("v7")));
        // With no arguments the token stays visible in the translated text.
        EXPECT_EQ(L10n::format(version), translated);
        EXPECT_EQ(L10n::format(version, 12), QString(translated).replace(QStringLiteral("{0}"), QStringLiteral("12")));
    }
    SharedLanguage chinese(L::SimplifiedChinese);
    // Simplified Chinese uses the source text itself. The one argument fills {0}, and {1} stays
    // because it has no value.
    EXPECT_EQ(L10n::format(QStringLiteral("第 {0} 项，共 {1} 项"), 2), QStringLiteral("第 2 项，共 {1} 项"));
    EXPECT_EQ(L10n::text(version), version);
}

// Unlike format, fill goes over the template once and does not look at inserted values again. For
// "{0} -> {1}" with the values "{1}" and "b" it gives "{1} -> b"; replacing one token after the
// other would give "b -> b".
TEST(L10n, FillPutsEachValueInOnceAndLeavesTheTextUntranslated)
{
    // English is in effect, yet the expected texts stay Chinese, because the template is not
    // translated.
    SharedLanguage english(L::English);
    const struct {
        QString templateText;
        QStringList values;
        QString expected;
    } cases[] = {
        {QStringLiteral("修改前：{0}"), {QStringLiteral("你好")}, QStringLiteral("修改前：你好")},
        // A user's words that look like a token stay as they were typed.
        {QStringLiteral("{0} -> {1}"), {QStringLiteral("{1}"), QStringLiteral("b")}, QStringLiteral("{1} -> b")},
        {QStringLiteral("{1}、{0}、{1}"), {QStringLiteral("甲"), QStringLiteral("乙")}, QStringLiteral("乙、甲、乙")},
        {QStringLiteral("第 {0} 项，共 {1} 项"), {QStringLiteral("2")}, QStringLiteral("第 2 项，共 {1} 项")},
        {QStringLiteral("没有占位"), {QStringLiteral("x")}, QStringLiteral("没有占位")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(L10n::fill(c.templateText, c.values), c.expected) << c.templateText.toStdString();
    EXPECT_EQ(L10n::fill(QStringLiteral("已另存为 {0}。"), QStringLiteral("store.json.bad")), QStringLiteral("已另存为 store.json.bad。"));
}

// A composed text is first a possible catalogue row and otherwise a possible filled template. When
// a template fits, its values are cut out, translated in the same way and put into the translated
// template. A text that fits nothing comes back unchanged.
TEST(L10n, MessageRecognisesComposedTexts)
{
    const QString file = QStringList {
        englishRow(QStringLiteral("已开启 {0}/{1} 项权限"), QStringLiteral("{0} of {1} permissions on")),
        englishRow(QStringLiteral("已完成"), QStringLiteral("Done")),
        englishRow(QStringLiteral("{0}：{1}"), QStringLiteral("{0}: {1}")),
        englishRow(QStringLiteral("{0}和{1}"), QStringLiteral("{0} and {1}")),
        englishRow(QStringLiteral("错误：{0}"), QStringLiteral("Error: {0}")),
        englishRow(QStringLiteral("网络错误：{0}"), QStringLiteral("Network error: {0}")),
        englishRow(QStringLiteral("从{0}到{0}"), QStringLiteral("from {0} to {0}")),
        englishRow(QStringLiteral("{0}到{1}"), QStringLiteral("{0} until {1}")),
        englishRow(QStringLiteral("{1}个文件在{0}"), QStringLiteral("{0} holds {1} files, {1} in all")),
        englishRow(QStringLiteral("共{0}条，{1}条失败"), QStringLiteral("{0} items")),
    }.join(QLatin1Char('\n'));
    const L10n::Catalog catalog = L10n::parseCatalog(file);
    // Templates are derived from the same catalogue that is passed along with them, so a
    // recognised source text has a row to take its translation from.
    const QList<L10n::MessageTemplate> templates = L10n::makeMessageTemplates(catalog);

    struct Case {
        const char* name;
        QString composed;
        InterfaceLanguage language;
        QString expected;
    };
    // In "猫和狗和鸟" the first value is just "猫"; the rest, "狗和鸟", is read again and becomes "狗 and
    // 鸟". "从北京到上海" fits "从{0}到{0}" except that {0} would have two values. The search ends there,
    // so the looser "{0}到{1}" does not turn it into "从北京 until 上海". In "5个文件在下载" {1} is 5 and {0}
    // is "下载", and the translation may place them in another order or twice.
    const Case cases[] {
        {"two values", QStringLiteral("已开启 2/3 项权限"), L::English, QStringLiteral("2 of 3 permissions on")},
        {"exact row", QStringLiteral("已完成"), L::English, QStringLiteral("Done")},
        {"simplified Chinese unchanged", QStringLiteral("已开启 2/3 项权限"), L::SimplifiedChinese,
         QStringLiteral("已开启 2/3 项权限")},
        {"no template", QStringLiteral("完全不同"), L::English, QStringLiteral("完全不同")},
        {"trailing line break", QStringLiteral("错误：超时\n"), L::English, QStringLiteral("错误：超时\n")},
        {"values keep line breaks", QStringLiteral("错误：第一\n第二"), L::English, QStringLiteral("Error: 第一\n第二")},
        {"longer template wins", QStringLiteral("网络错误：超时"), L::English, QStringLiteral("Network error: 超时")},
        {"earlier value takes the shortest text, the rest is read again", QStringLiteral("猫和狗和鸟"), L::English,
         QStringLiteral("猫 and 狗 and 鸟")},
        {"punctuation-only template never used", QStringLiteral("甲：乙"), L::English, QStringLiteral("甲：乙")},
        {"repeated token with different values stops", QStringLiteral("从北京到上海"), L::English,
         QStringLiteral("从北京到上海")},
        {"repeated token with equal values", QStringLiteral("从北京到北京"), L::English,
         QStringLiteral("from 北京 to 北京")},
        {"reordered and repeated tokens", QStringLiteral("5个文件在下载"), L::English,
         QStringLiteral("下载 holds 5 files, 5 in all")},
        {"token missing in the translation drops its value", QStringLiteral("共9条，2条失败"), L::English,
         QStringLiteral("9 items")},
        {"a value that is a catalogue text is translated", QStringLiteral("错误：已完成"), L::English,
         QStringLiteral("Error: Done")},
        {"a value that is a composed text is translated", QStringLiteral("错误：网络错误：超时"), L::English,
         QStringLiteral("Error: Network error: 超时")},
        {"system keeps the text", QStringLiteral("已开启 2/3 项权限"), L::System, QStringLiteral("已开启 2/3 项权限")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(L10n::message(c.composed, c.language, catalog, templates), c.expected);
    }
}

// Length is counted in user-perceived characters, tokens included: "长一点点{0}" has 7, "{٣}个项目" 6,
// the accented key 5 and "短{0}" 4. Counted in code points, the accented key would also have 7 and
// tie with the first. "{0}/{1}" is left out because it has no letter outside its tokens, and
// "没有占位符" because it has no token.
TEST(L10n, MessageTemplatesAreLongestFirstAndSkipLetterlessKeys)
{
    const QString file = QStringList {
        englishRow(QStringLiteral("{0}/{1}"), QStringLiteral("{0}/{1}")),
        englishRow(QStringLiteral("短{0}"), QStringLiteral("short {0}")),
        // Five user-perceived characters in seven code points.
        englishRow(QStringLiteral("e\u0301e\u0301{0}"), QStringLiteral("accents {0}")),
        englishRow(QStringLiteral("长一点点{0}"), QStringLiteral("longer {0}")),
        englishRow(QStringLiteral("没有占位符"), QStringLiteral("none")),
        englishRow(QStringLiteral("{٣}个项目"), QStringLiteral("{٣} pieces")),
    }.join(QLatin1Char('\n'));
    const QList<L10n::MessageTemplate> templates = L10n::makeMessageTemplates(L10n::parseCatalog(file));
    QStringList sources;
    for (const L10n::MessageTemplate& t : templates)
        sources.append(t.source);
    EXPECT_EQ(sources, (QStringList {QStringLiteral("长一点点{0}"), QStringLiteral("{٣}个项目"),
                                     QStringLiteral("e\u0301e\u0301{0}"), QStringLiteral("短{0}")}));
    // Guards the access to element 1 below.
    ASSERT_EQ(templates.size(), 4);
    // The digit in this token is an Arabic-Indic one. The token is kept as written, so the same
    // characters can be found in the translation: "8个项目" gives the value 8 and then "8 pieces".
    EXPECT_EQ(templates.at(1).placeholders, QStringList {QStringLiteral("{٣}")});
    EXPECT_EQ(L10n::message(QStringLiteral("8个项目"), L::English, L10n::parseCatalog(file), templates),
              QStringLiteral("8 pieces"));
}

TEST(L10n, SharedOperationsFollowTheSelectedLanguage)
{
    const QString source = QStringLiteral("跟随系统");
    // Stops here if the row is missing, since at(8) on an empty list would be out of range.
    ASSERT_TRUE(L10n::catalog().contains(source));
    {
        SharedLanguage german(L::German);
        // Cell 0 is the source text and cell 8 the German one, the same order as in englishRow.
        EXPECT_EQ(L10n::text(source), L10n::catalog().value(source).at(8));
        EXPECT_EQ(L10n::message(source), L10n::catalog().value(source).at(8));
        // The name of the System choice is itself a catalogue text, so it follows the selected
        // language.
        EXPECT_EQ(nativeName(L::System), L10n::catalog().value(source).at(8));
    }
    // The German guard has ended by now; its destructor would otherwise undo this selection.
    SharedLanguage chinese(L::SimplifiedChinese);
    EXPECT_EQ(L10n::text(source), source);
    EXPECT_EQ(L10n::message(source), source);
}
