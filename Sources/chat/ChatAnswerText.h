#pragma once

#include "configuration/L10n.h"

#include <QString>

// The answers the assistant composes itself and keeps in the chat history in Chinese (a
// request that failed, a reply draft's outcome), shown in the interface language. Only the
// frame of such an answer is ours to translate: the draft and its check text, as the model
// wrote them, and any answer of the model stay as written.
namespace ChatAnswerText {

// The stored answer as the user reads it now.
QString displayed(const QString& stored);
// With a given language and catalogue (`templates` made from it by L10n).
QString displayed(const QString& stored, InterfaceLanguage language, const L10n::Catalog& catalog,
                  const QList<L10n::MessageTemplate>& templates);

// The frames recognised, untranslated (each is a catalogue text).
QStringList frames();

} // namespace ChatAnswerText
