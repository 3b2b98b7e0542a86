/*
 * Joins the names that are present into one lower-cased string and returns the channel of the
 * first table entry found in it, else genericConversation.
 */
#include "assistant/reply/ReplyChannelResolver.h"

#include <utility>

namespace ReplyChannelResolver {

ReplyChannel resolve(const std::optional<QString>& appName, const std::optional<QString>& bundleIdentifier,
                     const std::optional<QString>& surface)
{
    QStringList present;
    for (const auto* value : {&appName, &bundleIdentifier, &surface}) {
        if (*value)
            present.append((*value)->toLower());
    }
    // The space keeps a table name from forming across the end of one value and the start of the
    // next.
    const QString joined = present.join(QLatin1Char(' '));
    // Order decides when several names occur: "Slack Messages" contains both slack and messages
    // and resolves to slack.
    static const std::pair<const char*, ReplyChannel> names[] = {
        {"telegram", ReplyChannel::telegram}, {"wechat", ReplyChannel::weChat},   {"weixin", ReplyChannel::weChat},
        {"微信", ReplyChannel::weChat},       {"slack", ReplyChannel::slack},     {"teams", ReplyChannel::teams},
        {"whatsapp", ReplyChannel::whatsApp}, {"messages", ReplyChannel::messages}, {"imessage", ReplyChannel::messages},
    };
    for (const auto& [name, channel] : names) {
        if (joined.contains(QString::fromUtf8(name)))
            return channel;
    }
    return ReplyChannel::genericConversation;
}

} // namespace ReplyChannelResolver
