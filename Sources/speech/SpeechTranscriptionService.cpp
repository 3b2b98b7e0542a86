/*
 * Runs one transcription from configuration to result. The first transcribe overload resolves the
 * settings and awaits the second, which logs the run, checks the key and cancellation, and then
 * awaits transcribeWith. That function dispatches on the provider to the matching implementation.
 * Failures travel back as exceptions through the awaits, with cancellation taking precedence once
 * a provider has been started.
 */
#include "speech/SpeechTranscriptionService.h"

#include "configuration/AppConfiguration.h"
#include "configuration/ConfigurationText.h"
#include "configuration/L10n.h"
#include "diagnostics/AppLogger.h"
#include "speech/providers/DoubaoFileTranscription.h"
#include "speech/providers/DoubaoStreamTranscription.h"
#include "speech/providers/GPTFileTranscription.h"
#include "speech/providers/GPTLiveTranscription.h"
#include "speech/SpeechTranscriptionError.h"

namespace SpeechTranscriptionService {

namespace {

// Parameters are taken by value so that the coroutine frame owns them across suspensions; a
// reference could outlive the caller's object.
QCoro::Task<ProviderTranscriptionResult> transcribeWith(TranscriptionProvider provider, QString apiKey,
                                                       TranscriptionSettings settings, QString audioPath,
                                                       std::optional<SpeechTranscriptionContext> context,
                                                       SpeechServices services)
{
    switch (provider) {
    case TranscriptionProvider::gptTranscribe:
        co_return co_await transcribeGPTFile(audioPath, apiKey, context, settings, services);
    case TranscriptionProvider::doubaoFile:
        co_return co_await transcribeDoubaoFile(audioPath, apiKey, context, settings, services);
    case TranscriptionProvider::doubaoFlash:
        // The flash call takes the address as its own argument, besides the settings that also
        // contain it.
        co_return co_await transcribeDoubaoFlash(audioPath, apiKey, settings.baseURL, context, settings, services);
    case TranscriptionProvider::gptLiveTranscribe:
        co_return co_await transcribeGPTLive(audioPath, apiKey, context, settings, services);
    case TranscriptionProvider::doubaoOneShot:
    case TranscriptionProvider::doubaoStream:
        co_return co_await transcribeDoubaoStream(audioPath, apiKey, context, settings, services);
    }
    // Reached only by a provider value that no case above handles.
    throw SpeechTranscriptionError::requestFailed(QStringLiteral(L10N_MARK("该语音识别服务暂不可用。")), provider);
}

} // namespace

QCoro::Task<ProviderTranscriptionResult> transcribe(AppConfiguration configuration, QString audioPath,
                                                    std::optional<SpeechTranscriptionContext> context,
                                                    SpeechServices services)
{
    // Every value of the run comes from one pinned snapshot, read here once.
    const TranscriptionSettings settings = TranscriptionSettings::resolve(configuration.withSnapshot());
    // The settings are copied into the second coroutine's frame, so both log line and provider
    // call work from the same values.
    co_return co_await transcribe(settings, audioPath, context, services);
}

QCoro::Task<ProviderTranscriptionResult> transcribe(TranscriptionSettings settings, QString audioPath,
                                                    std::optional<SpeechTranscriptionContext> context,
                                                    SpeechServices services)
{
    const TranscriptionProvider provider = settings.provider;
    // The logged language is "auto" for doubaoOneShot, the provider for which
    // DoubaoStreamInitialRequest::make sets enable_auto_lang.
    ORVANE_LOG(QStringLiteral("speechInput transcribe provider=") + toString(provider) + QStringLiteral(" model=")
               + settings.model + QStringLiteral(" language=")
               + (provider == TranscriptionProvider::doubaoOneShot ? QStringLiteral("auto") : QStringLiteral("default"))
               + QStringLiteral(" context=") + (context ? context->debugSummary : QStringLiteral("nil")));

    // Comes before the dereference of settings.apiKey below, which needs a value to be present. It
    // also precedes the cancel check, so a run with no usable key reports that even when it has
    // been cancelled.
    if (!ConfigurationText::usableCredential(settings.apiKey))
        throw SpeechTranscriptionError::missingAPIKey(provider, settings.keyPlace);
    services.throwIfCancelled();
    try {
        // The await has to stay inside the try: this is where a provider's exception surfaces and
        // reaches the handler.
        co_return co_await transcribeWith(provider, *settings.apiKey, settings, audioPath, context, services);
    } catch (...) {
        // A request the cancel ended reads as the cancel, whatever broke with it.
        services.throwIfCancelled();
        // Rethrows the original exception with its type intact, which
        // speechTranscriptionFailureMessage needs for its casts.
        throw;
    }
}

} // namespace SpeechTranscriptionService
