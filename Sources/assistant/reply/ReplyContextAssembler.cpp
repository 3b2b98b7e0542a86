/*
 * Turns an instruction, a screenshot and the environment into a ReplyTaskContext, with or without
 * the model's reading of the conversation. Without a reading the context still forms, but has no
 * messages or identity, an unknown language and a confidence of 0.35. With one, the incoming
 * messages are filtered out first, the newest of them become the targets, and the last target
 * picks the language.
 */
#include "assistant/reply/ReplyContextAssembler.h"

#include "assistant/reply/ReplyChannelResolver.h"
#include "assistant/reply/ReplyLanguageDetector.h"
#include "configuration/L10n.h"
#include "diagnostics/AppLogger.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>

namespace ReplyContextAssembler {
namespace {

QString sha256Hex(const QByteArray& bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// Hashes the file's content, so the same picture under two names gives one fingerprint. A file
// that cannot be opened yields its bare name instead, so the result is not always a hash.
QString fingerprint(const QUrl& screenshotURL)
{
    QFile file(screenshotURL.toLocalFile());
    if (file.open(QIODevice::ReadOnly))
        return sha256Hex(file.readAll());
    return QFileInfo(screenshotURL.toLocalFile()).fileName();
}

// Keeps the original order. With count 3, two messages come back whole and five give the third to
// the fifth.
QList<ReplyMessageEvidence> lastOf(const QList<ReplyMessageEvidence>& messages, qsizetype count)
{
    return messages.size() <= count ? messages : messages.mid(messages.size() - count);
}

} // namespace

std::optional<QString> ScreenObservation::identity() const
{
    // Group and topic alone never make an identity.
    if (!conversationTitle || conversationTitle->isEmpty())
        return std::nullopt;
    QStringList parts;
    // An absent part adds no separator: title "Team" and topic "Plan" without a group are hashed
    // as "team|plan". The order of the parts is part of the hash.
    for (const auto* part : {&conversationTitle, &conversationGroup, &topic}) {
        if (*part)
            parts.append((*part)->toLower().trimmed());
    }
    return sha256Hex(parts.join(QLatin1Char('|')).toUtf8());
}

ScreenObservation ScreenObservation::fromJson(const QJsonObject& object, const Clock& clock)
{
    const JsonReader json(object, clock);
    // The three names may be absent, but a missing messages or confidence makes the whole reading
    // fail.
    return {.conversationTitle = json.optional<QString>("conversationTitle"),
            .conversationGroup = json.optional<QString>("conversationGroup"),
            .topic = json.optional<QString>("topic"),
            .messages = json.required<QList<ReplyMessageEvidence>>("messages"),
            .confidence = json.required<double>("confidence")};
}

ReplyTaskContext assemble(const QString& instruction, const QUrl& screenshotURL, const EnvironmentContext& environment,
                          const std::optional<ScreenObservation>& observation, LanguageRecognizer& recognizer)
{
    const QString screenshotFingerprint = fingerprint(screenshotURL);
    const ReplyChannel channel
        = ReplyChannelResolver::resolve(environment.frontmostAppName, environment.bundleIdentifier, std::nullopt);
    const QList<ReplyMessageEvidence> messages = observation ? observation->messages : QList<ReplyMessageEvidence>();
    QList<ReplyMessageEvidence> incoming;
    for (const ReplyMessageEvidence& message : messages) {
        if (!message.isUserMessage)
            incoming.append(message);
    }
    // Taken from the incoming messages, not from all of them, so the user's own later messages
    // cannot push a target out: three incoming followed by five own still give those three.
    const QList<ReplyMessageEvidence> targets = lastOf(incoming, 3);
    // Without a target an empty text is passed, which the detector answers with unknown and 0.0.
    const ReplyLanguageDetection language
        = ReplyLanguageDetector::detect(targets.isEmpty() ? QString() : targets.last().body, recognizer);
    const std::optional<QString> identity = observation ? observation->identity() : std::nullopt;
    ORVANE_LOG(QStringLiteral("replyContext assembled channel=") + toString(channel)
               + QStringLiteral(" source=explicit_screenshot conversation=") + identity.value_or(QStringLiteral("nil"))
               + QStringLiteral(" messages=%1 targets=%2 language=").arg(messages.size()).arg(targets.size())
               + toString(language.language));
    // recentMessages holds both sides of the conversation, up to 10, while targetMessages holds
    // incoming messages only.
    return {.sourceScreenshotFingerprint = screenshotFingerprint,
            .channel = channel,
            // The stand-in goes into the prompt and the confirmation text.
            .appName = environment.frontmostAppName.value_or(QStringLiteral(L10N_MARK("当前 App"))),
            .bundleIdentifier = environment.bundleIdentifier,
            .processIdentifier = environment.processIdentifier,
            .conversationID = identity,
            .conversationTitle = observation ? observation->conversationTitle : std::nullopt,
            .conversationGroup = observation ? observation->conversationGroup : std::nullopt,
            .topic = observation ? observation->topic : std::nullopt,
            .targetMessages = targets,
            .recentMessages = lastOf(messages, 10),
            .detectedLanguage = language.language,
            .languageConfidence = language.confidence,
            .userInstruction = instruction,
            .contextConfidence = observation ? observation->confidence : 0.35};
}

} // namespace ReplyContextAssembler
