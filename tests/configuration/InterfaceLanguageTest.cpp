#include "configuration/InterfaceLanguage.h"
#include "configuration/InterfaceLanguagePicker.h"
#include "configuration/InterfaceLanguagePreferences.h"
#include "configuration/L10n.h"
#include "platform/simulated/SimulatedUserDefaults.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEvent>
#include <QSignalSpy>
#include <QWidget>

TEST(InterfaceLanguage, ResolvesPreferredLanguageLists)
{
    using L = InterfaceLanguage;
    struct Case {
        QStringList preferred;
        InterfaceLanguage expected;
    };
    const Case cases[] {
        {{}, L::English},
        {{"it-IT", "nl-NL"}, L::English},
        {{"it-IT", "de-DE"}, L::German},
        {{"zh-TW"}, L::TraditionalChinese},
        {{"zh_HK"}, L::TraditionalChinese},
        {{"zh-MO"}, L::TraditionalChinese},
        {{"ZH-Hant"}, L::TraditionalChinese},
        {{"zh-Hans-HK"}, L::SimplifiedChinese},
        {{"zh-CN"}, L::SimplifiedChinese},
        {{"zh-SG"}, L::SimplifiedChinese},
        {{"zh"}, L::SimplifiedChinese},
        {{"zh-TW", "en-US"}, L::TraditionalChinese},
        {{"en-US", "zh-TW"}, L::English},
        {{"pt-PT"}, L::Portuguese},
        {{"pt"}, L::Portuguese},
        {{"en-GB"}, L::English},
        {{"es-419"}, L::Spanish},
        {{"fr_CA"}, L::French},
        {{"ja-JP"}, L::Japanese},
        {{"ko"}, L::Korean},
        {{"ru-RU"}, L::Russian},
        {{"", "-", "de"}, L::German},
        // Locale names as the C library spells them.
        {{"de_DE.UTF-8"}, L::German},
        {{"system", "C"}, L::English},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.preferred.join(QLatin1Char(',')).toStdString());
        EXPECT_EQ(resolveInterfaceLanguage(c.preferred), c.expected);
    }
}

TEST(InterfaceLanguage, RawValuesAreExactAndCaseSensitive)
{
    for (const InterfaceLanguage language : allInterfaceLanguages())
        EXPECT_EQ(interfaceLanguageFromString(toString(language)), language);
    EXPECT_EQ(allInterfaceLanguages().size(), 11);
    EXPECT_EQ(allInterfaceLanguages().first(), InterfaceLanguage::System);
    for (const char* bad : {"zh-hans", "English", "english", "zh-Hant", "pt", ""})
        EXPECT_EQ(interfaceLanguageFromString(QString::fromLatin1(bad)), std::nullopt) << bad;
    EXPECT_EQ(doubaoLanguageCode(InterfaceLanguage::TraditionalChinese), QStringLiteral("zh-CN"));
    EXPECT_EQ(doubaoLanguageCode(InterfaceLanguage::Spanish), QStringLiteral("es-MX"));
    EXPECT_TRUE(prefersDoubaoRealtimeTranscription(InterfaceLanguage::English));
    EXPECT_FALSE(prefersDoubaoRealtimeTranscription(InterfaceLanguage::System));
    EXPECT_FALSE(prefersDoubaoRealtimeTranscription(InterfaceLanguage::Japanese));
}

namespace {

// Preferences over in-memory defaults and a system language list the test changes.
struct PreferencesFixture {
    std::shared_ptr<SimulatedUserDefaults> defaults = std::make_shared<SimulatedUserDefaults>();
    QStringList systemLanguages {QStringLiteral("fr-FR")};

    std::unique_ptr<InterfaceLanguagePreferences> make()
    {
        return std::make_unique<InterfaceLanguagePreferences>(defaults, [this] { return systemLanguages; });
    }

    void changeSystemLocale(const QStringList& languages)
    {
        systemLanguages = languages;
        QEvent event(QEvent::LocaleChange);
        QCoreApplication::sendEvent(QCoreApplication::instance(), &event);
    }
};

} // namespace

TEST(InterfaceLanguagePreferences, UnknownStoredSelectionReadsAsSystemAndStaysStored)
{
    for (const char* stored : {"zh-hans", "English"}) {
        SCOPED_TRACE(stored);
        PreferencesFixture f;
        f.defaults->setValue(InterfaceLanguagePreferences::key, QString::fromLatin1(stored));
        auto preferences = f.make();
        EXPECT_EQ(preferences->selection(), InterfaceLanguage::System);
        EXPECT_EQ(preferences->resolvedLanguage(), InterfaceLanguage::French);
        EXPECT_EQ(f.defaults->stringValue(InterfaceLanguagePreferences::key), QString::fromLatin1(stored));
    }
    PreferencesFixture f;
    f.defaults->setValue(InterfaceLanguagePreferences::key, QStringLiteral("zh-Hant-TW"));
    EXPECT_EQ(f.make()->resolvedLanguage(), InterfaceLanguage::TraditionalChinese);
}

