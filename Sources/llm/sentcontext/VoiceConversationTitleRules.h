#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <optional>

// Whether a window or row title can name a chat conversation.
namespace VoiceConversationTitleRules {

// Not empty, not one of the exclusions and not a generic title, all compared trimmed and
// lower-cased.
bool isUsable(const QString& title, const QStringList& excluding);

// The one distinct trimmed title of the rows and cells (of all elements when there are
// none); none when there are several or it is empty. Pairs are (title, role).
std::optional<QString> selectedTitle(const QList<QPair<QString, QString>>& titledElements);

// The highlighted conversation row of the applications whose row is recognised by its
// DOM classes.
bool isSelectedChatRow(const QString& bundle, const QString& role, const QStringList& classes,
                       const QStringList& parentClasses = {});

} // namespace VoiceConversationTitleRules
