/*
 * Keeps the translation targets, the selected one and the echo set as language tags under three
 * keys of the user defaults. Reads go through storedLanguages() and are then checked against
 * languages(), so an entry for a language no longer listed has no effect. Changes read the current
 * list, alter a copy and write it back whole. interfaceLanguage() fills the gap whenever the list
 * would be empty.
 */
#include "llm/polishing/TranslationPreferences.h"

#include "configuration/InterfaceLanguage.h"

#include <algorithm>

// An empty function would throw when called, so it is replaced by the system's own list here.
TranslationPreferences::TranslationPreferences(std::shared_ptr<UserDefaults> defaults, PreferredLanguages preferredLanguages)
    : m_defaults(std::move(defaults))
    , m_preferredLanguages(preferredLanguages ? std::move(preferredLanguages) : PreferredLanguages(systemPreferredLanguages))
{
}

QList<TranslationLanguage> TranslationPreferences::storedLanguages(const QString& key) const
{
    // Tags that name no known language are skipped, so a list of unknown tags reads as empty.
    QList<TranslationLanguage> list;
    for (const QString& raw : m_defaults->value(key).toStringList())
        if (const auto language = TranslationLanguages::fromId(raw))
            list.append(*language);
    return list;
}

QList<TranslationLanguage> TranslationPreferences::languages() const
{
    QList<TranslationLanguage> list = storedLanguages(languagesKey);
    // The fallback is not written back: until something is saved, it follows the system language.
    if (list.isEmpty())
        list.append(interfaceLanguage());
    return list;
}

TranslationLanguage TranslationPreferences::selectedLanguage() const
{
    // A stored selection counts just while it is listed; otherwise the first language stands in,
    // which exists because languages() is never empty.
    const QList<TranslationLanguage> list = languages();
    if (const auto stored = m_defaults->stringValue(selectedLanguageKey))
        if (const auto language = TranslationLanguages::fromId(*stored); language && list.contains(*language))
            return *language;
    return list.first();
}

QList<TranslationLanguage> TranslationPreferences::echoEnabledLanguages() const
{
    const QList<TranslationLanguage> list = languages();
    QList<TranslationLanguage> echo;
    for (const TranslationLanguage language : storedLanguages(echoEnabledLanguagesKey))
        if (list.contains(language))
            echo.append(language);
    return echo;
}

bool TranslationPreferences::isEchoEnabled(TranslationLanguage language) const
{
    return echoEnabledLanguages().contains(language);
}

void TranslationPreferences::setEchoEnabled(bool enabled, TranslationLanguage language)
{
    if (!languages().contains(language))
        return;
    // This is the filtered set, so saving it also drops stored languages that are no longer
    // listed.
    QList<TranslationLanguage> echo = echoEnabledLanguages();
    echo.removeAll(language);
    if (enabled)
        echo.append(language);
    saveEchoEnabledLanguages(echo);
}

bool TranslationPreferences::add(TranslationLanguage language)
{
    // With nothing stored and French as the interface language, adding German saves French and
    // German.
    QList<TranslationLanguage> list = languages();
    if (list.contains(language) || list.size() >= maximumLanguages)
        return false;
    list.append(language);
    save(list);
    // Must follow save(), since setEchoEnabled ignores a language that is not listed yet.
    setEchoEnabled(true, language);
    return true;
}

void TranslationPreferences::remove(TranslationLanguage language)
{
    // Read before the list changes; afterwards selectedLanguage() would already have fallen back
    // to another one.
    const TranslationLanguage selectedBefore = selectedLanguage();
    QList<TranslationLanguage> list = languages();
    list.removeAll(language);
    // Removing the last language may thus bring the same one back, if it is the interface
    // language.
    if (list.isEmpty())
        list.append(interfaceLanguage());
    save(list);
    QList<TranslationLanguage> echo = storedLanguages(echoEnabledLanguagesKey);
    echo.removeAll(language);
    saveEchoEnabledLanguages(echo);
    if (selectedBefore == language)
        m_defaults->setValue(selectedLanguageKey, TranslationLanguages::id(list.first()));
}

void TranslationPreferences::move(TranslationLanguage language, int offset)
{
    QList<TranslationLanguage> list = languages();
    const qsizetype from = list.indexOf(language);
    if (from < 0)
        return;
    const qsizetype to = from + offset;
    if (to < 0 || to >= list.size())
        return;
    list.swapItemsAt(from, to);
    save(list);
}

void TranslationPreferences::select(TranslationLanguage language)
{
    if (languages().contains(language))
        m_defaults->setValue(selectedLanguageKey, TranslationLanguages::id(language));
}

TranslationLanguage TranslationPreferences::interfaceLanguage() const
{
    const QStringList preferred = m_preferredLanguages();
    const QString first = preferred.isEmpty() ? QStringLiteral("zh-hans") : preferred.first().toLower();
    if (first.startsWith(QLatin1String("zh-hant")) || first.contains(QLatin1String("tw")) || first.contains(QLatin1String("hk")))
        return TranslationLanguage::traditionalChinese;
    // The part before the first "-" picks the first language whose tag starts with it: "en-gb"
    // gives "en" and finds "en-US".
    const QString code = first.section(QLatin1Char('-'), 0, 0);
    for (const TranslationLanguage language : TranslationLanguages::allCases())
        if (TranslationLanguages::id(language).toLower().startsWith(code))
            return language;
    return TranslationLanguage::chineseSimplified;
}

void TranslationPreferences::save(const QList<TranslationLanguage>& languages)
{
    QStringList raw;
    for (const TranslationLanguage language : languages)
        raw.append(TranslationLanguages::id(language));
    m_defaults->setValue(languagesKey, raw);
}

void TranslationPreferences::saveEchoEnabledLanguages(const QList<TranslationLanguage>& languages)
{
    QStringList raw;
    for (const TranslationLanguage language : languages)
        if (!raw.contains(TranslationLanguages::id(language)))
            raw.append(TranslationLanguages::id(language));
    // Sorted by tag, so the same set is stored the same way whatever the order of switching.
    std::sort(raw.begin(), raw.end());
    m_defaults->setValue(echoEnabledLanguagesKey, raw);
}
