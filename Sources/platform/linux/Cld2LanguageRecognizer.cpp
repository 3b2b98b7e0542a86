/*
 * Converts the text to UTF-8, lets CLD2 rank its languages and maps the first one to a
 * RecognizedLanguage, or to no value when nothing was scored or the language is unknown.
 */
#include "platform/linux/Cld2LanguageRecognizer.h"

#include <compact_lang_det.h>

std::optional<RecognizedLanguage> Cld2LanguageRecognizer::dominantLanguage(const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    CLD2::Language top[3];
    int percents[3];
    int textBytes = 0;
    bool reliable = false;
    // The length counts UTF-8 bytes, not characters: two Cyrillic letters are 4. The true marks
    // plain text, so angle brackets are not parsed as HTML.
    CLD2::DetectLanguageSummary(utf8.constData(), int(utf8.size()), true, top, percents, &textBytes, &reliable);
    // With no letters to score the detector still names its default language.
    if (textBytes == 0)
        return std::nullopt;
    switch (top[0]) {
    case CLD2::UNKNOWN_LANGUAGE:
    case CLD2::TG_UNKNOWN_LANGUAGE:
        return std::nullopt;
    case CLD2::ENGLISH:
        return RecognizedLanguage::english;
    case CLD2::RUSSIAN:
        return RecognizedLanguage::russian;
    case CLD2::KOREAN:
        return RecognizedLanguage::korean;
    case CLD2::CHINESE:
        return RecognizedLanguage::simplifiedChinese;
    case CLD2::CHINESE_T:
        return RecognizedLanguage::traditionalChinese;
    // A language CLD2 knows but this enum does not name, which is different from no answer.
    default:
        return RecognizedLanguage::other;
    }
}
