#include "speech/providers/DoubaoRequestHelpers.h"

#include "configuration/ConfigurationText.h"
#include "diagnostics/AppLogger.h"
#include "llm/polishing/ASRContextAssembler.h"
#include "model/SpeechTranscriptionContext.h"
#include "speech/SpeechGzip.h"
#include "speech/TranscriptionSettings.h"

#include <QNetworkRequest>
#include <QSet>
#include <QStringDecoder>
#include <QUuid>
#include <QtEndian>

namespace SpeechTranscriptionService {

namespace {

// Composer placeholders that must never become hot words.
const QStringList excludedPhrases {
    QStringLiteral("随心输入"),     QStringLiteral("现在输入"),        QStringLiteral("开始输入"),
    QStringLiteral("请输入内容"),   QStringLiteral("请输入"),          QStringLiteral("输入内容"),
    QStringLiteral("message chatgpt"), QStringLiteral("message codex"), QStringLiteral("ask anything"),
    QStringLiteral("ask for follow-up changes"),
};

void appendBigEndian32(QByteArray& bytes, quint32 value)
{
    char buffer[4];
    qToBigEndian<quint32>(value, buffer);
    bytes.append(buffer, 4);
}

} // namespace

std::optional<DoubaoRequestCorpus> makeDoubaoCorpus(const std::optional<SpeechTranscriptionContext>& context)
{
    if (!context)
        return std::nullopt;
    QStringList accepted;
    QSet<QString> seen;
    int tokens = 0;
    for (const QString& keyword : context->dictionaryKeywords) {
        const QString word = keyword.trimmed();
        if (word.isEmpty() || ConfigurationText::characterCount(word) > doubaoHotwordMaxCharacters)
            continue;
        const QString lowered = word.toLower();
        if (excludedPhrases.contains(lowered) || seen.contains(lowered))
            continue;
        seen.insert(lowered);
        const int cost = ASRContextAssembler::estimatedTokenCount(word);
        if (tokens + cost > doubaoHotwordTokenBudget)
            continue;
        accepted.append(word);
        tokens += cost;
        if (accepted.size() == doubaoHotwordMaxCount)
            break;
    }
    if (accepted.isEmpty())
        return std::nullopt;

    DoubaoDialogContext dialog;
    dialog.hotwords.emplace();
    for (const QString& word : accepted)
        dialog.hotwords->append(DoubaoHotword {word});
    const QByteArray json = dialog.encoded();
    auto decoder = QStringDecoder(QStringDecoder::Utf8);
    const QString text = decoder(json);
    if (decoder.hasError())
        return std::nullopt;

    ORVANE_LOG(QStringLiteral("doubaoContext dialogItems=0 textItems=0 imageBytes=0 dictionaryTerms=")
               + context->dictionaryKeywords.join(QLatin1Char(',')) + QStringLiteral(" hotwords=")
               + accepted.join(QLatin1Char(',')) + QStringLiteral(" dialogTokens=0 hotwordTokens=")
               + QString::number(tokens) + QStringLiteral(" textChars=0 contextPreview="));
    return DoubaoRequestCorpus {text};
}

void setDoubaoAuthenticationHeaders(QNetworkRequest& request, const TranscriptionSettings& settings,
                                    const QString& fallbackAPIKey)
{
    // Legacy credentials that could not go into a header count as absent.
    if (settings.provider == TranscriptionProvider::doubaoFile
        && ConfigurationText::usableCredential(settings.doubaoLegacyAppID)
        && ConfigurationText::usableCredential(settings.doubaoLegacyAccessToken)) {
        request.setRawHeader("X-Api-App-Key", settings.doubaoLegacyAppID->toUtf8());
        request.setRawHeader("X-Api-Access-Key", settings.doubaoLegacyAccessToken->toUtf8());
        return;
    }
    request.setRawHeader("X-Api-Key", fallbackAPIKey.toUtf8());
}

QString makeDoubaoRequestID()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

QNetworkRequest makeDoubaoRequest(const QUrl& url, const TranscriptionSettings& settings, const QString& apiKey,
                                  const QString& requestID, const char* sequence)
{
    QNetworkRequest request(url);
    setDoubaoAuthenticationHeaders(request, settings, apiKey);
    if (settings.resourceID && !settings.resourceID->isEmpty())
        request.setRawHeader("X-Api-Resource-Id", settings.resourceID->toUtf8());
    request.setRawHeader("X-Api-Request-Id", requestID.toUtf8());
    request.setRawHeader("X-Api-Sequence", sequence);
    return request;
}

QByteArray makeDoubaoAudioRequest(qint32 sequence, const QByteArray& payload, TranscriptionProvider provider)
{
    const QByteArray compressed = gzipCompress(payload, provider);
    QByteArray frame;
    frame.reserve(12 + compressed.size());
    frame.append(sequence >= 0 ? QByteArray("\x11\x21\x11\x00", 4) : QByteArray("\x11\x23\x11\x00", 4));
    appendBigEndian32(frame, quint32(sequence));
    appendBigEndian32(frame, quint32(compressed.size()));
    frame.append(compressed);
    return frame;
}

} // namespace SpeechTranscriptionService
