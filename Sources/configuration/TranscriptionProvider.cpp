/*
 * Maps each transcription provider to its raw name, to the environment variables and file names
 * that can configure it, and to its built-in model, address and resource ID. The functions are
 * pure lookups without shared state: they name the places to look but read neither the environment
 * nor a file. A stored choice goes through parse or transcriptionProviderFromString to the enum
 * value, which then selects the entries of the other tables. A new provider needs an entry in each
 * switch and in allTranscriptionProviders.
 */
#include "configuration/TranscriptionProvider.h"

#include "configuration/ServiceHosts.h"

namespace {
using P = TranscriptionProvider;
}

QString toString(TranscriptionProvider provider)
{
    switch (provider) {
    case P::gptTranscribe: return QStringLiteral("gpt-transcribe");
    case P::gptLiveTranscribe: return QStringLiteral("gpt-live-transcribe");
    case P::doubaoFile: return QStringLiteral("doubao-file");
    case P::doubaoFlash: return QStringLiteral("doubao-flash");
    case P::doubaoOneShot: return QStringLiteral("doubao-oneshot");
    case P::doubaoStream: return QStringLiteral("doubao-stream");
    }
    // Reached only by a value outside the enumerators; the empty text then matches no raw name.
    return {};
}

// Searches by way of toString, so the two directions cannot drift apart. The comparison is exact:
// "Doubao-File" gives none here, while parse accepts it.
std::optional<TranscriptionProvider> transcriptionProviderFromString(const QString& rawValue)
{
    for (TranscriptionProvider provider : allTranscriptionProviders) {
        if (toString(provider) == rawValue)
            return provider;
    }
    return std::nullopt;
}