TEST(InterfaceLanguagePreferences, SelectStoresAndPublishesEvenWhenUnchanged)
{
    PreferencesFixture f;
    auto preferences = f.make();
    QSignalSpy selections(preferences.get(), &InterfaceLanguagePreferences::selectionChanged);
    QSignalSpy resolved(preferences.get(), &InterfaceLanguagePreferences::resolvedLanguageChanged);
    preferences->select(InterfaceLanguage::Japanese);
    preferences->select(InterfaceLanguage::Japanese);
    EXPECT_EQ(f.defaults->stringValue(InterfaceLanguagePreferences::key), QStringLiteral("ja"));
    EXPECT_EQ(selections.size(), 2);
    EXPECT_EQ(resolved.size(), 2);
    preferences->select(InterfaceLanguage::System);
    EXPECT_EQ(f.defaults->stringValue(InterfaceLanguagePreferences::key), QStringLiteral("system"));
    EXPECT_EQ(preferences->resolvedLanguage(), InterfaceLanguage::French);
    EXPECT_EQ(f.make()->selection(), InterfaceLanguage::System);
}

TEST(InterfaceLanguagePreferences, LocaleChangeReResolvesOnlyWhileFollowingTheSystem)
{
    PreferencesFixture f;
    auto preferences = f.make();
    preferences->select(InterfaceLanguage::Japanese);
    QSignalSpy resolved(preferences.get(), &InterfaceLanguagePreferences::resolvedLanguageChanged);
    f.changeSystemLocale({QStringLiteral("de-DE")});
    EXPECT_EQ(preferences->resolvedLanguage(), InterfaceLanguage::Japanese);
    EXPECT_EQ(resolved.size(), 0);

    preferences->select(InterfaceLanguage::System);
    EXPECT_EQ(preferences->resolvedLanguage(), InterfaceLanguage::German);
    f.changeSystemLocale({QStringLiteral("zh-TW")});
    EXPECT_EQ(preferences->resolvedLanguage(), InterfaceLanguage::TraditionalChinese);
    // Published even when the resolved language stays the same, once per change.
    resolved.clear();
    f.changeSystemLocale({QStringLiteral("zh-HK")});
    EXPECT_EQ(resolved.size(), 1);
}

TEST(InterfaceLanguagePicker, ListsFollowSystemInTheCurrentLanguageThenNativeNames)
{
    PreferencesFixture f;
    auto preferences = f.make();
    preferences->select(InterfaceLanguage::English);
    InterfaceLanguagePicker picker(*preferences);
    ASSERT_EQ(picker.count(), 11);
    EXPECT_EQ(picker.itemText(0), L10n::text(QStringLiteral("跟随系统"), InterfaceLanguage::English, L10n::catalog()));
    EXPECT_NE(picker.itemText(0), QStringLiteral("跟随系统"));
    EXPECT_EQ(picker.itemText(2), QStringLiteral("繁體中文（台灣）"));
    EXPECT_EQ(picker.itemText(10), QStringLiteral("Português (Brasil)"));
    EXPECT_EQ(picker.currentIndex(), 3);
    EXPECT_EQ(picker.objectName(), QStringLiteral("interface-language-en"));

    // Choosing an entry selects it; the "跟随系统" entry follows the new language.
    picker.activated(1);
    EXPECT_EQ(preferences->selection(), InterfaceLanguage::SimplifiedChinese);
    EXPECT_EQ(f.defaults->stringValue(InterfaceLanguagePreferences::key), QStringLiteral("zh-Hans"));
    EXPECT_EQ(picker.itemText(0), QStringLiteral("跟随系统"));
    EXPECT_EQ(picker.currentIndex(), 1);
    EXPECT_EQ(picker.accessibleName(), QStringLiteral("界面语言"));
}

TEST(InterfaceLanguagePicker, WindowLocaleFollowsTheResolvedLanguage)
{
    PreferencesFixture f;
    auto preferences = f.make();
    preferences->select(InterfaceLanguage::TraditionalChinese);
    QWidget window;
    applyInterfaceLanguage(&window, *preferences);
    EXPECT_EQ(window.locale().language(), QLocale::Chinese);
    EXPECT_EQ(window.locale().script(), QLocale::TraditionalHanScript);
    EXPECT_EQ(window.locale().territory(), QLocale::Taiwan);
    preferences->select(InterfaceLanguage::Portuguese);
    EXPECT_EQ(window.locale().name(), QStringLiteral("pt_BR"));
}
