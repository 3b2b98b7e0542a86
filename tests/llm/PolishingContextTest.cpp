/*
 * Pins down how dictionary entries, recent messages and language preferences become the context
 * sent with a voice transcript. The term tests build entries with entry(), pass them through a
 * selector and compare the resulting names in order, so ranking, filtering and size limits are
 * checked together. The prompt tests compare whole strings, which makes a change of wording or
 * spacing show up as a failure. The preference tests write to simulated user defaults or a cloud
 * store and read the outcome back through the same objects, so their steps depend on the ones
 * before.
 */
#include "configuration/AppConfiguration.h"
#include "configuration/ZenuCloudSnapshotStore.h"
#include "llm/polishing/ASRContextAssembler.h"
#include "llm/polishing/TranslationPreferences.h"
#include "llm/polishing/VoicePolishingContext.h"
#include "platform/simulated/SimulatedClock.h"
#include "platform/simulated/SimulatedUserDefaults.h"
#include "support/QtPrinters.h"
#include "support/TempDataRoot.h"

#include <gtest/gtest.h>

namespace {

DictionaryEntry entry(const QString& term, int id, DictionaryBiasStrength bias = DictionaryBiasStrength::normal, qint64 hits = 0)
{
    DictionaryEntry e;
    e.term = term;
    // The id is zero-padded to fill the last 12-digit group of the UUID, so 9 gives a group ending
    // in 009. Ids are therefore predictable and sort in the order of their numbers, which matters
    // when entries tie on everything else.
    e.id = QUuid(QStringLiteral("00000000-0000-0000-0000-%1").arg(id, 12, 10, QLatin1Char('0')));
    e.bias = bias;
    e.hitCount = hits;
    return e;
}

QStringList canonicals(const QList<VoicePolishingTerm>& terms)
{
    QStringList list;
    for (const auto& t : terms)
        list.append(t.canonical);
    return list;
}

QString repeated(const QString& piece, int count)
{
    return piece.repeated(count);
}

} // namespace

TEST(VoicePolishingContext, SafeTerms)
{
    // The rows come in pairs around each limit. Length is accepted at 48 and refused at 49. "sk-"
    // followed by 12 letters is refused, while 11 letters pass. The word "token" passes alone but
    // not with "=" and a value after it, and the full-width colon counts as a separator too. The
    // URL prefix is matched without regard to case.
    const struct {
        QString term;
        bool safe;
    } cases[] = {
        {QString(), false},
        {repeated("a", 49), false},
        {repeated("a", 48), true},
        {QStringLiteral("HTTPS://example.com"), false},
        {QStringLiteral("Http"), false},
        {QStringLiteral("my password: hunter2"), false},
        {QStringLiteral("token=abc"), false},
        {QStringLiteral("API_KEY = 'x'"), false},
        {QStringLiteral("密码：123"), false},
        {QStringLiteral("sk-abcdefghijkl"), false},
        {QStringLiteral("sk-abcdefghijk"), true},
        {QStringLiteral("123456:abcdefghijklmnopqrstu"), false},
        {QStringLiteral("token"), true},
        {QStringLiteral("Kubernetes"), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.term.toStdString());
        EXPECT_EQ(VoicePolishingContext::isSafeTerm(c.term), c.safe);
    }
}

TEST(VoicePolishingContext, SelectTermsRanksRelevanceUseThenBias)
{
    DictionaryEntry spoken = entry("Lumo", 9);
    // The transcript contains this spoken form but not the term itself, so Lumo can be relevant
    // only through spokenForms.
    spoken.spokenForms = {"鲁摩"};
    // Weak bias and no hits would put Vite near the end; its mention in a recent message, in
    // another letter case, lifts it to second place.
    DictionaryEntry inMessages = entry("Vite", 8, DictionaryBiasStrength::weak);
    // The next entries cover the filters: a candidate or rejected entry is left out, and so is one
    // from the personal space when the work space is asked for. The work entry and those with the
    // default space stay in.
    DictionaryEntry candidate = entry("Candidate", 1);
    candidate.confirmationStatus = ConfirmationStatus::candidate;
    DictionaryEntry rejected = entry("Rejected", 1);
    rejected.confirmationStatus = ConfirmationStatus::rejected;
    DictionaryEntry personal = entry("Personal", 1);
    personal.space = AssistantSpace::personal;
    DictionaryEntry work = entry("WorkTerm", 7);
    work.space = AssistantSpace::work;
    // Use outranks bias here: "used" is weak with 5 hits and still precedes "strong" with none. "
    // Padded  " and "padded" tie on hits and bias and are one term after trimming and case
    // folding; the entry with id 1 is kept although it stands later in the list.
    const QList<DictionaryEntry> dictionary{
        entry("weak", 4, DictionaryBiasStrength::weak),   entry("normal", 2, DictionaryBiasStrength::normal),
        entry("strong", 3, DictionaryBiasStrength::strong), entry("used", 6, DictionaryBiasStrength::weak, 5),
        entry("  Padded  ", 5, DictionaryBiasStrength::weak, 9), entry("padded", 1, DictionaryBiasStrength::weak, 9),
        inMessages, spoken, candidate, rejected, personal, work, entry("http://x.y", 1), entry("password: x", 1),
    };
    const auto terms = VoicePolishingContext::selectTerms(dictionary, AssistantSpace::work, QStringLiteral("我说鲁摩"),
                                                          {QStringLiteral("用 vite")});
    // The mended bias order: strong, normal, weak; two spellings of one term give the first.
    EXPECT_EQ(canonicals(terms), (QStringList{"Lumo", "Vite", "padded", "used", "strong", "normal", "WorkTerm", "weak"}));
}

