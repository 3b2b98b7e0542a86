#include "configuration/L10n.h"

#include "configuration/ConfigurationText.h"
#include "configuration/InterfaceLanguagePreferences.h"
#include "configuration/L10nFill.h"
#include "platform/ApplicationBundle.h"


#include <algorithm>

namespace {

const QString catalogFileName = QStringLiteral("InterfaceLocalizations.tsv");
constexpr int columnCount = 10;

const QRegularExpression& placeholderExpression()
{
    static const QRegularExpression expression(QStringLiteral(R"(\{\d+\})"),
                                               QRegularExpression::UseUnicodePropertiesOption);
    return expression;
}

// Canonically equivalent texts share one key.
QString catalogKey(const QString& text)
{
    return text.normalized(QString::NormalizationForm_C);
}

bool containsLetter(const QString& text)
{
    for (const char32_t codePoint : text.toUcs4()) {
        switch (QChar::category(codePoint)) {
        case QChar::Letter_Uppercase:
        case QChar::Letter_Lowercase:
        case QChar::Letter_Titlecase:
        case QChar::Letter_Modifier:
        case QChar::Letter_Other:
        case QChar::Mark_NonSpacing:
        case QChar::Mark_SpacingCombining:
        case QChar::Mark_Enclosing:
            return true;
        default:
            break;
        }
    }
    return false;
}

QString loadCatalogText()
{
    const QString path = ApplicationBundle::main().resourcePath(catalogFileName);
    if (path.isEmpty())
        return {};
    return ConfigurationText::readUtf8File(path, ConfigurationText::catalogueFileLimit).value_or(QString());
}

const QList<L10n::MessageTemplate>& processTemplates()
{
    static const QList<L10n::MessageTemplate> templates = L10n::makeMessageTemplates(L10n::catalog());
    return templates;
}

} // namespace

const QList<InterfaceLanguage>& L10n::languages()
{
    static const QList<InterfaceLanguage> list = [] {
        QList<InterfaceLanguage> columns = allInterfaceLanguages();
        columns.removeAll(InterfaceLanguage::System);
        return columns;
    }();
    return list;
}

const L10n::Catalog& L10n::catalog()
{
    static const Catalog loaded = parseCatalog(loadCatalogText());
    return loaded;
}

QString L10n::text(const QString& source)
{
    return text(source, InterfaceLanguagePreferences::shared().resolvedLanguage(), catalog());
}

QString L10n::text(const QString& source, InterfaceLanguage language, const Catalog& catalog)
{
    const qsizetype column = languages().indexOf(language);
    if (column < 0 || language == InterfaceLanguage::SimplifiedChinese)
        return source;
    const auto row = catalog.constFind(catalogKey(source));
    if (row == catalog.constEnd())
        return source;
    return row->at(column);
}

QString L10n::format(const QString& templateText, const QStringList& arguments)
{
    QString result = text(templateText);
    for (qsizetype i = 0; i < arguments.size(); ++i)
        result.replace(QLatin1Char('{') + QString::number(i) + QLatin1Char('}'), arguments.at(i));
    return result;
}

QString L10n::fill(const QString& templateText, const QStringList& values)
{
    QString result;
    result.reserve(templateText.size());
    qsizetype copied = 0;
    for (auto it = placeholderExpression().globalMatch(templateText); it.hasNext();) {
        const QRegularExpressionMatch token = it.next();
        bool ok = false;
        const int index = QStringView(token.captured(0)).mid(1, token.capturedLength(0) - 2).toInt(&ok);
        if (!ok || index < 0 || index >= values.size())
            continue;
        result += QStringView(templateText).mid(copied, token.capturedStart(0) - copied);
        result += values.at(index);
        copied = token.capturedEnd(0);
    }
    result += QStringView(templateText).mid(copied);
    return result;
}

QString L10n::message(const QString& composed)
{
    return message(composed, InterfaceLanguagePreferences::shared().resolvedLanguage(), catalog(), processTemplates());
}