namespace TranscriptionProviders {

std::optional<TranscriptionProvider> parse(const QString& text)
{
    // The names below are compared in lower case, so " OpenRouter " becomes "openrouter" and gives
    // gptTranscribe.
    const QString value = text.trimmed().toLower();
    if (value == QLatin1String("gpt-transcribe") || value == QLatin1String("openrouter"))
        return P::gptTranscribe;
    if (value == QLatin1String("gpt-live-transcribe") || value == QLatin1String("openai-live")
        || value == QLatin1String("openai-realtime"))
        return P::gptLiveTranscribe;
    // The names of system speech recognition lead to doubaoFile too, so a choice stored under one
    // of them still gives a provider.
    if (value == QLatin1String("doubao-file") || value == QLatin1String("apple-local") || value == QLatin1String("apple")
        || value == QLatin1String("mac-local") || value == QLatin1String("system-speech"))
        return P::doubaoFile;
    if (value == QLatin1String("doubao-flash"))
        return P::doubaoFlash;
    if (value == QLatin1String("doubao-oneshot"))
        return P::doubaoOneShot;
    if (value == QLatin1String("doubao-stream"))
        return P::doubaoStream;
    return std::nullopt;
}

// Tests for the two others rather than for the Doubao four, so an enumerator added later counts as
// Doubao until it is named here.
bool isDoubao(TranscriptionProvider provider)
{
    return provider != P::gptTranscribe && provider != P::gptLiveTranscribe;
}

// The provider's own variable is listed before the shared one. File and flash use one variable
// between them, as do one-shot and stream, so setting it changes the model of both.
QStringList modelEnvironmentKeys(TranscriptionProvider provider)
{
    const QString shared = QStringLiteral("KORVELL_TRANSCRIPTION_MODEL");
    switch (provider) {
    case P::gptTranscribe: return {QStringLiteral("KORVELL_GPT_TRANSCRIBE_MODEL"), shared};
    case P::gptLiveTranscribe: return {QStringLiteral("KORVELL_GPT_LIVE_TRANSCRIBE_MODEL"), shared};
    case P::doubaoFile:
    case P::doubaoFlash: return {QStringLiteral("KORVELL_DOUBAO_FILE_MODEL"), shared};
    case P::doubaoOneShot:
    case P::doubaoStream: return {QStringLiteral("KORVELL_DOUBAO_STREAM_MODEL"), shared};
    }
    return {};
}

// Pairs the providers in the same way as modelEnvironmentKeys, with files in place of variables.
QStringList modelFileNames(TranscriptionProvider provider)
{
    const QString shared = QStringLiteral("transcription-model.txt");
    switch (provider) {
    case P::gptTranscribe: return {QStringLiteral("gpt-transcribe-model.txt"), shared};
    case P::gptLiveTranscribe: return {QStringLiteral("gpt-live-transcribe-model.txt"), shared};
    case P::doubaoFile:
    case P::doubaoFlash: return {QStringLiteral("doubao-file-model.txt"), shared};
    case P::doubaoOneShot:
    case P::doubaoStream: return {QStringLiteral("doubao-stream-model.txt"), shared};
    }
    return {};
}

QString defaultModel(TranscriptionProvider provider)
{
    switch (provider) {
    case P::gptTranscribe: return QStringLiteral("openai/gpt-transcribe");
    case P::gptLiveTranscribe: return QStringLiteral("gpt-live-transcribe");
    // Covers the four Doubao providers, which differ in address and resource ID but not in model
    // name.
    default: return QStringLiteral("bigmodel");
    }
}

// Flash and one-shot list only their own variable. Their addresses have paths of their own, so a
// shared address meant for another provider is not offered to them.
QStringList baseURLEnvironmentKeys(TranscriptionProvider provider)
{
    const QString shared = QStringLiteral("KORVELL_TRANSCRIPTION_BASE_URL");
    switch (provider) {
    case P::gptTranscribe: return {QStringLiteral("OPENROUTER_BASE_URL"), shared};
    case P::gptLiveTranscribe: return {QStringLiteral("OPENAI_REALTIME_BASE_URL"), shared};
    case P::doubaoFile: return {QStringLiteral("DOUBAO_BASE_URL"), shared};
    case P::doubaoFlash: return {QStringLiteral("DOUBAO_FLASH_BASE_URL")};
    case P::doubaoOneShot: return {QStringLiteral("DOUBAO_ONESHOT_BASE_URL")};
    case P::doubaoStream: return {QStringLiteral("DOUBAO_STREAM_BASE_URL"), shared};
    }
    return {};
}

QStringList baseURLFileNames(TranscriptionProvider provider)
{
    const QString shared = QStringLiteral("transcription-base-url.txt");
    switch (provider) {
    case P::gptTranscribe: return {QStringLiteral("openrouter-base-url.txt"), shared};
    case P::gptLiveTranscribe:
        // The only provider here with two file names of its own ahead of the shared one.
        return {QStringLiteral("openai-realtime-base-url.txt"), QStringLiteral("gpt-live-base-url.txt"), shared};
    case P::doubaoFile: return {QStringLiteral("doubao-base-url.txt"), shared};
    case P::doubaoFlash: return {QStringLiteral("doubao-flash-base-url.txt")};
    case P::doubaoOneShot: return {QStringLiteral("doubao-oneshot-base-url.txt")};
    case P::doubaoStream: return {QStringLiteral("doubao-stream-base-url.txt"), shared};
    }
    return {};
}

// The other providers' built-in addresses end in a specific path, such as /v1/realtime, which an
// added "/v1" would spoil.
bool appendsV1(TranscriptionProvider provider)
{
    return provider == P::gptTranscribe;
}

// The scheme follows the transport: the live, one-shot and stream providers use a WebSocket (wss),
// the others plain https requests. For the Doubao providers this agrees with the scheme that
// ZenuCloudSnapshot::validated demands of a cloud document.
QString defaultBaseURL(TranscriptionProvider provider)
{
    const QString doubao = QString::fromLatin1(ServiceHosts::doubaoSpeech);
    switch (provider) {
    case P::gptTranscribe: return QStringLiteral("https://") + QLatin1String(ServiceHosts::openRouterAPI) + QStringLiteral("/api/v1");
    case P::gptLiveTranscribe: return QStringLiteral("wss://") + QLatin1String(ServiceHosts::openAIAPI) + QStringLiteral("/v1/realtime");
    case P::doubaoFile: return QStringLiteral("https://") + doubao + QStringLiteral("/api/v3/auc/bigmodel");
    case P::doubaoFlash: return QStringLiteral("https://") + doubao + QStringLiteral("/api/v3/auc/bigmodel/recognize/flash");
    case P::doubaoOneShot: return QStringLiteral("wss://") + doubao + QStringLiteral("/api/v3/sauc/bigmodel_nostream");
    case P::doubaoStream: return QStringLiteral("wss://") + doubao + QStringLiteral("/api/v3/sauc/bigmodel_async");
    }
    return {};
}

// File and stream share their last two names, so a value set under one of those is offered to both
// although their built-in IDs differ. The provider's own name comes first and can tell them apart.
// The two GPT providers have no resource ID and get an empty list.
QStringList resourceIDEnvironmentKeys(TranscriptionProvider provider)
{
    switch (provider) {
    case P::doubaoFile:
        return {QStringLiteral("DOUBAO_RESOURCE_ID"), QStringLiteral("VOLCENGINE_ASR_RESOURCE_ID"),
                QStringLiteral("KORVELL_DOUBAO_RESOURCE_ID")};
    case P::doubaoFlash: return {QStringLiteral("DOUBAO_FLASH_RESOURCE_ID")};
    case P::doubaoOneShot: return {QStringLiteral("DOUBAO_ONESHOT_RESOURCE_ID")};
    case P::doubaoStream:
        return {QStringLiteral("DOUBAO_STREAM_RESOURCE_ID"), QStringLiteral("VOLCENGINE_ASR_RESOURCE_ID"),
                QStringLiteral("KORVELL_DOUBAO_RESOURCE_ID")};
    default: return {};
    }
}

QStringList resourceIDFileNames(TranscriptionProvider provider)
{
    switch (provider) {
    case P::doubaoFile: return {QStringLiteral("doubao-resource-id.txt"), QStringLiteral("transcription-resource-id.txt")};
    case P::doubaoFlash: return {QStringLiteral("doubao-flash-resource-id.txt")};
    case P::doubaoOneShot: return {QStringLiteral("doubao-oneshot-resource-id.txt")};
    case P::doubaoStream:
        return {QStringLiteral("doubao-stream-resource-id.txt"), QStringLiteral("transcription-resource-id.txt")};
    default: return {};
    }
}

// None means that the provider has no resource ID at all, which is not the same as an empty one.
// One-shot and stream use the same ID and differ only in address.
std::optional<QString> defaultResourceID(TranscriptionProvider provider)
{
    switch (provider) {
    case P::doubaoFile: return QStringLiteral("volc.seedasr.auc");
    case P::doubaoFlash: return QStringLiteral("volc.bigasr.auc_turbo");
    case P::doubaoOneShot:
    case P::doubaoStream: return QStringLiteral("volc.seedasr.sauc.duration");
    default: return std::nullopt;
    }
}

} // namespace TranscriptionProviders