TEST(VoicePolishingContext, SelectTermsBudgetAndCount)
{
    // These 40 terms have three characters each, so the size budget is far from spent and the
    // count limit of 32 decides.
    QList<DictionaryEntry> many;
    for (int i = 0; i < 40; ++i)
        many.append(entry(QStringLiteral("t%1").arg(i, 2, 10, QLatin1Char('0')), i + 1));
    EXPECT_EQ(VoicePolishingContext::selectTerms(many, AssistantSpace::global, {}, {}).size(), 32);

    QList<DictionaryEntry> long40;
    // Each term has 2 + 38 = 40 characters and costs one more than its length. 29 terms cost 29 ×
    // 41 = 1189, and a 30th would bring the total to 1230, so here the budget stops the selection
    // before the count limit does.
    for (int i = 0; i < 40; ++i)
        long40.append(entry(QString::number(i).rightJustified(2, QLatin1Char('0')) + repeated("x", 38), i + 1));
    EXPECT_EQ(VoicePolishingContext::selectTerms(long40, AssistantSpace::global, {}, {}).size(), 29);

    // 24 terms of 48 characters cost 1176; a 48-character term no longer fits, a 3-character one does.
    QList<DictionaryEntry> budget;
    for (int i = 0; i < 25; ++i)
        budget.append(entry(QString::number(i).rightJustified(2, QLatin1Char('0')) + repeated("y", 46), i + 1));
    budget.append(entry("abc", 26));
    const QStringList picked = canonicals(VoicePolishingContext::selectTerms(budget, AssistantSpace::global, {}, {}));
    // The 25th long term would raise 1176 to 1225 and is passed over, while "abc" adds 4 and
    // reaches 1180. A term that does not fit must not end the walk, or the result would be 24.
    EXPECT_EQ(picked.size(), 25);
    EXPECT_EQ(picked.last(), "abc");
}

TEST(VoicePolishingContext, BoundedMessages)
{
    // Six messages at most are kept, and the oldest goes first.
    const QStringList seven{"1", "2", "3", "4", "5", "6", "7"};
    EXPECT_EQ(VoicePolishingContext::boundedMessages(seven), (QStringList{"2", "3", "4", "5", "6", "7"}));
    // The marker counts toward the limit of 1500 characters: 1495 kept characters plus its 5.
    EXPECT_EQ(VoicePolishingContext::boundedMessages({repeated("长", 2000)}), QStringList{repeated("长", 1495) + "［已截断］"});
    // The newest message is served first. Its 10 characters leave 1490 for the older one, which is
    // cut to 1485 plus the 5-character marker; the output still runs from oldest to newest.
    EXPECT_EQ(VoicePolishingContext::boundedMessages({repeated("a", 1498), repeated("b", 10)}),
              (QStringList{repeated("a", 1485) + "［已截断］", repeated("b", 10)}));
    // After 1497 characters 3 remain, too few even for the marker, so the older messages are
    // dropped whole instead of being cut.
    EXPECT_EQ(VoicePolishingContext::boundedMessages({"older", repeated("c", 4), repeated("d", 1497)}),
              QStringList{repeated("d", 1497)});
    EXPECT_EQ(VoicePolishingContext::boundedMessages({" \n ", "x"}), QStringList{"x"});
}

