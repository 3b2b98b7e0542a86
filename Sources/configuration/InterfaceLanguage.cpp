#include "configuration/InterfaceLanguage.h"

#include "configuration/L10n.h"

#include <QLocale>

namespace {

struct LanguageFacts {
    InterfaceLanguage language;
    const char* rawValue;
    const char* nativeName;
    const char* doubaoCode;
    bool prefersRealtime;
};

// One row per case, in `allInterfaceLanguages()` order.
constexpr LanguageFacts facts[] = {
    {InterfaceLanguage::System, "system", nullptr, nullptr, false},
    {InterfaceLanguage::SimplifiedChinese, "zh-Hans", "简体中文", "zh-CN", true},
    {InterfaceLanguage::TraditionalChinese, "zh-Hant-TW", "繁體中文（台灣）", "zh-CN", true},
    {InterfaceLanguage::English, "en", "English", "en-US", true},
    {InterfaceLanguage::Japanese, "ja", "日本語", "ja-JP", false},
    {InterfaceLanguage::Korean, "ko", "한국어", "ko-KR", false},
    {InterfaceLanguage::Russian, "ru", "Русский", "ru-RU", false},
    {InterfaceLanguage::Spanish, "es", "Español", "es-MX", false},
    {InterfaceLanguage::French, "fr", "Français", "fr-FR", false},
    {InterfaceLanguage::German, "de", "Deutsch", "de-DE", false},
    {InterfaceLanguage::Portuguese, "pt-BR", "Português (Brasil)", "pt-BR", false},
};

const LanguageFacts& factsOf(InterfaceLanguage language)
{
    return facts[static_cast<int>(language)];
}

} // namespace

const QList<InterfaceLanguage>& allInterfaceLanguages()
{
    static const QList<InterfaceLanguage> all = [] {
        QList<InterfaceLanguage> list;
        for (const LanguageFacts& f : facts)
            list.append(f.language);
        return list;
    }();
    return all;
}

QString toString(InterfaceLanguage language)
{
    return QString::fromLatin1(factsOf(language).rawValue);
}

std::optional<InterfaceLanguage> interfaceLanguageFromString(const QString& rawValue)
{
    for (const LanguageFacts& f : facts) {
        if (rawValue == QLatin1String(f.rawValue))
            return f.language;
    }
    return std::nullopt;
}

QString nativeName(InterfaceLanguage language)
{
    if (language == InterfaceLanguage::System)
        return L10n::text(QStringLiteral("跟随系统"));
    return QString::fromUtf8(factsOf(language).nativeName);
}

QString doubaoLanguageCode(InterfaceLanguage language)
{
    if (language == InterfaceLanguage::System)
        language = resolveInterfaceLanguage(systemPreferredLanguages());
    return QString::fromLatin1(factsOf(language).doubaoCode);
}

bool prefersDoubaoRealtimeTranscription(InterfaceLanguage language)
{
    return factsOf(language).prefersRealtime;
}

InterfaceLanguage resolveInterfaceLanguage(const QStringList& preferredLanguages)
{
    for (const QString& identifier : preferredLanguages) {
        const QStringList parts =
            identifier.toLower().replace(QLatin1Char('_'), QLatin1Char('-')).split(QLatin1Char('-'), Qt::SkipEmptyParts);
        if (parts.isEmpty())
            continue;
        const QString& first = parts.first();
        if (first == QLatin1String("zh")) {
            if (parts.contains(QLatin1String("hans")))
                return InterfaceLanguage::SimplifiedChinese;
            for (const char* traditional : {"hant", "tw", "hk", "mo"}) {
                if (parts.contains(QLatin1String(traditional)))
                    return InterfaceLanguage::TraditionalChinese;
            }
            return InterfaceLanguage::SimplifiedChinese;
        }
        if (first == QLatin1String("pt"))
            return InterfaceLanguage::Portuguese;
        for (const LanguageFacts& f : facts) {
            if (f.language == InterfaceLanguage::System)
                continue;
            if (QString::fromLatin1(f.rawValue).section(QLatin1Char('-'), 0, 0) == first)
                return f.language;
        }
    }
    return InterfaceLanguage::English;
}

QStringList systemPreferredLanguages()
{
    return QLocale::system().uiLanguages();
}
