#pragma once

#include "llm/polishing/TranslationLanguage.h"
#include "platform/UserDefaults.h"

#include <QStringList>

#include <functional>
#include <memory>

// The user's target languages (ordered, never empty), the selected one and the languages
// whose spoken source is echoed after a translation, kept in the user defaults. Every
// read goes to the defaults afresh.
class TranslationPreferences {
public:
    static inline const QString languagesKey = QStringLiteral("Orvane.translation.languages");
    static inline const QString selectedLanguageKey = QStringLiteral("Orvane.translation.selectedLanguage");
    static inline const QString echoEnabledLanguagesKey = QStringLiteral("Orvane.translation.echoEnabledLanguages");
    // The most languages `add` lets into the list (a longer stored list is read as it is).
    static constexpr int maximumLanguages = 10;

    using PreferredLanguages = std::function<QStringList()>;

    explicit TranslationPreferences(std::shared_ptr<UserDefaults> defaults,
                                    PreferredLanguages preferredLanguages = nullptr);

    QList<TranslationLanguage> languages() const;
    TranslationLanguage selectedLanguage() const;
    QList<TranslationLanguage> echoEnabledLanguages() const;
    bool isEchoEnabled(TranslationLanguage language) const;

    void setEchoEnabled(bool enabled, TranslationLanguage language);
    // False, changing nothing, when listed already or the list is full.
    bool add(TranslationLanguage language);
    void remove(TranslationLanguage language);
    // Swaps with the language `offset` places away; nothing when that is off the list.
    void move(TranslationLanguage language, int offset);
    void select(TranslationLanguage language);

    // The default target: from the first of the system's preferred languages.
    TranslationLanguage interfaceLanguage() const;

private:
    QList<TranslationLanguage> storedLanguages(const QString& key) const;
    void save(const QList<TranslationLanguage>& languages);
    void saveEchoEnabledLanguages(const QList<TranslationLanguage>& languages);

    std::shared_ptr<UserDefaults> m_defaults;
    PreferredLanguages m_preferredLanguages;
};
