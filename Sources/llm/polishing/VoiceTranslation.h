#pragma once

#include "llm/polishing/PolishingRecords.h"
#include "llm/polishing/TranslationLanguage.h"
#include "llm/polishing/VoiceTranscriptPolishing.h"

#include <QCoro/QCoroTask>
#include <QUrl>

#include <functional>
#include <memory>

// Watches one translation until its first content: the caller's slow-network warning.
class TranslationNetworkMonitor {
public:
    virtual ~TranslationNetworkMonitor() = default;
    virtual void contentReceived() = 0;
    // Ends the watch without further callbacks; safe to call more than once.
    virtual void finish() = 0;
};

// Makes the monitor of one request from its endpoint and the two callbacks. The voice
// flow fills it with the speech layer's slow-network warning.
using TranslationNetworkMonitorFactory = std::function<std::unique_ptr<TranslationNetworkMonitor>(
    const QUrl& endpoint, std::function<void()> onSlow, std::function<void()> onResponse)>;

namespace VoiceTranscriptPolishingService {

// Translates a transcript with one streamed chat/completions request (or one JSON
// document when the service does not stream) and returns the text with its timings.
// With `onNetworkSlow` and a `monitorFactory`, a slow network is reported while the
// first content is awaited. Throws VoiceTranslationError, LLMTransportError,
// LLMDecodingError (an unreadable reply) or LLMCancelledError.
QCoro::Task<TranslationResult> translateWithMetrics(VoicePolishingRun run, QString text, TranslationLanguage target,
                                                    std::function<void()> onNetworkSlow = {},
                                                    std::function<void()> onNetworkResponse = {},
                                                    TranslationNetworkMonitorFactory monitorFactory = {});
// The same without callbacks; the text alone.
QCoro::Task<QString> translate(VoicePolishingRun run, QString text, TranslationLanguage target);

} // namespace VoiceTranscriptPolishingService
