#include "llm/sentcontext/VoiceChatTarget.h"

#include "llm/client/CompactJson.h"
#include "llm/client/LLMText.h"
#include "llm/sentcontext/VoiceConversationTitleRules.h"

#include <QCryptographicHash>
#include <QJsonArray>

namespace {

QString sha256Hex(const QByteArray& bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

bool isBlank(const QString& text)
{
    return LLMText::trimmed(text).isEmpty();
}

} // namespace

VoiceChatTarget VoiceChatTarget::windowInput(const QString& applicationName, const QString& bundleIdentifier,
                                             const QString& accountIdentifier, const QString& applicationInstance,
                                             const QString& windowIdentifier,
                                             const std::optional<QString>& contextIdentifier,
                                             std::optional<VoiceConversationScope> scope, const QString& source,
                                             const std::optional<QString>& conversationTarget)
{
    VoiceChatTarget target;
    target.applicationName = applicationName;
    target.bundleIdentifier = bundleIdentifier;
    target.accountIdentifier = accountIdentifier;
    target.windowIdentifier = windowIdentifier;
    target.scopeSource = source;
    target.conversationTarget = conversationTarget;
    if (contextIdentifier) {
        target.conversationIdentifier = contextPrefix + applicationInstance + QLatin1Char(':') + *contextIdentifier;
        target.scope = scope.value_or(VoiceConversationScope::conversation);
    } else {
        const VoiceConversationScope word = scope.value_or(VoiceConversationScope::window);
        target.conversationIdentifier =
            contextPrefix + toString(word) + QLatin1Char(':') + applicationInstance + QLatin1Char(':') + windowIdentifier;
        target.scope = word;
    }
    return target;
}

std::optional<VoiceChatTarget> VoiceChatTarget::identifiedByTitle(const QString& title, const QString& source) const
{
    const QString composed = LLMText::trimmed(title).normalized(QString::NormalizationForm_C);
    if (!VoiceConversationTitleRules::isUsable(composed, {applicationName, bundleIdentifier}))
        return std::nullopt;
    VoiceChatTarget target;
    target.applicationName = applicationName;
    target.bundleIdentifier = bundleIdentifier;
    target.accountIdentifier = accountIdentifier;
    target.windowIdentifier = windowIdentifier;
    target.conversationIdentifier = titlePrefix + sha256Hex(composed.toUtf8());
    target.scope = VoiceConversationScope::conversation;
    target.scopeSource = source;
    target.conversationTarget = composed;
    return target;
}

bool VoiceChatTarget::isReliable() const
{
    return !isBlank(bundleIdentifier) && !isBlank(accountIdentifier) && !isBlank(conversationIdentifier)
        && !isBlank(windowIdentifier);
}

bool VoiceChatTarget::isTitleScoped() const
{
    return scope == VoiceConversationScope::conversation && conversationIdentifier.startsWith(titlePrefix);
}

QString VoiceChatTarget::historyKey() const
{
    QJsonArray parts;
    if (isTitleScoped()) {
        parts = {QStringLiteral("voice-title-v1"), bundleIdentifier.toLower(), accountIdentifier, conversationIdentifier};
    } else {
        parts = {QStringLiteral("voice-context-v4"), bundleIdentifier.toLower(), accountIdentifier,
                 conversationIdentifier, windowIdentifier, toString(scope)};
    }
    return sha256Hex(CompactJson::encode(parts));
}

QString VoiceChatTarget::conversationTargetDescription() const
{
    const QString name = LLMText::trimmed(conversationTarget.value_or(QString()));
    if (name.isEmpty())
        // Goes into the model's prompt, not onto the screen.
        return QStringLiteral("未识别到窗口或会话名称");
    return LLMText::leadingCharacters(name, 240);
}
