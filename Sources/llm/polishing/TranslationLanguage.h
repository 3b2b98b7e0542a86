#pragma once

#include <QList>
#include <QString>

#include <optional>

// The target languages of voice translation, in their fixed order. The raw value (a
// language tag) is the identity that is stored and logged.
enum class TranslationLanguage {
    chineseSimplified,
    englishUS,
    russian,
    japanese,
    korean,
    french,
    german,
    spanish,
    portuguese,
    italian,
    arabic,
    dutch,
    thai,
    vietnamese,
    indonesian,
    turkish,
    hindi,
    traditionalChinese,
    swedish,
    polish,
};

namespace TranslationLanguages {

const QList<TranslationLanguage>& allCases();
// "zh-Hans", "en-US", ...
QString id(TranslationLanguage language);
// Exact, case-sensitive match of a raw value.
std::optional<TranslationLanguage> fromId(const QString& raw);
// The Simplified Chinese name shown in settings and the HUD (translated at display).
QString displayName(TranslationLanguage language);
// The name put into the translation prompt.
QString englishName(TranslationLanguage language);

} // namespace TranslationLanguages