TEST(VoicePolishingContext, EmptyContextPromptIsGolden)
{
    // The transcript is written as a JSON string: the newline and the quotes are escaped, but the
    // slash stays as it is. Unset names print their placeholder texts, and empty lists print 无
    // rather than an empty array.
    const QString prompt = VoicePolishingContext().userPrompt(QStringLiteral("a/b\n\"c\""));
    EXPECT_EQ(prompt, QStringLiteral("当前应用：\"未知\"\n\n对话目标（当前窗口或会话名称，仅供纠错参考）：\"未识别到窗口或会话名称\"\n\n"
                                     "用户本人近期 Zenu 输入（当前聊天会话无法可靠确认，仅不带入历史）（可能尚未发送，仅供纠错参考，JSON 字符串数组）：\n无"
                                     "\n\n热词（仅供纠错参考，JSON 字符串数组）：\n无\n\n本次转写原文（JSON 字符串）：\n\"a/b\\n\\\"c\\\"\""));
}

TEST(VoicePolishingContext, PromptSectionsWithHistoryAndTerms)
{
    VoicePolishingContext context;
    // An empty name differs from an unset one: it prints as "" and not as the placeholder for an
    // unknown application.
    context.applicationName = QString();
    context.conversationTarget = QStringLiteral("群/聊");
    context.historyScope = QStringLiteral("conversation");
    context.ownMessages = {"早", " 好 "};
    // userPrompt() filters the terms itself, whatever the caller put in: "lumo" repeats "Lumo" in
    // another case, the link is unsafe and the empty term is dropped, which leaves two.
    context.terms = {{"Lumo"}, {"lumo"}, {"https://x"}, {""}, {"Vite"}};
    EXPECT_EQ(context.userPrompt(QStringLiteral("嗯")),
              QStringLiteral("当前应用：\"\"\n\n对话目标（当前窗口或会话名称，仅供纠错参考）：\"群/聊\"\n\n"
                             "用户本人在当前聊天会话中的近期 Zenu 输入（可能尚未发送，仅供纠错参考，JSON 字符串数组）：\n[\"早\",\"好\"]"
                             "\n\n热词（仅供纠错参考，JSON 字符串数组）：\n[\"Lumo\",\"Vite\"]\n\n本次转写原文（JSON 字符串）：\n\"嗯\""));
    // The heading that claims the current conversation needs the scope "conversation"; "window"
    // falls back to the cautious wording.
    context.historyScope = QStringLiteral("window");
    EXPECT_TRUE(context.userPrompt("x").contains("用户本人近期 Zenu 输入（当前聊天会话无法可靠确认"));
}

TEST(VoiceSentContextPreferences, CloudOffWinsThenUserDefault)
{
    TempDataRoot root;
    ZenuCloudSnapshotStore store;
    // The configuration is built once, before any snapshot exists, and must still see each later
    // store.replace() and each change to the user defaults.
    const AppConfiguration configuration(root.services(), ZenuConfigurationContext(store));
    EXPECT_TRUE(VoiceSentContextPreferences::isEnabled(configuration));
    root.services().userDefaults->setValue(VoiceSentContextPreferences::enabledKey, false);
    EXPECT_FALSE(VoiceSentContextPreferences::isEnabled(configuration));

    ZenuCloudSnapshot snapshot;
    snapshot.settings = ZenuCloudSettings{};
    // A cloud value of true does not override a local false; it merely leaves the choice to the
    // user default. A cloud value of false, set further down, wins over a local true.
    snapshot.settings->voiceSentContextEnabled = true;
    store.replace(snapshot);
    EXPECT_FALSE(VoiceSentContextPreferences::isEnabled(configuration));
    root.services().userDefaults->setValue(VoiceSentContextPreferences::enabledKey, true);
    EXPECT_TRUE(VoiceSentContextPreferences::isEnabled(configuration));
    snapshot.settings->voiceSentContextEnabled = false;
    store.replace(snapshot);
    EXPECT_FALSE(VoiceSentContextPreferences::isEnabled(configuration));
}

