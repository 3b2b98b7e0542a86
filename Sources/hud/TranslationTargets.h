#pragma once

#include <QStringList>

#include <functional>

// What the HUD's language bar reads and writes of the translation preferences, by
// language identifier ("en-US"). Missing functions read as an empty list.
struct TranslationTargets {
    std::function<QStringList()> languages;
    std::function<QString()> selectedLanguage;
    // False when the language is listed already or the list is full.
    std::function<bool(const QString&)> add;
    // Ignored for an unlisted language.
    std::function<void(const QString&)> select;
    // Every target in declaration order.
    std::function<QStringList()> allLanguages;
    // The Chinese display name, a source text for L10n.
    std::function<QString(const QString&)> displayName;
    int maximumLanguages = 10;

    QStringList listed() const { return languages ? languages() : QStringList(); }
    QString selected() const { return selectedLanguage ? selectedLanguage() : QString(); }
    QString nameOf(const QString& id) const { return displayName ? displayName(id) : id; }
};
