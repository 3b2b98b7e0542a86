#include "store/DictionaryTextRules.h"

#include <QRegularExpression>
#include <QTextBoundaryFinder>

QString DictionaryTextRules::normalizedDictionaryTerm(const QString& text)
{
    QStringList pieces;
    QString current;
    for (const QChar c : text) {
        if (c.isSpace()) {
            if (!current.isEmpty())
                pieces.append(current);
            current.clear();
        } else {
            current.append(c);
        }
    }
    if (!current.isEmpty())
        pieces.append(current);
    return pieces.join(QLatin1Char(' '));
}

const QSet<QString>& DictionaryTextRules::placeholderTerms()
{
    static const QSet<QString> terms{
        QStringLiteral("随心输入"),        QStringLiteral("现在输入"),
        QStringLiteral("开始输入"),        QStringLiteral("请输入内容"),
        QStringLiteral("请输入"),          QStringLiteral("输入内容"),
        QStringLiteral("message chatgpt"), QStringLiteral("message codex"),
        QStringLiteral("ask anything"),    QStringLiteral("ask for follow-up changes"),
    };
    return terms;
}

bool DictionaryTextRules::isPlaceholder(const QString& text)
{
    return placeholderTerms().contains(text.trimmed().toLower());
}

bool DictionaryTextRules::containsLatinLetter(const QString& text)
{
    for (const QChar c : text) {
        if (c.unicode() < 128 && c.isLetter())
            return true;
    }
    return false;
}

QStringList DictionaryTextRules::correctionTokens(const QString& text)
{
    static const QRegularExpression pattern(QStringLiteral("[A-Za-z][A-Za-z0-9._+\\-]{0,31}|[\\p{Han}]{1,8}"));
    QString flat = text;
    flat.replace(QLatin1Char('\n'), QLatin1Char(' '));
    QStringList tokens;
    auto matches = pattern.globalMatch(flat);
    while (matches.hasNext()) {
        const QString token = matches.next().captured(0);
        if (!token.isEmpty())
            tokens.append(token);
    }
    return tokens;
}

bool DictionaryTextRules::isAllowedAutoDictionaryAlias(const QString& alias)
{
    const QString t = alias.trimmed();
    const int length = characterCount(t);
    if (t.isEmpty() || length >= 25)
        return false;
    if (containsLatinLetter(t))
        return true;
    return length < 13 || correctionTokens(t).size() < 3;
}

int DictionaryTextRules::characterCount(const QString& text)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    while (finder.toNextBoundary() != -1)
        ++count;
    return count;
}
