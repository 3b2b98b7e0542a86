/*
 * Converts the speech request records to JSON and reads back the file transcription reply. Nested
 * records build their objects from the inside out through toJson(), and encoded() turns the
 * outermost one into bytes. The GPT file request is the exception: it writes its bytes by hand, so
 * its two forms must be kept in step. Two factories, forModel and make, prepare the opening
 * messages of the realtime and streaming connections.
 */
#include "speech/SpeechWireRecords.h"

#include "speech/SpeechTranscriptionError.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace {

QByteArray compact(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// Tests whether the optional holds something, not what it holds: an optional flag set to false
// would be written as false, not left out.
template <typename Value>
void putOptional(QJsonObject& object, const char* key, const std::optional<Value>& value)
{
    if (value)
        object.insert(QLatin1String(key), *value);
}

// Keeps the list's order; an empty list gives an empty array.
template <typename Record>
QJsonArray arrayOf(const QList<Record>& records)
{
    QJsonArray array;
    for (const Record& record : records)
        array.append(record.toJson());
    return array;
}

// A text as a JSON string, quotes and escapes included.
QByteArray jsonString(const QString& text)
{
    // QJsonDocument takes only an object or an array at the top, so the text is wrapped in an
    // array and Qt does the escaping.
    const QByteArray array = QJsonDocument(QJsonArray {text}).toJson(QJsonDocument::Compact);
    // Cuts off the two brackets. For the text ab, the six bytes ["ab"] become the four bytes "ab";
    // this relies on the compact form adding no spaces or line break.
    return array.mid(1, array.size() - 2);
}

} // namespace

QJsonObject GPTFileTranscriptionAudio::toJson() const
{
    // Base64 is plain ASCII, so Latin-1 converts it one byte to one character.
    return {{"data", QString::fromLatin1(data)}, {"format", format}};
}

QJsonObject GPTFileTranscriptionRequest::toJson() const
{
    QJsonObject object {{"model", model}, {"input_audio", input_audio.toJson()}};
    putOptional(object, "prompt", prompt);
    return object;
}

// A field added to toJson() must be added here too, at its sorted place. With data AAAA, format
// wav, model m and no prompt the result is
// {"input_audio":{"data":"AAAA","format":"wav"},"model":"m"}.
QByteArray GPTFileTranscriptionRequest::encoded() const
{
    // Keys in the order Qt's JSON writes them. Base64 needs no escaping.
    const QByteArray format = jsonString(input_audio.format);
    const QByteArray modelText = jsonString(model);
    const QByteArray promptText = prompt ? jsonString(*prompt) : QByteArray();
    QByteArray out;
    // The fixed text appended below takes 46 bytes, or 56 with a prompt, so the spare 64 cover it
    // and the buffer need not grow and copy the recording again.
    out.reserve(input_audio.data.size() + format.size() + modelText.size() + promptText.size() + 64);
    out.append(R"({"input_audio":{"data":")").append(input_audio.data).append(R"(","format":)").append(format);
    out.append(R"(},"model":)").append(modelText);
    // Tests the optional rather than promptText: a prompt that is present but empty is still sent,
    // as "".
    if (prompt)
        out.append(R"(,"prompt":)").append(promptText);
    out.append('}');
    return out;
}

GPTFileTranscriptionResponse GPTFileTranscriptionResponse::decode(const QByteArray& body)
{
    QJsonParseError error {};
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    // Both tests are needed, since a body such as [] parses without error yet is no object.
    if (error.error != QJsonParseError::NoError || !document.isObject())
        throw SpeechSystemError(SpeechSystemError::Domain::decoding,
                                QStringLiteral("The transcription reply is not a JSON object."));
    const QJsonValue text = document.object().value(QStringLiteral("text"));
    // toString() would turn a missing or non-string value into an empty text that looks like a
    // silent recording. A real empty string passes and is returned as it is.
    if (!text.isString())
        throw SpeechSystemError(SpeechSystemError::Domain::decoding,
                                QStringLiteral("The transcription reply has no string \"text\"."));
    return {text.toString()};
}

QJsonObject GPTLiveAudioFormat::toJson() const
{
    return {{"type", type}, {"rate", rate}};
}

QJsonObject GPTLiveTranscriptionConfig::toJson() const
{
    return {{"model", model}, {"delay", delay}};
}

QJsonObject GPTLiveAudioInput::toJson() const
{
    return {{"format", format.toJson()}, {"transcription", transcription.toJson()}};
}

QJsonObject GPTLiveAudio::toJson() const
{
    return {{"input", input.toJson()}};
}

QJsonObject GPTLiveSession::toJson() const
{
    return {{"type", type}, {"audio", audio.toJson()}};
}

QJsonObject GPTLiveUpdateEvent::toJson() const
{
    return {{"type", type}, {"session", session.toJson()}};
}

QByteArray GPTLiveUpdateEvent::encoded() const
{
    return compact(toJson());
}

// Only the model varies; the rest comes from the field defaults. The session sent is
// {"type":"transcription","audio":{"input":{...}}}, whose input holds the format (audio/pcm,
// 24000) and the transcription (model, delay low).
GPTLiveUpdateEvent GPTLiveUpdateEvent::forModel(const QString& model)
{
    GPTLiveUpdateEvent event;
    event.session.audio.input.transcription.model = model;
    return event;
}

