#pragma once

#include <QString>
#include <QStringList>

namespace L10n {

// Fills "{0}", "{1}", ... of an untranslated template in one pass, so the result stays a
// Chinese text that L10n::message can translate where it is shown. A value that holds a
// "{n}" itself is never filled again; a token without a value stays as written.
QString fill(const QString& templateText, const QStringList& values);

template <typename... Values>
QString fill(const QString& templateText, const Values&... values)
{
    return fill(templateText, QStringList {QString(values)...});
}

} // namespace L10n
