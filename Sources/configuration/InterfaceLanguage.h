#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// The interface languages, in picker and catalogue-column order. `System` follows the
// system's preferred languages and is never the resolved language itself.
enum class InterfaceLanguage {
    System,
    SimplifiedChinese,
    TraditionalChinese,
    English,
    Japanese,
    Korean,
    Russian,
    Spanish,
    French,
    German,
    Portuguese,
};

// All eleven cases in order, `System` first.
const QList<InterfaceLanguage>& allInterfaceLanguages();

// The raw value ("system", "zh-Hans", "zh-Hant-TW", "en", ... "pt-BR"), also the locale identifier.
QString toString(InterfaceLanguage language);
// Exactly the eleven raw values, case-sensitive; anything else gives none.
std::optional<InterfaceLanguage> interfaceLanguageFromString(const QString& rawValue);

// The language's name in its own language; for `System` the translated "跟随系统".
QString nativeName(InterfaceLanguage language);
// The speech-recognition locale code; for `System` the code of the language the
// system's preferred languages resolve to right now.
QString doubaoLanguageCode(InterfaceLanguage language);
bool prefersDoubaoRealtimeTranscription(InterfaceLanguage language);

// The interface language for a list of language identifiers in order of preference;
// English when none is recognised. Never `System`.
InterfaceLanguage resolveInterfaceLanguage(const QStringList& preferredLanguages);

// The system's preferred languages (the locale settings: LANGUAGE, LC_ALL, LC_MESSAGES, LANG).
QStringList systemPreferredLanguages();
