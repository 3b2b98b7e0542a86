#pragma once

#include <QString>

// Texts from outside the program (a dictionary term learnt from another application, an
// answer, a window's or a file's name) shown as written. Qt renders a tooltip as rich text
// whenever Qt::mightBeRichText says so, and rich text loads the images it names, so
// every tooltip goes through here; labels that show such texts are Qt::PlainText.
namespace PlainText {

// `text` unchanged when Qt shows it as it is, else escaped inside a paragraph that keeps
// its spaces and line breaks.
QString toolTip(const QString& text);

} // namespace PlainText
