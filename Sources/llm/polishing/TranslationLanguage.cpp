/*
 * Maps each target language to its tag and names through one constant table. The enum value is the
 * index into that table, so lookups by language are direct, while lookups by tag search row by
 * row. allCases() is built from the same table and so follows its order.
 */
#include "llm/polishing/TranslationLanguage.h"

#include "configuration/L10n.h"

namespace TranslationLanguages {

namespace {

struct Row {
    TranslationLanguage language;
    const char* id;
    const char* displayName;
    const char* englishName;
};

// Rows must stand in the order of the enum: englishUS has the value 1 and must be the second row.
// A language added in one place but not at the same position in the other would shift the names
// and tags of those after it.
const Row rows[] = {
    {TranslationLanguage::chineseSimplified, "zh-Hans", L10N_MARK("简体中文（中国大陆）"), "Simplified Chinese"},
    {TranslationLanguage::englishUS, "en-US", L10N_MARK("英语（美国）"), "English (US)"},
    {TranslationLanguage::russian, "ru-RU", L10N_MARK("俄语"), "Russian"},
    {TranslationLanguage::japanese, "ja-JP", L10N_MARK("日语"), "Japanese"},
    {TranslationLanguage::korean, "ko-KR", L10N_MARK("韩语"), "Korean"},
    {TranslationLanguage::french, "fr-FR", L10N_MARK("法语"), "French"},
    {TranslationLanguage::german, "de-DE", L10N_MARK("德语"), "German"},
    {TranslationLanguage::spanish, "es-ES", L10N_MARK("西班牙语"), "Spanish"},
    {TranslationLanguage::portuguese, "pt-BR", L10N_MARK("葡萄牙语（巴西）"), "Portuguese (Brazil)"},
    {TranslationLanguage::italian, "it-IT", L10N_MARK("意大利语"), "Italian"},
    {TranslationLanguage::arabic, "ar", L10N_MARK("阿拉伯语"), "Arabic"},
    {TranslationLanguage::dutch, "nl-NL", L10N_MARK("荷兰语"), "Dutch"},
    {TranslationLanguage::thai, "th-TH", L10N_MARK("泰语"), "Thai"},
    {TranslationLanguage::vietnamese, "vi-VN", L10N_MARK("越南语"), "Vietnamese"},
    {TranslationLanguage::indonesian, "id-ID", L10N_MARK("印度尼西亚语"), "Indonesian"},
    {TranslationLanguage::turkish, "tr-TR", L10N_MARK("土耳其语"), "Turkish"},
    {TranslationLanguage::hindi, "hi-IN", L10N_MARK("印地语"), "Hindi"},
    {TranslationLanguage::traditionalChinese, "zh-Hant", L10N_MARK("繁体中文"), "Traditional Chinese"},
    {TranslationLanguage::swedish, "sv-SE", L10N_MARK("瑞典语"), "Swedish"},
    {TranslationLanguage::polish, "pl-PL", L10N_MARK("波兰语"), "Polish"},
};

const Row& row(TranslationLanguage language)
{
    // There is no range check, so the value must be a declared enumerator.
    return rows[int(language)];
}

} // namespace

const QList<TranslationLanguage>& allCases()
{
    // Built on the first call and kept for the life of the program, so the returned reference
    // stays valid.
    static const QList<TranslationLanguage> cases = [] {
        QList<TranslationLanguage> list;
        for (const Row& r : rows)
            list.append(r.language);
        return list;
    }();
    return cases;
}

QString id(TranslationLanguage language)
{
    return QString::fromUtf8(row(language).id);
}

std::optional<TranslationLanguage> fromId(const QString& raw)
{
    // An unknown or empty tag matches no row and gives nullopt, which callers use to drop stale
    // stored values.
    for (const Row& r : rows)
        if (raw == QLatin1String(r.id))
            return r.language;
    return std::nullopt;
}

QString displayName(TranslationLanguage language)
{
    return QString::fromUtf8(row(language).displayName);
}

QString englishName(TranslationLanguage language)
{
    return QString::fromUtf8(row(language).englishName);
}

} // namespace TranslationLanguages
