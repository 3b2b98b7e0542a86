#pragma once

#include <QString>
#include <QStringList>

// The text forms conversation names are compared in.
namespace ReplyTextFolding {

// Case, diacritics and character width ignored: compatibility-decomposed, combining marks
// dropped, lower-cased under the system locale.
QString folded(const QString& text);
// The user-perceived characters (grapheme clusters) of a text.
QStringList graphemes(const QString& text);

} // namespace ReplyTextFolding