TEST(ASRContextAssemble, OrderLimitsAndBudget)
{
    SimulatedClock clock;
    AssistantSnapshot snapshot;
    // With nothing to offer the result is nullopt, not a context with an empty prompt.
    EXPECT_EQ(ASRContextAssembler::assemble(AssistantSpace::global, snapshot, clock), std::nullopt);

    DictionaryEntry strong = entry("Strong", 1, DictionaryBiasStrength::strong);
    DictionaryEntry corrected = entry("Corrected", 2);
    corrected.lastCorrectedAt = clock.now();
    DictionaryEntry used = entry("Used", 3, DictionaryBiasStrength::normal, 4);
    DictionaryEntry personal = entry("Personal", 4);
    personal.space = AssistantSpace::personal;
    DictionaryEntry work = entry("  Work   Term ", 5);
    work.space = AssistantSpace::work;
    DictionaryEntry candidate = entry("Candidate", 6);
    candidate.confirmationStatus = ConfirmationStatus::candidate;
    // "strong" with normal bias comes first in the list, yet the strong-biased "Strong" represents
    // the pair, as the check on the first id shows. The one-letter "x", the candidate and the key
    // assignment are dropped in both spaces.
    snapshot.userDictionary = {entry("strong", 9), used, corrected, strong, personal, work, candidate, entry("x", 7),
                               entry("api_key=abc", 8)};

    const auto workContext = ASRContextAssembler::assemble(AssistantSpace::work, snapshot, clock);
    ASSERT_TRUE(workContext);
    // Strong bias leads, then a recorded correction, then hits. Runs of spaces inside a term are
    // collapsed, so "  Work   Term " becomes "Work Term".
    EXPECT_EQ(workContext->dictionaryKeywords, (QStringList{"Strong", "Corrected", "Used", "Work Term"}));
    EXPECT_EQ(workContext->dictionaryEntryIDs.size(), 4);
    EXPECT_EQ(workContext->dictionaryEntryIDs.first(), strong.id);
    EXPECT_EQ(workContext->prompt, QStringLiteral("热词提示：Strong、Corrected、Used、Work Term"));
    EXPECT_EQ(workContext->debugSummary, "source=dictionary terms=4 tokens=8");
    EXPECT_EQ(workContext->assembledAt, clock.now());
    // The global space also admits the personal entry, which makes five terms instead of four.
    EXPECT_EQ(ASRContextAssembler::assemble(AssistantSpace::global, snapshot, clock)->dictionaryKeywords.size(), 5);

    AssistantSnapshot seventeen;
    for (int i = 0; i < 17; ++i)
        seventeen.userDictionary.append(entry(QStringLiteral("t%1").arg(i), i + 1));
    const auto sixteen = ASRContextAssembler::assemble(AssistantSpace::global, seventeen, clock);
    EXPECT_EQ(sixteen->dictionaryKeywords.size(), 16);
    EXPECT_EQ(sixteen->dictionaryEntryIDs.size(), 16);

    // Terms worth 58 tokens; then a 3-token term is skipped and a later 2-token one taken.
    AssistantSnapshot budget;
    // Seven terms of 32 letters at four letters a token make 56, and the eight z's add 2, giving
    // 58. Bias fixes the order of the rest: the normal 12-letter term is tried first and would
    // reach 61, then the weak 6-letter one brings the total to exactly 60.
    for (int i = 0; i < 7; ++i)
        budget.userDictionary.append(entry(QString(QChar(u'a' + i)).repeated(32), i + 1, DictionaryBiasStrength::strong));
    budget.userDictionary.append(entry("zzzzzzzz", 20, DictionaryBiasStrength::strong));
    budget.userDictionary.append(entry("abcdefghijkl", 40));
    budget.userDictionary.append(entry("abcdef", 41, DictionaryBiasStrength::weak));
    const auto budgeted = ASRContextAssembler::assemble(AssistantSpace::global, budget, clock);
    ASSERT_TRUE(budgeted);
    EXPECT_TRUE(budgeted->dictionaryKeywords.contains("abcdef"));
    EXPECT_FALSE(budgeted->dictionaryKeywords.contains("abcdefghijkl"));
    EXPECT_EQ(budgeted->debugSummary, "source=dictionary terms=9 tokens=60");
}

