#include "screen/LocalAppProfiles.h"

#include <QMap>

namespace GlobalAppIdentityCatalog {
namespace {

using S = LocalAppSurface;

struct Pane {
    double minX = 0;
    double maxX = 1.0;
    double topY = 0.08;
    double composerMinY = 0.95;
    bool structured = false;
};

struct Row {
    const char* id;
    const char* displayName;
    S surface;
    QStringList bundles;
    QStringList executables;
    QStringList apps;
    QStringList domains;
    QStringList patterns;
    QStringList titles;
    Pane pane;
    bool browser = false;
};

QStringList lowered(QStringList texts)
{
    for (QString& text : texts)
        text = text.toLower();
    return texts;
}

GlobalAppIdentityProfile app(const Row& row)
{
    GlobalAppIdentityProfile profile;
    profile.id = QString::fromUtf8(row.id);
    profile.displayName = QString::fromUtf8(row.displayName);
    profile.surface = row.surface;
    profile.native = {lowered(row.bundles), lowered(row.executables), lowered(row.apps), {}};
    profile.web = {lowered(row.domains), lowered(row.patterns), lowered(row.titles)};
    profile.supportLevel = LocalAppSupportLevel::profiled;
    profile.contentPaneMinX = row.pane.minX;
    profile.contentPaneMaxX = row.pane.maxX;
    profile.contentPaneTopY = row.pane.topY;
    profile.composerMinY = row.pane.composerMinY;
    profile.requiresStructuredLayout = row.pane.structured;
    profile.isBrowserContainer = row.browser;
    return profile;
}

QStringList t(std::initializer_list<const char*> texts)
{
    QStringList list;
    for (const char* text : texts)
        list.append(QString::fromUtf8(text));
    return list;
}

QList<GlobalAppIdentityProfile> builtInTable()
{
    const Pane mail {0.2, 1.0, 0.1, 0.94};
    const Pane assistant {0.2, 1.0, 0.1, 0.92};
    const Row rows[] = {
        {"chrome", "Google Chrome", S::browser, t({"com.google.chrome"}), t({"google chrome"}), t({"google chrome", "chrome"}), {}, {}, {}, {}, true},
        {"safari", "Safari", S::browser, t({"com.apple.safari"}), t({"safari"}), t({"safari"}), {}, {}, {}, {}, true},
        {"edge", "Microsoft Edge", S::browser, t({"com.microsoft.edgemac"}), t({"microsoft edge"}), t({"microsoft edge", "edge"}), {}, {}, {}, {}, true},
        {"arc", "Arc", S::browser, t({"company.thebrowser.browser"}), t({"arc"}), t({"arc"}), {}, {}, {}, {}, true},
        {"firefox", "Firefox", S::browser, t({"org.mozilla.firefox"}), t({"firefox"}), t({"firefox"}), {}, {}, {}, {}, true},
        {"slack", "Slack", S::conversation, t({"com.tinyspeck.slackmacgap"}), t({"slack"}), t({"slack"}), t({"app.slack.com", "slack.com"}), {}, {}},
        {"microsoft-teams", "Microsoft Teams", S::conversation, t({"com.microsoft.teams", "com.microsoft.teams2"}),
            t({"microsoft teams", "msteams"}), t({"microsoft teams", "teams"}), t({"teams.microsoft.com"}), {}, {}},
        {"discord", "Discord", S::conversation, t({"com.hnc.discord"}), t({"discord"}), t({"discord"}), t({"discord.com"}), t({"/channels/"}), {}},
        {"messages", "Messages", S::conversation, t({"com.apple.mobilesms"}), t({"messages"}), t({"messages", "信息"}), {}, {}, {}},
        {"whatsapp", "WhatsApp", S::conversation, t({"net.whatsapp.whatsapp", "net.whatsapp.whatsappsmB"}), t({"whatsapp"}),
            t({"whatsapp"}), t({"web.whatsapp.com"}), {}, {}},
        {"messenger", "Messenger", S::conversation, t({"com.facebook.archon"}), t({"messenger"}), t({"messenger"}), t({"messenger.com"}), {}, {}},
        {"telegram", "Telegram", S::conversation, t({"ru.keepcoder.telegram", "ph.telegra.telegraph"}), t({"telegram"}), t({"telegram"}),
            t({"web.telegram.org"}), {}, {}, {0, 1.0, 0, 1.0, true}},
        {"gmail", "Gmail", S::mail, {}, {}, {}, t({"mail.google.com"}), {}, t({"gmail", "inbox"}), mail},
        {"outlook-mail", "Outlook Mail", S::mail, t({"com.microsoft.outlook"}), t({"microsoft outlook"}), t({"microsoft outlook", "outlook"}),
            t({"outlook.office.com", "outlook.live.com"}), t({"/mail", "/owa"}), t({"outlook", "mail"}), mail},
        {"apple-mail", "Apple Mail", S::mail, t({"com.apple.mail"}), t({"mail"}), t({"mail", "邮件"}), {}, {}, {}, mail},
        {"codex", "Codex", S::aiConversation, t({"com.openai.codex"}), t({"codex"}), t({"codex"}), {}, {}, {}, assistant},
        {"chatgpt", "ChatGPT", S::aiConversation, t({"com.openai.chat"}), t({"chatgpt"}), t({"chatgpt"}), t({"chatgpt.com", "chat.openai.com"}),
            {}, {}, assistant},
        {"claude", "Claude", S::aiConversation, t({"com.anthropic.claudefordesktop"}), t({"claude"}), t({"claude"}), t({"claude.ai"}), {}, {}},
        {"gemini", "Gemini", S::aiConversation, {}, {}, t({"gemini"}), t({"gemini.google.com"}), {}, {}},
        {"perplexity", "Perplexity", S::aiConversation, t({"ai.perplexity.mac"}), t({"perplexity"}), t({"perplexity"}), t({"perplexity.ai"}), {}, {}},
        {"copilot", "Microsoft Copilot", S::aiConversation, t({"com.microsoft.copilot"}), t({"copilot"}), t({"copilot"}),
            t({"copilot.microsoft.com"}), {}, {}},
        {"google-docs", "Google Docs", S::document, {}, {}, {}, t({"docs.google.com"}), t({"/document/"}), t({"google docs"})},
        {"google-sheets", "Google Sheets", S::spreadsheet, {}, {}, {}, t({"docs.google.com"}), t({"/spreadsheets/"}), t({"google sheets"})},
        {"notion", "Notion", S::document, t({"notion.id"}), t({"notion"}), t({"notion"}), t({"notion.so", "notion.site"}), {}, {}},
        {"word", "Microsoft Word", S::document, t({"com.microsoft.word"}), t({"microsoft word"}), t({"microsoft word", "word"}),
            t({"word.cloud.microsoft"}), {}, {}},
        {"excel", "Microsoft Excel", S::spreadsheet, t({"com.microsoft.excel"}), t({"microsoft excel"}), t({"microsoft excel", "excel"}),
            t({"excel.cloud.microsoft"}), {}, {}},
        {"apple-notes", "Apple Notes", S::document, t({"com.apple.notes"}), t({"notes"}), t({"notes", "备忘录"}), {}, {}, {}},
        {"google-calendar", "Google Calendar", S::calendar, {}, {}, {}, t({"calendar.google.com"}), {}, t({"google calendar"})},
        {"outlook-calendar", "Outlook Calendar", S::calendar, {}, {}, {}, t({"outlook.office.com", "outlook.live.com"}), t({"/calendar"}),
            t({"outlook calendar"})},
        {"apple-calendar", "Apple Calendar", S::calendar, t({"com.apple.ical"}), t({"calendar"}), t({"calendar", "日历"}), {}, {}, {}},
        {"zoom", "Zoom", S::meeting, t({"us.zoom.xos"}), t({"zoom.us"}), t({"zoom"}), t({"zoom.us"}), t({"/wc/", "/j/"}), {}},
        {"google-meet", "Google Meet", S::meeting, {}, {}, {}, t({"meet.google.com"}), {}, {}},
        {"teams-meeting", "Teams Meeting", S::meeting, {}, {}, {}, t({"teams.microsoft.com"}), t({"/l/meetup-join", "/meet/"}),
            t({"microsoft teams meeting"})},
        {"linear", "Linear", S::taskProject, t({"com.linear"}), t({"linear"}), t({"linear"}), t({"linear.app"}), {}, {}},
        {"jira", "Jira", S::taskProject, {}, {}, t({"jira"}), t({"atlassian.net"}), t({"/jira/", "/browse/"}), {}},
        {"asana", "Asana", S::taskProject, t({"com.asana.app"}), t({"asana"}), t({"asana"}), t({"app.asana.com"}), {}, {}},
        {"clickup", "ClickUp", S::taskProject, t({"com.clickup.desktop-app"}), t({"clickup"}), t({"clickup"}), t({"app.clickup.com"}), {}, {}},
        {"trello", "Trello", S::taskProject, {}, {}, t({"trello"}), t({"trello.com"}), {}, {}},
        {"vscode", "Visual Studio Code", S::editor, t({"com.microsoft.vscode"}), t({"visual studio code", "code"}),
            t({"visual studio code", "vscode"}), {}, {}, {}},
        {"cursor", "Cursor", S::editor, t({"com.todesktop.230313mzl4w4u92", "com.todesktop.cursor"}), t({"cursor"}), t({"cursor"}), {}, {}, {}},
        {"xcode", "Xcode", S::editor, t({"com.apple.dt.xcode"}), t({"xcode"}), t({"xcode"}), {}, {}, {}},
        {"jetbrains", "JetBrains IDE", S::editor, t({"com.jetbrains"}), t({"idea", "pycharm", "webstorm", "goland", "rubymine"}),
            t({"intellij", "pycharm", "webstorm", "goland", "rubymine"}), {}, {}, {}},
        {"terminal", "Terminal", S::terminal, t({"com.apple.terminal"}), t({"terminal"}), t({"terminal", "终端"}), {}, {}, {}},
        {"iterm", "iTerm2", S::terminal, t({"com.googlecode.iterm2"}), t({"iterm2"}), t({"iterm"}), {}, {}, {}},
        {"warp", "Warp", S::terminal, t({"dev.warp.warp-stable"}), t({"warp"}), t({"warp"}), {}, {}, {}},
        {"github", "GitHub", S::codeReviewIssue, {}, {}, {}, t({"github.com"}), {}, {}},
        {"gitlab", "GitLab", S::codeReviewIssue, {}, {}, {}, t({"gitlab.com"}), {}, {}},
        {"google-drive", "Google Drive", S::file, t({"com.google.drivefs"}), t({"google drive"}), t({"google drive"}), t({"drive.google.com"}), {}, {}},
        {"dropbox", "Dropbox", S::file, t({"com.getdropbox.dropbox"}), t({"dropbox"}), t({"dropbox"}), t({"dropbox.com"}), {}, {}},
        {"onedrive", "OneDrive", S::file, t({"com.microsoft.onedrive"}), t({"onedrive"}), t({"onedrive"}), t({"onedrive.live.com"}), {}, {}},
        {"finder", "Finder", S::file, t({"com.apple.finder"}), t({"finder"}), t({"finder", "访达"}), {}, {}, {}},
        {"wechat", "微信", S::conversation, t({"com.tencent.xinwechat", "com.tencent.wechat"}), t({"wechat", "微信"}),
            t({"wechat", "weixin", "微信"}), {}, {}, {}, {0.35, 1.0, 0.14, 0.88, true}},
        {"wecom", "企业微信", S::conversation, t({"com.tencent.weworkmac"}), t({"企业微信", "wecom"}), t({"企业微信", "wecom", "wework"}), {}, {}, {}},
        {"lark", "飞书 / Lark", S::conversation, t({"com.bytedance.feishu", "com.bytedance.lark"}), t({"feishu", "lark"}),
            t({"feishu", "lark", "飞书"}), t({"feishu.cn", "larksuite.com"}), {}, {}, {0.3, 1.0, 0.14, 0.9, true}},
        {"dingtalk", "钉钉", S::conversation, t({"com.alibaba.dingtalkmac"}), t({"dingtalk", "钉钉"}), t({"dingtalk", "钉钉"}), {}, {}, {}},
        {"qq", "QQ", S::conversation, t({"com.tencent.qq"}), t({"qq"}), t({"qq"}), {}, {}, {}},
        {"wps", "WPS Office", S::document, t({"com.kingsoft.wpsoffice.mac"}), t({"wps office"}), t({"wps"}), t({"kdocs.cn"}), {}, {}},
        {"tencent-docs", "腾讯文档", S::document, {}, {}, {}, t({"docs.qq.com"}), {}, {}},
        {"doubao", "豆包", S::aiConversation, {}, {}, t({"豆包", "doubao"}), t({"doubao.com"}), {}, {}},
        {"deepseek", "DeepSeek", S::aiConversation, {}, {}, t({"deepseek"}), t({"chat.deepseek.com"}), {}, {}},
        {"kimi", "Kimi", S::aiConversation, {}, {}, t({"kimi"}), t({"kimi.moonshot.cn"}), {}, {}},
        {"qwen", "通义千问", S::aiConversation, {}, {}, t({"通义千问", "qwen"}), t({"tongyi.aliyun.com", "qianwen.aliyun.com"}), {}, {}},
    };
    QList<GlobalAppIdentityProfile> table;
    for (const Row& row : rows)
        table.append(app(row));
    return table;
}

} // namespace

const QList<GlobalAppIdentityProfile>& profiles()
{
    static const QList<GlobalAppIdentityProfile> table = builtInTable();
    return table;
}

std::optional<GlobalAppIdentityProfile> profile(const QString& id)
{
    for (const GlobalAppIdentityProfile& row : profiles()) {
        if (row.id == id)
            return row;
    }
    return std::nullopt;
}

QStringList validationErrors()
{
    return validationErrors(profiles());
}

QStringList validationErrors(const QList<GlobalAppIdentityProfile>& rows)
{
    QMap<QString, int> counts;
    for (const GlobalAppIdentityProfile& row : rows)
        ++counts[row.id];
    QStringList errors;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        if (it.value() > 1)
            errors.append(QStringLiteral("duplicate-profile-id:") + it.key());
    }
    errors.sort();
    return errors;
}

std::optional<GlobalAppIdentityProfile> matchingProfile(
    const std::optional<QString>& bundleIdentifier, const std::optional<QString>& applicationName)
{
    const QString bundle = bundleIdentifier.value_or(QString()).toLower();
    const QString name = applicationName.value_or(QString()).toLower();
    if (!bundle.isEmpty()) {
        for (const GlobalAppIdentityProfile& row : profiles()) {
            for (const QString& listed : row.native.bundleIdentifiers) {
                if (listed.toLower() == bundle)
                    return row;
            }
        }
    }
    const auto containsAny = [](const QString& text, const QStringList& fragments) {
        return std::any_of(fragments.begin(), fragments.end(),
            [&text](const QString& fragment) { return !fragment.isEmpty() && text.contains(fragment.toLower()); });
    };
    for (const GlobalAppIdentityProfile& row : profiles()) {
        if (!bundle.isEmpty() && containsAny(bundle, row.native.bundleIdentifiers))
            return row;
        if (!name.isEmpty() && containsAny(name, row.native.appNameFragments))
            return row;
    }
    return std::nullopt;
}

} // namespace GlobalAppIdentityCatalog