QJsonObject GPTLiveAppendEvent::toJson() const
{
    return {{"type", type}, {"audio", audio}};
}

QByteArray GPTLiveAppendEvent::encoded() const
{
    return compact(toJson());
}

QJsonObject GPTSimpleRealtimeEvent::toJson() const
{
    return {{"type", type}};
}

QByteArray GPTSimpleRealtimeEvent::encoded() const
{
    return compact(toJson());
}

QJsonObject DoubaoUser::toJson() const
{
    return {{"uid", uid}};
}

QJsonObject DoubaoHotword::toJson() const
{
    return {{"word", word}};
}

// With neither member set this gives an empty object, not an omitted item.
QJsonObject DoubaoDialogContextItem::toJson() const
{
    QJsonObject object;
    putOptional(object, "text", text);
    putOptional(object, "image_url", image_url);
    return object;
}

QJsonObject DoubaoDialogContext::toJson() const
{
    QJsonObject object {{"context_type", context_type}, {"context_data", arrayOf(context_data)}};
    // An absent list leaves the key out, while a present but empty list is written as [].
    if (hotwords)
        object.insert(QStringLiteral("hotwords"), arrayOf(*hotwords));
    return object;
}

// As the corpus "context" is a string, this text is escaped again when the outer body is encoded:
// {"context_type":"dialog_ctx"} appears there as "{\"context_type\":\"dialog_ctx\"}".
QByteArray DoubaoDialogContext::encoded() const
{
    return compact(toJson());
}

QJsonObject DoubaoRequestCorpus::toJson() const
{
    QJsonObject object;
    putOptional(object, "context", context);
    return object;
}

QJsonObject DoubaoFileAudio::toJson() const
{
    return {{"data", data}, {"format", format}, {"rate", rate},
            {"bits", bits}, {"channel", channel}, {"language", language}};
}

QJsonObject DoubaoFileRequestModel::toJson() const
{
    QJsonObject object {{"model_name", model_name}, {"enable_itn", enable_itn}, {"enable_punc", enable_punc},
                        {"enable_ddc", enable_ddc}, {"show_utterances", show_utterances}};
    // A corpus that is present but has no context is still written, as an empty object.
    if (corpus)
        object.insert(QStringLiteral("corpus"), corpus->toJson());
    return object;
}

QJsonObject DoubaoFileTranscriptionRequest::toJson() const
{
    return {{"user", user.toJson()}, {"audio", audio.toJson()}, {"request", request.toJson()}};
}

QByteArray DoubaoFileTranscriptionRequest::encoded() const
{
    return compact(toJson());
}

// For forRequest("r1") the encoded body is {"id":"r1","request_id":"r1","task_id":"r1"}, as Qt
// sorts the keys.
QJsonObject DoubaoQueryRequest::toJson() const
{
    return {{"request_id", request_id}, {"task_id", task_id}, {"id", id}};
}

QByteArray DoubaoQueryRequest::encoded() const
{
    return compact(toJson());
}

QJsonObject DoubaoStreamAudio::toJson() const
{
    return {{"format", format}, {"codec", codec}, {"rate", rate}, {"bits", bits}, {"channel", channel}};
}

QJsonObject DoubaoStreamRequestModel::toJson() const
{
    QJsonObject object {{"model_name", model_name}, {"enable_itn", enable_itn}, {"enable_punc", enable_punc},
                        {"enable_ddc", enable_ddc}, {"show_utterances", show_utterances}};
    // The four optional settings are left unset by default; DoubaoStreamInitialRequest::make
    // decides which of them are sent.
    putOptional(object, "enable_auto_lang", enable_auto_lang);
    putOptional(object, "enable_lid", enable_lid);
    putOptional(object, "enable_nonstream", enable_nonstream);
    putOptional(object, "ssd_version", ssd_version);
    if (corpus)
        object.insert(QStringLiteral("corpus"), corpus->toJson());
    return object;
}

QJsonObject DoubaoStreamInitialRequest::toJson() const
{
    return {{"user", user.toJson()}, {"audio", audio.toJson()}, {"request", request.toJson()}};
}

QByteArray DoubaoStreamInitialRequest::encoded() const
{
    return compact(toJson());
}

// The request identifier doubles as the user's uid. Audio format and the remaining flags keep
// their field defaults.
DoubaoStreamInitialRequest DoubaoStreamInitialRequest::make(const QString& requestID, TranscriptionProvider provider,
                                                            const QString& model,
                                                            std::optional<DoubaoRequestCorpus> corpus)
{
    DoubaoStreamInitialRequest initial;
    initial.user.uid = requestID;
    initial.request.model_name = model;
    // The two providers set disjoint flags, and another provider sets none, so its request carries
    // none of these keys.
    if (provider == TranscriptionProvider::doubaoStream) {
        initial.request.enable_lid = true;
        initial.request.enable_nonstream = true;
        // A string field, so it goes out as "200" in quotes, not as a number.
        initial.request.ssd_version = QStringLiteral("200");
    } else if (provider == TranscriptionProvider::doubaoOneShot) {
        initial.request.enable_auto_lang = true;
    }
    initial.request.corpus = std::move(corpus);
    return initial;
}
