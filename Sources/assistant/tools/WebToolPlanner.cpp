/*
 * Decides from the wording of a request whether and how to use the web, and writes the text that
 * goes with a search. detectLinks() finds candidate addresses and publicURLs() keeps those that
 * pass the public-address check; plan() and requiresWebAccess() both build on that, with links
 * taking precedence over words. searchKind() sorts a text by word lists and length, and
 * researchPolicy() picks the limits from it. temporalContext() turns relative days into dates,
 * which searchQueries() adds to its query. Apart from constant tables, nothing is shared between
 * calls.
 */
#include "assistant/tools/WebToolPlanner.h"

#include "assistant/tools/ToolArguments.h"
#include "assistant/tools/WebFetchSafety.h"

#include <QLocale>
#include <QRegularExpression>

namespace WebToolPlanner {

namespace {

// Compares case-sensitively and by substring. Callers pass lower-cased text, so Latin phrases in
// the lists must be lower case or they will not match.
bool containsAny(const QString& text, const QStringList& phrases)
{
    for (const QString& phrase : phrases) {
        if (text.contains(phrase))
            return true;
    }
    return false;
}

const QStringList webNeed = {"搜索", "搜一下", "查一下", "查查", "网上查", "上网查", "联网", "web search",
                             "最新", "近期新闻", "今天的新闻", "实时", "官网", "当前价格", "现在价格", "最新价格",
                             "官网价格", "网上价格", "价格查询", "汇率", "天气", "股价", "发布了什么", "发生了什么"};
const QStringList crossCheck = {"交叉验证", "多来源", "多个来源", "对比来源", "核对来源", "cross-check", "cross check"};
const QStringList deepResearchWords = {"分析", "对比", "比较", "总结", "为什么", "原因", "影响", "趋势",
                                       "研究", "解读", "交叉验证", "多来源", "多个来源", "核对来源", "verify", "research"};
// Consulted after deepResearchWords. Matching by substring lets the single "票" cover longer words
// such as 门票.
const QStringList quickFactWords = {"天气", "几点", "什么时候", "几场", "票价", "票", "地址", "在哪", "在哪儿",
                                    "怎么去", "今天", "明天", "后天", "现在", "当前", "实时", "日程", "演唱会",
                                    "开场", "开票", "人数", "多少", "几号", "航班", "火车", "地铁", "门票"};
const QStringList markets = {"股价", "股票", "汇率", "市值", "财报", "finance", "stock"};
const QStringList news = {"新闻", "发生了什么", "发布了什么", "最新消息", "news"};
const QStringList shopping = {"价格", "多少钱", "售价", "优惠", "折扣", "price"};
const QStringList weekend = {"这周六日", "本周六日", "这周末", "本周末", "这个周末", "周末"};

QString dayText(const QDate& date)
{
    // A fixed locale keeps the weekday Chinese whatever the system language is; a Wednesday reads
    // 星期三.
    static const QLocale chinese(QLocale::Chinese, QLocale::China);
    return date.toString(QStringLiteral("yyyy-MM-dd")) + QStringLiteral("（") + chinese.dayName(date.dayOfWeek(), QLocale::LongFormat) +
           QStringLiteral("）");
}

} // namespace

QList<QUrl> detectLinks(const QString& text)
{
    // Addresses with a scheme, and bare names ("www.example.com", "example.com/news") read
    // as http. A bare name starts after no ASCII word character, dot, "@" or "/" (so an
    // e-mail address or the middle of a path is none) and ends in a letters-only top label.
    static const QRegularExpression link(
        QStringLiteral(R"((?:https?://|www\.)[^\s<>"'\x{3000}-\x{303F}\x{FF00}-\x{FFEF}]+)"
                       R"(|(?<![A-Za-z0-9._@/:-])(?:[A-Za-z0-9](?:[A-Za-z0-9-]{0,61}[A-Za-z0-9])?\.)+[A-Za-z]{2,24})"
                       R"((?![A-Za-z0-9_@-])(?::[0-9]{1,5})?(?:[/?#][^\s<>"'\x{3000}-\x{303F}\x{FF00}-\x{FFEF}]*)?)"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption);
    static const QString trailing = QStringLiteral(".,;:!?)]}'\"");
    QList<QUrl> links;
    for (auto it = link.globalMatch(text); it.hasNext();) {
        QString candidate = it.next().captured(0);
        while (!candidate.isEmpty() && trailing.contains(candidate.back()))
            candidate.chop(1);
        if (!candidate.startsWith(QLatin1String("http://"), Qt::CaseInsensitive)
            && !candidate.startsWith(QLatin1String("https://"), Qt::CaseInsensitive))
            candidate.prepend(QStringLiteral("http://"));
        const QUrl url(candidate, QUrl::TolerantMode);
        if (url.isValid() && !url.host().isEmpty())
            links.append(url);
    }
    return links;
}

QCoro::Task<QList<QUrl>> publicURLs(QString text, std::shared_ptr<HostResolver> resolver, std::chrono::milliseconds resolveDeadline)
{
    // Tasks and lists are named before they are awaited or looped over: GCC 12 mishandles
    // temporaries that live across a co_await.
    QList<QUrl> kept;
    const QList<QUrl> links = detectLinks(text);
    // Links are checked one after another, each with the full resolveDeadline, so the possible
    // wait grows with their number. Order and duplicates are kept.
    for (const QUrl& url : links) {
        QCoro::Task<bool> checking = WebFetchSafety::isPublicWebURL(url, resolver, resolveDeadline);
        const bool isPublic = co_await std::move(checking);
        if (isPublic)
            kept.append(url);
    }
    co_return kept;
}

QCoro::Task<std::optional<WebToolPlan>> plan(TaskFrame frame, std::shared_ptr<HostResolver> resolver,
                                             std::chrono::milliseconds resolveDeadline)
{
    // Tested first, so a task that needs no web context costs no name lookup.
    if (!frame.requiredContext.contains(RequiredContext::web))
        co_return std::nullopt;
    QCoro::Task<QList<QUrl>> finding = publicURLs(frame.rawText, resolver, resolveDeadline);
    const QList<QUrl> urls = co_await std::move(finding);
    // At most the first three public links are read. When no link passes the check, the raw text
    // is searched instead.
    if (!urls.isEmpty())
        co_return WebToolPlan{WebToolPlan::Kind::fetch, {}, urls.mid(0, 3)};
    co_return WebToolPlan{WebToolPlan::Kind::search, frame.rawText, {}};
}

QCoro::Task<bool> requiresWebAccess(QString text, std::shared_ptr<HostResolver> resolver, std::chrono::milliseconds resolveDeadline)
{
    // Runs before the word test, so a text with links waits for name resolution even when it also
    // holds a phrase from webNeed.
    QCoro::Task<QList<QUrl>> finding = publicURLs(text, resolver, resolveDeadline);
    const QList<QUrl> urls = co_await std::move(finding);
    if (!urls.isEmpty())
        co_return true;
    co_return containsAny(text.toLower(), webNeed);
}

WebSearchQueryKind searchKind(const QString& text)
{
    const QString lower = text.toLower();
    // The order decides mixed texts: 对比今天的天气 holds words of both lists and counts as deep
    // research.
    if (containsAny(lower, deepResearchWords))
        return WebSearchQueryKind::deepResearch;
    if (containsAny(lower, quickFactWords))
        return WebSearchQueryKind::quickFact;
    // With no listed word, length decides: 20 characters are a quick fact, 21 are deep research.
    return ToolRecords::characterCount(lower) >= 21 ? WebSearchQueryKind::deepResearch : WebSearchQueryKind::quickFact;
}

WebResearchPolicy researchPolicy(const QString& text)
{
    // The separate list matters for "cross-check" and "cross check", which deepResearchWords does
    // not contain.
    if (containsAny(text.toLower(), crossCheck) || searchKind(text) == WebSearchQueryKind::deepResearch)
        return WebResearchPolicy::deep();
    return WebResearchPolicy::fast();
}

QStringList searchQueries(const QString& text, const QDateTime& referenceDate, const QTimeZone& zone)
{
    const QString trimmed = text.trimmed();
    const QString base = trimmed + QLatin1Char('\n') + temporalContext(trimmed, referenceDate, zone);
    const QString lower = trimmed.toLower();
    QString guidance;
    // The first matching group wins, so a text with both 天气 and 新闻 gets the weather guidance.
    if (containsAny(lower, {"天气", "气温", "降雨", "weather"}))
        guidance = QStringLiteral("覆盖目标日期范围内每一天，优先国家或当地气象部门和官方天气数据。");
    else if (containsAny(lower, markets))
        guidance = QStringLiteral("优先交易所、公司公告、监管披露或官方金融数据。");
    else if (containsAny(lower, news))
        guidance = QStringLiteral("优先当事方公告、政府机构、原始文件或最早报道。");
    else if (containsAny(lower, shopping))
        guidance = QStringLiteral("优先品牌官网、官方商店或实际销售页面，并确认地区、币种和规格。");
    else
        guidance = QStringLiteral("优先官网、官方文档、原始数据或当事方直接发布的资料。");
    // The list holds a single query: the text, its dates and the guidance on sources.
    return {base + QStringLiteral("\n优先查找官方、原始发布者或最接近事实源头的资料。") + guidance};
}

QString temporalContext(const QString& text, const QDateTime& referenceDate, const QTimeZone& zone)
{
    // Converted before the date is taken, since the day depends on the zone: 23:30 UTC is already
    // 07:30 the next day at UTC+8.
    const QDateTime local = referenceDate.toTimeZone(zone);
    const QDate today = local.date();
    const QString lower = text.toLower();
    QStringList parts;
    if (lower.contains(QStringLiteral("今天")) || lower.contains(QStringLiteral("今日")))
        parts.append(QStringLiteral("今天=") + dayText(today));
    if (lower.contains(QStringLiteral("明天")))
        parts.append(QStringLiteral("明天=") + dayText(today.addDays(1)));
    if (lower.contains(QStringLiteral("后天")))
        parts.append(QStringLiteral("后天=") + dayText(today.addDays(2)));
    if (containsAny(lower, weekend)) {
        // Qt counts Monday as 1 and Sunday as 7, so Sunday becomes 7 % 7 + 1 = 1 and Wednesday 4.
        const int weekday = today.dayOfWeek() % 7 + 1; // 1 = Sunday .. 7 = Saturday
        // On Wednesday this is 7 - 4 = 3 days ahead, on Saturday 0. Sunday goes back one day, so
        // the weekend in progress is meant and not the coming one.
        int toSaturday = weekday == 1 ? -1 : 7 - weekday;
        // 下周末 also contains 周末 and so gets here; from a Wednesday it lands 3 + 7 = 10 days ahead.
        if (lower.contains(QStringLiteral("下周")))
            toSaturday += 7;
        const QDate saturday = today.addDays(toSaturday);
        parts.append(QStringLiteral("用户所说的本周末/这周六日=") + dayText(saturday) + QStringLiteral(" 至 ") +
                     dayText(saturday.addDays(1)));
    }
    // States outright that there was nothing to resolve, so the part after the time zone is never
    // blank.
    const QString relative = parts.isEmpty() ? QStringLiteral("没有需要解析的相对日期。") : parts.join(QStringLiteral("；"));
    return QStringLiteral("当前本地时间=") + dayText(today) + local.time().toString(QStringLiteral("HH:mm")) +
           QStringLiteral("，时区=") + QString::fromUtf8(zone.id()) + QStringLiteral("。") + relative;
}

} // namespace WebToolPlanner
