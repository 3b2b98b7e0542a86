#pragma once

#include "configuration/TranscriptionProvider.h"
#include "speech/SpeechWireRecords.h"

#include <QByteArray>
#include <QString>

#include <optional>

class QNetworkRequest;
class QUrl;
struct SpeechTranscriptionContext;
struct TranscriptionSettings;

// Building blocks of every Doubao request, HTTP or streaming WebSocket.
namespace SpeechTranscriptionService {

// Hot-word corpus limits.
inline constexpr int doubaoHotwordMaxCharacters = 32;
inline constexpr int doubaoHotwordTokenBudget = 60;
inline constexpr int doubaoHotwordMaxCount = 16;

// The user's dictionary terms as a Doubao hot-word corpus: trimmed, at most 32
// characters, no composer placeholder phrase, no case-insensitive duplicate, within the
// 60-token budget (a word that does not fit is skipped, a later one may still fit), at
// most 16. None without a context or without an accepted word.
std::optional<DoubaoRequestCorpus> makeDoubaoCorpus(const std::optional<SpeechTranscriptionContext>& context);

// The credentials of a Doubao request or handshake: the legacy "X-Api-App-Key" /
// "X-Api-Access-Key" pair when the provider is doubao-file and both legacy values are
// set; otherwise "X-Api-Key" = `fallbackAPIKey`.
void setDoubaoAuthenticationHeaders(QNetworkRequest& request, const TranscriptionSettings& settings,
                                    const QString& fallbackAPIKey);

// A new request identifier: an upper-case UUID without braces.
QString makeDoubaoRequestID();

// A Doubao request to `url`: the credentials, the resource id when there is one, the
// request id and `sequence` ("1" opens a stream, "-1" sends a whole file).
QNetworkRequest makeDoubaoRequest(const QUrl& url, const TranscriptionSettings& settings, const QString& apiKey,
                                  const QString& requestID, const char* sequence);

// One audio-only frame of the streaming protocol: header 11 21 11 00 (11 23 11 00 for a
// negative, last-packet sequence), the sequence and the compressed size as 32-bit
// big-endian integers, then the gzip of `payload`. Throws what gzipCompress throws.
QByteArray makeDoubaoAudioRequest(qint32 sequence, const QByteArray& payload, TranscriptionProvider provider);

} // namespace SpeechTranscriptionService
