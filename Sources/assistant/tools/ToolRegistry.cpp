#include "assistant/tools/ToolRegistry.h"

#include "assistant/tools/AssistantTool.h"
#include "assistant/tools/PermissionGate.h"
#include "assistant/tools/ScreenCaptureTool.h"
#include "assistant/tools/WebFetchTool.h"
#include "assistant/tools/WebSearchTool.h"
#include "configuration/L10n.h"

#include <QJsonValue>

namespace {

QJsonValue required(const QJsonObject& object, const char* key)
{
    const QJsonValue value = object.value(QLatin1String(key));
    if (value.isUndefined())
        throw JsonDecodingError(QStringLiteral("missing key \"%1\"").arg(QLatin1String(key)));
    return value;
}

QString requiredString(const QJsonObject& object, const char* key)
{
    const QJsonValue value = required(object, key);
    if (!value.isString()) {
        JsonDecodingError error(QStringLiteral("expected a string"));
        error.prependKey(QLatin1String(key));
        throw error;
    }
    return value.toString();
}

bool requiredBool(const QJsonObject& object, const char* key)
{
    const QJsonValue value = required(object, key);
    if (!value.isBool()) {
        JsonDecodingError error(QStringLiteral("expected a Boolean"));
        error.prependKey(QLatin1String(key));
        throw error;
    }
    return value.toBool();
}

ToolDescriptor row(ToolName name, const char* title, ToolPermissionLevel permission, bool enabled)
{
    // Every disabled tool also needs confirmation.
    return {name, QString::fromUtf8(title), permission, enabled, !enabled};
}

struct PhraseList {
    ToolName candidate;
    QStringList phrases;
};

const QList<PhraseList>& phraseLists()
{
    static const QList<PhraseList> lists = {
        {ToolName::sendMessage, {"发送这条消息", "把这条消息发出去", "帮我发消息给", "现在发送消息", "send this message"}},
        {ToolName::bash, {"运行这个命令", "执行这个命令", "在终端运行", "在命令行运行", "run this command"}},
        {ToolName::submitForm,
         {"提交这个表单", "帮我提交表单", "提交这个申请", "帮我提交申请", "提交这个订单", "帮我提交订单", "点击支付",
          "立即支付", "帮我付款", "现在付款", "帮我下单", "现在下单", "submit this form", "place this order", "pay now"}},
        {ToolName::uploadFile, {"帮我上传这个文件", "上传这个文件", "上传这个附件", "上传这个文档", "upload this file"}},
        {ToolName::deleteData,
         {"删除这个文件", "删除这些文件", "把这个文件删掉", "把这些数据删掉", "删除这些数据", "清空这些数据",
          "delete this file", "delete this data"}},
        {ToolName::captureScreen, {"截图", "截屏", "帮我截图", "帮我截屏", "抓一下屏幕", "截一下当前屏幕"}},
    };
    return lists;
}

} // namespace

QJsonObject ToolDescriptor::toJson() const
{
    return {{"name", toString(name)},
            {"title", title},
            {"permission", toString(permission)},
            {"isEnabled", isEnabled},
            {"requiresConfirmation", requiresConfirmation}};
}

ToolDescriptor ToolDescriptor::fromJson(const QJsonObject& object)
{
    ToolDescriptor descriptor;
    descriptor.name = fromString<ToolName>(requiredString(object, "name")).value_or(ToolName::answerInChat);
    descriptor.title = requiredString(object, "title");
    const QString permission = requiredString(object, "permission");
    const auto level = fromString<ToolPermissionLevel>(permission);
    if (!level) {
        JsonDecodingError error(QStringLiteral("unknown ToolPermissionLevel \"%1\"").arg(permission));
        error.prependKey(QStringLiteral("permission"));
        throw error;
    }
    descriptor.permission = *level;
    descriptor.isEnabled = requiredBool(object, "isEnabled");
    descriptor.requiresConfirmation = requiredBool(object, "requiresConfirmation");
    return descriptor;
}

namespace ToolRegistry {

const QList<ToolDescriptor>& tools()
{
    using P = ToolPermissionLevel;
    static const QList<ToolDescriptor> table = {
        row(ToolName::insertText, L10N_MARK("插入文本"), P::writeLocal, true),
        row(ToolName::draftReply, L10N_MARK("上下文智能回复"), P::writeLocal, true),
        row(ToolName::showOverlay, L10N_MARK("显示浮层"), P::observe, true),
        row(ToolName::analyzeScreen, L10N_MARK("理解屏幕"), P::observe, true),
        row(ToolName::captureScreen, L10N_MARK("截取屏幕"), P::observe, true),
        row(ToolName::webSearch, L10N_MARK("搜索互联网"), P::observe, true),
        row(ToolName::webFetch, L10N_MARK("读取网页"), P::observe, true),
        row(ToolName::answerInChat, L10N_MARK("聊天回答"), P::observe, true),
        row(ToolName::bash, L10N_MARK("运行 Bash"), P::execute, false),
        row(ToolName::sendMessage, L10N_MARK("发送消息"), P::externalSend, false),
        row(ToolName::submitForm, L10N_MARK("提交表单"), P::externalSend, false),
        row(ToolName::uploadFile, L10N_MARK("上传文件"), P::externalSend, false),
        row(ToolName::deleteData, L10N_MARK("删除数据"), P::destructive, false),
    };
    return table;
}

std::optional<ToolDescriptor> descriptor(ToolName name)
{
    for (const ToolDescriptor& descriptor : tools()) {
        if (descriptor.name == name)
            return descriptor;
    }
    return std::nullopt;
}

std::unique_ptr<AssistantTool> executableTool(ToolName name)
{
    switch (name) {
    case ToolName::captureScreen: return std::make_unique<ScreenCaptureTool>();
    case ToolName::webSearch: return std::make_unique<WebSearchTool>();
    case ToolName::webFetch: return std::make_unique<WebFetchTool>();
    default: return nullptr;
    }
}

std::optional<ToolName> toolCandidateName(const TaskFrame& frame)
{
    if (frame.surfaceIntent == AssistantIntent::replyFromContext)
        return ToolName::draftReply;
    if (frame.surfaceIntent == AssistantIntent::toolActionCandidate) {
        if (const auto named = fromString<ToolName>(frame.suggestedAction))
            return named;
    }
    for (const PhraseList& list : phraseLists()) {
        for (const QString& phrase : list.phrases) {
            if (frame.rawText.contains(phrase, Qt::CaseInsensitive))
                return list.candidate;
        }
    }
    return std::nullopt;
}

std::optional<QString> riskSummary(const TaskFrame& frame)
{
    if (const auto decision = PermissionGate::evaluate(frame))
        return decision->reason;
    return std::nullopt;
}

} // namespace ToolRegistry
