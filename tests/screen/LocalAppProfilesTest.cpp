#include "platform/RunningApplications.h"
#include "screen/LocalAppProfiles.h"
#include "support/QtPrinters.h"

#include <gtest/gtest.h>

namespace Catalog = GlobalAppIdentityCatalog;

namespace {

std::optional<QString> text(const char* value)
{
    return value ? std::optional<QString>(QString::fromUtf8(value)) : std::nullopt;
}

} // namespace

TEST(GlobalAppIdentityCatalog, TableShape)
{
    const auto& rows = Catalog::profiles();
    ASSERT_EQ(rows.size(), 62);
    EXPECT_EQ(Catalog::version, 1);
    EXPECT_TRUE(Catalog::validationErrors().isEmpty());
    for (qsizetype index = 0; index < rows.size(); ++index) {
        const auto& row = rows.at(index);
        SCOPED_TRACE(row.id.toStdString());
        EXPECT_EQ(row.isBrowserContainer, index < 5);
        EXPECT_EQ(row.surface == LocalAppSurface::browser, index < 5);
        if (index < 5) {
            EXPECT_TRUE(row.web.domains.isEmpty());
        }
        EXPECT_EQ(row.supportLevel, LocalAppSupportLevel::profiled);
        EXPECT_TRUE(row.native.requiredWindowTitleFragments.isEmpty());
        for (const QStringList* list : {&row.native.bundleIdentifiers, &row.native.executableNames, &row.native.appNameFragments,
                 &row.web.domains, &row.web.urlPatterns, &row.web.titleFragments}) {
            for (const QString& entry : *list)
                EXPECT_EQ(entry, entry.toLower());
        }
    }
    EXPECT_EQ(rows.at(51).id, QStringLiteral("wechat"));
    EXPECT_EQ(rows.last().id, QStringLiteral("qwen"));
    EXPECT_EQ(Catalog::profile(QStringLiteral("wechat")), rows.at(51));
    EXPECT_FALSE(Catalog::profile(QStringLiteral("WeChat")));
    // The one capital letter of the source table is lower-cased when the row is built.
    EXPECT_TRUE(Catalog::profile(QStringLiteral("whatsapp"))->native.bundleIdentifiers.contains(QStringLiteral("net.whatsapp.whatsappsmb")));
}

TEST(GlobalAppIdentityCatalog, LookupPrefersExactBundlesThenEarlierRows)
{
    const struct {
        const char* bundle;
        const char* name;
        const char* expected;
    } cases[] = {
        {"com.apple.mobilesms", nullptr, "messages"},
        {"COM.APPLE.MobileSMS", nullptr, "messages"},
        {"com.microsoft.teams2", nullptr, "microsoft-teams"},
        // An exact bundle of a later row beats a name fragment of an earlier one.
        {"com.tencent.xinwechat", "Google Chrome", "wechat"},
        {"com.jetbrains.pycharm", nullptr, "jetbrains"},
        {"com.google.chrome.canary", nullptr, "chrome"},
        {nullptr, "微信", "wechat"},
        {nullptr, "企业微信", "wechat"},
        {"com.tencent.weworkmac", "企业微信", "wecom"},
        {nullptr, "Search Bar", "arc"},
        {nullptr, "Knowledge Edge", "edge"},
        {"org.mozilla.firefox", nullptr, "firefox"},
        {nullptr, "DeepSeek", "deepseek"},
        {nullptr, nullptr, nullptr},
        {"", "", nullptr},
        {"org.example.unknown", "Unknown", nullptr},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(std::string(row.bundle ? row.bundle : "-") + " / " + (row.name ? row.name : "-"));
        const auto found = Catalog::matchingProfile(text(row.bundle), text(row.name));
        EXPECT_EQ(found ? std::optional<QString>(found->id) : std::nullopt, text(row.expected));
    }
}

TEST(GlobalAppIdentityCatalog, LooksUpTheIdentifiersOfLinuxWindowClasses)
{
    const struct {
        const char* windowClass;
        const char* expected;
    } cases[] = {
        {"wechat", "wechat"},
        {"TelegramDesktop", "telegram"},
        {"teams-for-linux", "microsoft-teams"},
        {"Slack", "slack"},
        {"Code", "vscode"},
        {"feishu", "lark"},
        {"google-chrome-beta", "chrome"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.windowClass);
        const auto bundle = RunningApplications::bundleIdentifierForWindowClass(QString::fromUtf8(row.windowClass));
        const auto found = Catalog::matchingProfile(bundle, std::nullopt);
        EXPECT_EQ(found ? std::optional<QString>(found->id) : std::nullopt, text(row.expected));
    }
}

TEST(GlobalAppIdentityCatalog, DuplicateIdsAreReportedOnceEach)
{
    QList<GlobalAppIdentityProfile> rows = Catalog::profiles();
    rows.append(rows.at(51));
    rows.append(rows.at(51));
    rows.append(rows.at(0));
    EXPECT_EQ(Catalog::validationErrors(rows),
        (QStringList {QStringLiteral("duplicate-profile-id:chrome"), QStringLiteral("duplicate-profile-id:wechat")}));
}

TEST(GlobalAppIdentityProfile, LocalProfileAndStrictJson)
{
    const auto wechat = *Catalog::profile(QStringLiteral("wechat"));
    const LocalAppProfile local = wechat.localProfile();
    EXPECT_EQ(local, (LocalAppProfile {QStringLiteral("wechat"), QStringLiteral("微信"), LocalAppSurface::conversation,
                         {QStringLiteral("com.tencent.xinwechat"), QStringLiteral("com.tencent.wechat")},
                         {QStringLiteral("wechat"), QStringLiteral("weixin"), QStringLiteral("微信")}, 0.35, 1.0, 0.14, 0.88, true}));
    const auto slack = Catalog::profile(QStringLiteral("slack"))->localProfile();
    EXPECT_EQ(slack.contentPaneMinX, 0);
    EXPECT_EQ(slack.contentPaneTopY, 0.08);
    EXPECT_EQ(slack.composerMinY, 0.95);
    EXPECT_FALSE(slack.requiresStructuredLayout);

    const QJsonObject json = wechat.toJson();
    EXPECT_EQ(json.value(QStringLiteral("native")).toObject().value(QStringLiteral("bundleIdentifiers")).toArray().size(), 2);
    EXPECT_EQ(json.value(QStringLiteral("supportLevel")).toString(), QStringLiteral("profiled"));
    EXPECT_EQ(GlobalAppIdentityProfile::fromJson(json, Clock::system()), wechat);

    QJsonObject upper = json;
    QJsonObject native = upper.value(QStringLiteral("native")).toObject();
    native.insert(QStringLiteral("appNameFragments"), QJsonArray {QStringLiteral("WeChat")});
    upper.insert(QStringLiteral("native"), native);
    EXPECT_EQ(GlobalAppIdentityProfile::fromJson(upper, Clock::system()).native.appNameFragments, QStringList {QStringLiteral("WeChat")});

    for (const char* key : {"web", "isBrowserContainer", "supportLevel"}) {
        SCOPED_TRACE(key);
        QJsonObject missing = json;
        missing.remove(QLatin1String(key));
        EXPECT_THROW(GlobalAppIdentityProfile::fromJson(missing, Clock::system()), JsonDecodingError);
    }
    native.remove(QStringLiteral("requiredWindowTitleFragments"));
    QJsonObject incomplete = json;
    incomplete.insert(QStringLiteral("native"), native);
    EXPECT_THROW(GlobalAppIdentityProfile::fromJson(incomplete, Clock::system()), JsonDecodingError);
}
