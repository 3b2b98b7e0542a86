#include "configuration/L10n.h"

#include <gtest/gtest.h>

#include <QDirIterator>
#include <QRegularExpression>

#include <set>

// The shipped catalogue against the code: every interface text handed to L10n as a
// literal needs a row, and every row must be complete.

namespace {

const QString sourceRoot = QStringLiteral(ORVANE_SOURCE_DIR);
const QString cataloguePath = QStringLiteral("Resources/InterfaceLocalizations.tsv");

struct FoundText {
    QString text;
    int line;
};

QString readText(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// Reads a C++ string literal starting at `at` (its opening quote); returns the text and
// moves `at` past the closing quote, or none when it is not a plain literal.
std::optional<QString> readLiteral(const QString& code, qsizetype& at)
{
    if (at >= code.size() || code.at(at) != QLatin1Char('"'))
        return std::nullopt;
    QString text;
    for (qsizetype i = at + 1; i < code.size(); ++i) {
        const QChar c = code.at(i);
        if (c == QLatin1Char('"')) {
            at = i + 1;
            return text;
        }
        if (c == QLatin1Char('\n'))
            return std::nullopt;
        if (c != QLatin1Char('\\')) {
            text += c;
            continue;
        }
        if (++i >= code.size())
            return std::nullopt;
        switch (code.at(i).unicode()) {
        case 'n': text += QLatin1Char('\n'); break;
        case 't': text += QLatin1Char('\t'); break;
        case 'r': text += QLatin1Char('\r'); break;
        default: text += code.at(i); break; // \" \\ \'
        }
    }
    return std::nullopt;
}

void skipSpace(const QString& code, qsizetype& at)
{
    while (at < code.size() && code.at(at).isSpace())
        ++at;
}

// The literal first arguments of L10n::text, L10n::format and L10N_MARK in a source file,
// also when wrapped in QStringLiteral, QString::fromUtf8 or QString, with u8/u prefixes,
// and with adjacent literals joined. Calls with any other first argument are not checked.
QList<FoundText> interfaceTexts(const QString& code)
{
    static const QRegularExpression call(QStringLiteral(R"((?:\bL10n::(?:text|format)|\bL10N_MARK)\s*\()"));
    static const QRegularExpression wrapper(QStringLiteral(R"(\G(?:QStringLiteral|QString::fromUtf8|QString)\s*\(\s*)"));
    static const QRegularExpression prefix(QStringLiteral(R"(\G(?:u8|u|U|L)(?="))"));
    QList<FoundText> found;
    for (auto it = call.globalMatch(code); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        qsizetype at = m.capturedEnd(0);
        skipSpace(code, at);
        if (const auto w = wrapper.match(code, at); w.hasMatch())
            at = w.capturedEnd(0);
        QString text;
        bool any = false;
        for (;;) {
            skipSpace(code, at);
            if (const auto p = prefix.match(code, at); p.hasMatch())
                at = p.capturedEnd(0);
            const auto literal = readLiteral(code, at);
            if (!literal)
                break;
            text += *literal;
            any = true;
        }
        if (any)
            found.append({text, int(code.left(m.capturedStart(0)).count(QLatin1Char('\n'))) + 1});
    }
    return found;
}

QStringList placeholders(const QString& text)
{
    static const QRegularExpression token(QStringLiteral(R"(\{\d+\})"), QRegularExpression::UseUnicodePropertiesOption);
    QStringList tokens;
    for (auto it = token.globalMatch(text); it.hasNext();)
        tokens.append(it.next().captured(0));
    tokens.sort();
    tokens.removeDuplicates();
    return tokens;
}

} // namespace

TEST(L10nCatalogue, FindsLiteralTextsInEveryCallForm)
{
    const QString code = QStringLiteral(
        "label->setText(L10n::text(QStringLiteral(\"登录\")));\n"
        "auto a = L10n::text(\"退出\");\n"
        "auto b = L10n::format(QStringLiteral(\"当前版本 {0}\"), version);\n"
        "auto c = L10n::text(u\"拼接\" \"文本\");\n"
        "auto d = L10n::text(QString::fromUtf8(\"第一行\\n第二行 \\\"引号\\\"\"));\n"
        "static const char* kept = L10N_MARK(\"稍后翻译\");\n"
        "auto e = L10n::text(title);\n"
        "auto f = L10n::text(\n    QStringLiteral(\"换行参数\"), language, catalog);\n");
    QStringList texts;
    QList<int> lines;
    for (const FoundText& f : interfaceTexts(code)) {
        texts.append(f.text);
        lines.append(f.line);
    }
    EXPECT_EQ(texts, (QStringList {QStringLiteral("登录"), QStringLiteral("退出"), QStringLiteral("当前版本 {0}"),
                                   QStringLiteral("拼接文本"), QStringLiteral("第一行\n第二行 \"引号\""),
                                   QStringLiteral("稍后翻译"), QStringLiteral("换行参数")}));
    EXPECT_EQ(lines, (QList<int> {1, 2, 3, 4, 5, 6, 8}));
}

TEST(L10nCatalogue, EveryInterfaceTextInSourcesHasARow)
{
    const L10n::Catalog catalog = L10n::parseCatalog(readText(sourceRoot + QLatin1Char('/') + cataloguePath));
    QStringList missing;
    int checked = 0;
    QDirIterator files(sourceRoot + QStringLiteral("/Sources"), {QStringLiteral("*.cpp"), QStringLiteral("*.h")},
                       QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString path = files.next();
        const QString relative = QDir(sourceRoot).relativeFilePath(path);
        for (const FoundText& found : interfaceTexts(readText(path))) {
            ++checked;
            if (!catalog.contains(found.text.normalized(QString::NormalizationForm_C)))
                missing.append(QStringLiteral("  %1:%2: \"%3\"")
                                   .arg(relative)
                                   .arg(found.line)
                                   .arg(QString(found.text).replace(QLatin1Char('\n'), QStringLiteral("\\n"))));
        }
    }
    EXPECT_GT(checked, 0);
    EXPECT_TRUE(missing.isEmpty())
        << "Interface texts without a row in " << cataloguePath.toStdString()
        << " (add one line per text: the Chinese source, then its translations into zh-Hant-TW, en, ja, ko, ru, es,"
           " fr, de, pt-BR, separated by tabs, \\n for a line break):\n"
        << missing.join(QLatin1Char('\n')).toStdString();
}

TEST(L10nCatalogue, ShippedRowsAreCompleteUniqueAndKeepTheirPlaceholders)
{
    const QString file = readText(sourceRoot + QLatin1Char('/') + cataloguePath);
    ASSERT_FALSE(file.isEmpty()) << cataloguePath.toStdString() << " is missing or empty";
    const QStringList lines = QString(file).replace(QStringLiteral("\r\n"), QStringLiteral("\n")).split(QLatin1Char('\n'));
    QStringList problems;
    std::set<QString> keys;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString& line = lines.at(i);
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        const QString where = QStringLiteral("  line %1: ").arg(i + 1);
        const L10n::Catalog one = L10n::parseCatalog(line);
        if (one.size() != 1) {
            problems.append(where + QStringLiteral("not ten non-empty tab-separated cells (%1 cells): %2")
                                        .arg(line.split(QLatin1Char('\t')).size())
                                        .arg(line.left(60)));
            continue;
        }
        const QStringList cells = one.begin().value();
        if (!keys.insert(one.begin().key()).second)
            problems.append(where + QStringLiteral("repeats the row of \"%1\"").arg(cells.first()));
        const QStringList expected = placeholders(cells.first());
        for (qsizetype column = 1; column < cells.size(); ++column) {
            if (placeholders(cells.at(column)) != expected)
                problems.append(where + QStringLiteral("the %1 text \"%2\" does not use the placeholders %3")
                                            .arg(toString(L10n::languages().at(column)), cells.at(column),
                                                 expected.join(QLatin1Char(' '))));
        }
    }
    EXPECT_TRUE(problems.isEmpty()) << cataloguePath.toStdString() << ":\n"
                                    << problems.join(QLatin1Char('\n')).toStdString();
}
