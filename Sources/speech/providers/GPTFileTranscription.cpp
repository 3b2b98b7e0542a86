/*
 * Transcribes a recording with a single JSON POST: the file is read, encoded into the body, sent,
 * and the reply checked, decoded and trimmed. Each step is timed, and a failure leaves by
 * exception, so a returned result has non-blank text.
 */
#include "speech/providers/GPTFileTranscription.h"

#include "speech/capture/AudioPayload.h"
#include "speech/capture/RecordingFile.h"
#include "speech/SpeechTranscriptionError.h"
#include "speech/SpeechWireRecords.h"
#include "speech/TranscriptionStages.h"

namespace SpeechTranscriptionService {

QCoro::Task<ProviderTranscriptionResult> transcribeGPTFile(QString audioPath, QString apiKey,
                                                           std::optional<SpeechTranscriptionContext> context,
                                                           TranscriptionSettings settings, SpeechServices services)
{
    constexpr auto provider = TranscriptionProvider::gptTranscribe;
    const QUrl url = appendingPathComponent(settings.baseURL, QStringLiteral("audio/transcriptions"));
    // Checks the full URL that is posted to, before the file is read or the key is placed in a
    // header.
    requireSecureEndpoint(url, provider);
    TranscriptionStages stages(services.runClock());

    double start = stages.mark();
    const QByteArray audio = readRecordingFile(audioPath);
    stages.addSince(QStringLiteral("read_audio_file"), start, QStringLiteral("bytes=%1").arg(audio.size()));

    start = stages.mark();
    GPTFileTranscriptionRequest body;
    body.model = settings.model;
    if (context)
        body.prompt = context->prompt;
    // The file goes out as it is, header included, so the format has to be named beside it. Base64
    // turns 3 bytes into 4 characters: a 3,000,000-byte file becomes 4,000,000 characters, all
    // held in memory.
    body.input_audio.data = audio.toBase64();
    body.input_audio.format = recordingFormat(audioPath);
    stages.addSince(QStringLiteral("build_request_payload"), start);
    if (context)
        stages.add(QStringLiteral("attach_transcription_context"), 0, context->debugSummary);

    QNetworkRequest request(url);
    request.setRawHeader("Authorization", "Bearer " + apiKey.toUtf8());
    request.setRawHeader("Content-Type", "application/json");

    start = stages.mark();
    const QByteArray encoded = body.encoded();
    stages.addSince(QStringLiteral("encode_request_json"), start, QStringLiteral("bytes=%1").arg(encoded.size()));

    start = stages.mark();
    const SpeechHttpReply reply = co_await services.httpSession().post(request, encoded, services.cancellation);
    stages.addSince(QStringLiteral("http_audio_transcriptions"), start,
                    QStringLiteral("responseBytes=%1").arg(reply.body.size()));
    // Must precede decoding, so that an HTTP error is reported as such and its body is not taken
    // for a transcription.
    validateHTTPResponse(reply, provider, settings.keyPlace);

    start = stages.mark();
    const GPTFileTranscriptionResponse response = GPTFileTranscriptionResponse::decode(reply.body);
    stages.addSince(QStringLiteral("decode_response_json"), start);

    // Text with nothing left after trimming is raised as emptyResponse and not returned as an
    // empty transcript.
    const std::optional<QString> transcript = trimmedTranscript(response.text);
    if (!transcript)
        throw SpeechTranscriptionError::emptyResponse(provider);
    co_return ProviderTranscriptionResult {*transcript, stages.list()};
}

} // namespace SpeechTranscriptionService
