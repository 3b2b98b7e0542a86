#pragma once

#include "configuration/InterfaceLanguage.h"

#include <QHash>
#include <QList>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <concepts>

// Marks a Simplified Chinese interface text that is kept somewhere (a table, a member)
// and translated later through L10n; the catalogue check then finds it too.
#define L10N_MARK(literal) literal

// Translation of the Simplified Chinese interface texts into the interface language,
// from the catalogue "InterfaceLocalizations.tsv" in the resources folder. Any thread.
namespace L10n {

// Source text (in NFC) to its ten texts in the order of `languages()`.
using Catalog = QHash<QString, QStringList>;

struct MessageTemplate {
    QString source;
    QRegularExpression expression;
    QStringList placeholders;
};

// The catalogue columns: every interface language but `System`.
const QList<InterfaceLanguage>& languages();

// The fixed text in the resolved interface language.
QString text(const QString& source);
QString text(const QString& source, InterfaceLanguage language, const Catalog& catalog);

// Translates the template, then replaces "{0}", "{1}", ... by the arguments in order.
QString format(const QString& templateText, const QStringList& arguments);

inline QString argumentText(const QString& value) { return value; }
inline QString argumentText(QStringView value) { return value.toString(); }
inline QString argumentText(const char* value) { return QString::fromUtf8(value); }
template <typename Number>
    requires std::integral<Number> || std::floating_point<Number>
QString argumentText(Number value) { return QString::number(value); }

template <typename... Arguments>
QString format(const QString& templateText, const Arguments&... arguments)
{
    return format(templateText, QStringList {argumentText(arguments)...});
}

// Translates a text composed in Chinese at run time by recognising it as an instance of
// a catalogue template; the variable parts are put back, translated only where they are
// catalogue texts or templates themselves.
QString message(const QString& composed);
QString message(const QString& composed, InterfaceLanguage language, const Catalog& catalog,
                const QList<MessageTemplate>& templates);

// The catalogue file's text: rows of ten tab-separated non-empty cells, "\n" in a cell
// for a line break; any other line is skipped.
Catalog parseCatalog(const QString& fileText);
// Every key with a placeholder and at least one letter, longest first.
QList<MessageTemplate> makeMessageTemplates(const Catalog& catalog);

// The process's catalogue, read once from the resources folder (empty when missing).
const Catalog& catalog();

} // namespace L10n