QString L10n::message(const QString& composed, InterfaceLanguage language, const Catalog& catalog,
                      const QList<MessageTemplate>& templates)
{
    if (catalog.contains(catalogKey(composed)))
        return text(composed, language, catalog);
    if (language == InterfaceLanguage::SimplifiedChinese)
        return composed;
    for (const MessageTemplate& candidate : templates) {
        const QRegularExpressionMatch match = candidate.expression.match(composed);
        if (!match.hasMatch() || match.capturedStart(0) != 0 || match.capturedEnd(0) != composed.size())
            continue;
        QHash<QString, QString> values;
        for (qsizetype k = 0; k < candidate.placeholders.size(); ++k) {
            const int group = int(k) + 1;
            if (match.capturedStart(group) < 0)
                return composed;
            const QString value = match.captured(group);
            const QString& token = candidate.placeholders.at(k);
            const auto known = values.constFind(token);
            if (known != values.constEnd() && *known != value)
                return composed;
            values.insert(token, value);
        }
        // A value that is itself one of our texts (a reason inside a frame) is the user's to
        // read too; anything else (a name, a number, a service's words) stays as it came.
        for (auto it = values.begin(); it != values.end(); ++it)
            *it = message(*it, language, catalog, templates);
        QString result = text(candidate.source, language, catalog);
        QList<QRegularExpressionMatch> tokens;
        for (auto it = placeholderExpression().globalMatch(result); it.hasNext();)
            tokens.append(it.next());
        // From the last token back, so earlier offsets stay valid.
        for (auto it = tokens.crbegin(); it != tokens.crend(); ++it) {
            const auto value = values.constFind(it->captured(0));
            if (value != values.constEnd())
                result.replace(it->capturedStart(0), it->capturedLength(0), *value);
        }
        return result;
    }
    return composed;
}

L10n::Catalog L10n::parseCatalog(const QString& fileText)
{
    Catalog parsed;
    // A line ending of carriage return and line feed ends a line like a lone line feed.
    QString normalized = fileText;
    normalized.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    const QStringList lines = normalized.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString& line : lines) {
        QStringList cells = line.split(QLatin1Char('\t'));
        if (cells.size() != columnCount)
            continue;
        bool complete = true;
        for (QString& cell : cells) {
            if (cell.isEmpty()) {
                complete = false;
                break;
            }
            cell.replace(QStringLiteral("\\n"), QStringLiteral("\n"));
        }
        if (!complete)
            continue;
        parsed.insert(catalogKey(cells.first()), cells);
    }
    return parsed;
}

QList<L10n::MessageTemplate> L10n::makeMessageTemplates(const Catalog& catalog)
{
    struct Keyed {
        QString key;
        qsizetype length;
    };
    QList<Keyed> keys;
    for (auto it = catalog.constBegin(); it != catalog.constEnd(); ++it)
        keys.append({it.value().first(), ConfigurationText::characterCount(it.value().first())});
    // Longest first, so a more specific template is tried before a shorter one.
    std::stable_sort(keys.begin(), keys.end(), [](const Keyed& a, const Keyed& b) {
        return a.length != b.length ? a.length > b.length : a.key < b.key;
    });

    QList<MessageTemplate> templates;
    for (const Keyed& keyed : keys) {
        const QString& key = keyed.key;
        QStringList placeholders;
        QStringList literals;
        qsizetype previousEnd = 0;
        for (auto it = placeholderExpression().globalMatch(key); it.hasNext();) {
            const QRegularExpressionMatch token = it.next();
            literals.append(key.mid(previousEnd, token.capturedStart(0) - previousEnd));
            placeholders.append(token.captured(0));
            previousEnd = token.capturedEnd(0);
        }
        if (placeholders.isEmpty())
            continue;
        literals.append(key.mid(previousEnd));
        if (!containsLetter(literals.join(QString())))
            continue;
        QString pattern = QStringLiteral("^");
        for (qsizetype i = 0; i < placeholders.size(); ++i)
            pattern += QRegularExpression::escape(literals.at(i)) + QStringLiteral(R"(([\s\S]*?))");
        pattern += QRegularExpression::escape(literals.last()) + QLatin1Char('$');
        QRegularExpression expression(pattern);
        if (!expression.isValid())
            continue;
        expression.optimize();
        templates.append({key, expression, placeholders});
    }
    return templates;
}