TEST(TranslationPreferences, ListSelectionAndEcho)
{
    auto defaults = std::make_shared<SimulatedUserDefaults>();
    // With no stored list, the interface language serves as both list and selection. Reading must
    // not write that fallback back, which the check for empty defaults guards.
    TranslationPreferences prefs(defaults, [] { return QStringList{"ja-JP"}; });
    EXPECT_EQ(prefs.languages(), QList<TranslationLanguage>{TranslationLanguage::japanese});
    EXPECT_EQ(prefs.selectedLanguage(), TranslationLanguage::japanese);
    EXPECT_TRUE(prefs.echoEnabledLanguages().isEmpty());
    EXPECT_TRUE(defaults->all().isEmpty());

    // The region can outweigh the language: "en-TW" gives traditional Chinese. An unsupported
    // language such as Norwegian falls back to simplified Chinese, and regional variants map to
    // the one supported form.
    for (const auto& [preferred, expected] : {std::pair{"en-TW", TranslationLanguage::traditionalChinese},
                                              std::pair{"nb-NO", TranslationLanguage::chineseSimplified},
                                              std::pair{"en-GB", TranslationLanguage::englishUS},
                                              std::pair{"pt-PT", TranslationLanguage::portuguese},
                                              std::pair{"zh-Hans-CN", TranslationLanguage::chineseSimplified},
                                              std::pair{"zh-HK", TranslationLanguage::traditionalChinese}}) {
        TranslationPreferences p(defaults, [preferred] { return QStringList{preferred}; });
        EXPECT_EQ(p.interfaceLanguage(), expected) << preferred;
    }

    // Nine added to the one listed: ten; the eleventh is refused, as is a listed one.
    const auto all = TranslationLanguages::allCases();
    // Japanese must be among the first ten cases for the count to come out: nine additions join
    // the implied Japanese, which is kept once the list is stored.
    for (int i = 0; i < 10; ++i) {
        if (all[i] != TranslationLanguage::japanese) {
            EXPECT_TRUE(prefs.add(all[i]));
        }
    }
    EXPECT_EQ(prefs.languages().size(), 10);
    EXPECT_FALSE(prefs.add(TranslationLanguage::polish));
    EXPECT_FALSE(prefs.add(TranslationLanguage::englishUS));
}

TEST(TranslationPreferences, StoredValuesRemoveMoveAndSortedEcho)
{
    auto defaults = std::make_shared<SimulatedUserDefaults>();
    TranslationPreferences prefs(defaults, [] { return QStringList{"fr-FR"}; });
    // Stored codes must match exactly: "xx-XX" is unknown and "en-us" has the wrong case, so
    // French alone survives. The stored selection "de-DE" is not in that list and gives way to
    // French.
    defaults->setValue(TranslationPreferences::languagesKey, QStringList{"xx-XX", "fr-FR", "en-us"});
    defaults->setValue(TranslationPreferences::selectedLanguageKey, "de-DE");
    EXPECT_EQ(prefs.languages(), QList<TranslationLanguage>{TranslationLanguage::french});
    EXPECT_EQ(prefs.selectedLanguage(), TranslationLanguage::french);

    prefs.setEchoEnabled(true, TranslationLanguage::russian); // not listed: nothing stored
    EXPECT_FALSE(defaults->contains(TranslationPreferences::echoEnabledLanguagesKey));
    ASSERT_TRUE(prefs.add(TranslationLanguage::russian));
    ASSERT_TRUE(prefs.add(TranslationLanguage::englishUS));
    // Adding a language turns its echo on. The codes are stored sorted, so "en-US" precedes
    // "ru-RU" although Russian was added first.
    EXPECT_EQ(defaults->value(TranslationPreferences::echoEnabledLanguagesKey).toStringList(), (QStringList{"en-US", "ru-RU"}));
    EXPECT_TRUE(prefs.isEchoEnabled(TranslationLanguage::englishUS));

    using L = TranslationLanguage;
    // French is already first, so a move to before the start changes nothing.
    prefs.move(L::french, -1);
    EXPECT_EQ(prefs.languages(), (QList<L>{L::french, L::russian, L::englishUS}));
    // The move swaps two places and does not shift the languages between them: French and English
    // trade positions while Russian stays in the middle. A shift would give Russian, English,
    // French.
    prefs.move(L::french, 2);
    EXPECT_EQ(prefs.languages(), (QList<L>{L::englishUS, L::russian, L::french}));

    prefs.select(L::russian);
    // Removing the selected language also clears its echo and stores the first remaining language
    // as the new selection.
    prefs.remove(L::russian);
    EXPECT_EQ(prefs.languages(), (QList<L>{L::englishUS, L::french}));
    EXPECT_EQ(prefs.selectedLanguage(), L::englishUS);
    EXPECT_EQ(defaults->value(TranslationPreferences::selectedLanguageKey), QVariant("en-US"));
    EXPECT_EQ(prefs.echoEnabledLanguages(), QList<L>{L::englishUS});

    // Emptied, the list falls back to the interface language, which loses its echo.
    prefs.setEchoEnabled(true, L::french);
    prefs.remove(L::englishUS);
    prefs.remove(L::french);
    EXPECT_EQ(prefs.languages(), QList<L>{L::french});
    EXPECT_FALSE(prefs.isEchoEnabled(L::french));
}
