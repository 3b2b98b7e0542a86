#pragma once

#include <QString>
#include <QStringView>

#include <optional>

// Two dictations in a row must not glue their sentences: where the text before the caret ends
// a sentence in a script that puts spaces between sentences (Latin, Cyrillic, Greek, Korean
// and the like) and the new text starts with a letter of such a script, one space goes before
// the new text. Chinese and Japanese never take one, on either side.
namespace SentenceSpacing {

bool needsSpace(QStringView beforeCaret, QStringView text);
// `text` as it is to go in after `beforeCaret`; unchanged where the text before is unknown.
QString joined(const std::optional<QString>& beforeCaret, const QString& text);
// The end of a field's text before its caret (or selection) that the rule looks at; none
// where the value or the caret is unknown.
std::optional<QString> tailBefore(const std::optional<QString>& value, std::optional<qint64> caret);

} // namespace SentenceSpacing
