#pragma once

#include "configuration/TranscriptionProvider.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

// The JSON bodies sent to the speech services, and the one typed reply read back.
// Keys are the field names; an optional member that holds nothing is left out (never
// null); an optional flag is either true or absent. `toJson()` gives the object,
// `encoded()` its compact UTF-8 text.

// ---- OpenAI file transcription ------------------------------------------------------

struct GPTFileTranscriptionAudio {
    QByteArray data; // the whole file, Base64
    QString format;  // the file name's extension, lower case
    QJsonObject toJson() const;
};

struct GPTFileTranscriptionRequest {
    QString model;
    std::optional<QString> prompt;
    GPTFileTranscriptionAudio input_audio;
    QJsonObject toJson() const;
    // The compact JSON of `toJson()`, written straight into one buffer: the recording is
    // most of it and is copied once.
    QByteArray encoded() const;
};

struct GPTFileTranscriptionResponse {
    QString text;
    // Requires a string "text"; anything else throws SpeechSystemError (decoding).
    static GPTFileTranscriptionResponse decode(const QByteArray& body);
};

// ---- OpenAI realtime transcription events -------------------------------------------

struct GPTLiveAudioFormat {
    QString type = QStringLiteral("audio/pcm");
    int rate = 24000;
    QJsonObject toJson() const;
};

struct GPTLiveTranscriptionConfig {
    QString model;
    QString delay = QStringLiteral("low");
    QJsonObject toJson() const;
};

struct GPTLiveAudioInput {
    GPTLiveAudioFormat format;
    GPTLiveTranscriptionConfig transcription;
    QJsonObject toJson() const;
};

struct GPTLiveAudio {
    GPTLiveAudioInput input;
    QJsonObject toJson() const;
};

struct GPTLiveSession {
    QString type = QStringLiteral("transcription");
    GPTLiveAudio audio;
    QJsonObject toJson() const;
};

// "session.update", the first message of a realtime connection.
struct GPTLiveUpdateEvent {
    QString type = QStringLiteral("session.update");
    GPTLiveSession session;
    QJsonObject toJson() const;
    QByteArray encoded() const;
    // The event for `model` with every fixed value filled in.
    static GPTLiveUpdateEvent forModel(const QString& model);
};

// "input_audio_buffer.append" with one Base64 chunk of 24 kHz PCM16.
struct GPTLiveAppendEvent {
    QString type = QStringLiteral("input_audio_buffer.append");
    QString audio;
    QJsonObject toJson() const;
    QByteArray encoded() const;
};

// An event with nothing but its type, such as "input_audio_buffer.commit".
struct GPTSimpleRealtimeEvent {
    QString type;
    QJsonObject toJson() const;
    QByteArray encoded() const;
};

// ---- Doubao ---------------------------------------------------------------------------

struct DoubaoUser {
    QString uid;  // the request identifier of the call
    QJsonObject toJson() const;
};

struct DoubaoHotword {
    QString word;
    QJsonObject toJson() const;
};

struct DoubaoDialogContextItem {
    std::optional<QString> text;
    std::optional<QString> image_url;
    QJsonObject toJson() const;
};

// Never sent as an object: its compact JSON text is the corpus "context".
struct DoubaoDialogContext {
    std::optional<QList<DoubaoHotword>> hotwords;
    QString context_type = QStringLiteral("dialog_ctx");
    QList<DoubaoDialogContextItem> context_data;
    QJsonObject toJson() const;
    QByteArray encoded() const;
};

struct DoubaoRequestCorpus {
    std::optional<QString> context;
    QJsonObject toJson() const;
};

struct DoubaoFileAudio {
    QString data;    // the whole file, Base64
    QString format;  // the file name's extension, lower case
    int rate = 16000;
    int bits = 16;
    int channel = 1;
    QString language = QStringLiteral("zh-CN");
    QJsonObject toJson() const;
};

struct DoubaoFileRequestModel {
    QString model_name = QStringLiteral("bigmodel");
    bool enable_itn = true;
    bool enable_punc = true;
    bool enable_ddc = true;
    bool show_utterances = true;
    std::optional<DoubaoRequestCorpus> corpus;
    QJsonObject toJson() const;
};

// The body of a flash recognition and of a standard submit.
struct DoubaoFileTranscriptionRequest {
    DoubaoUser user;
    DoubaoFileAudio audio;
    DoubaoFileRequestModel request;
    QJsonObject toJson() const;
    QByteArray encoded() const;
};

// The body of a standard query: the submit's request identifier three times.
struct DoubaoQueryRequest {
    QString request_id;
    QString task_id;
    QString id;
    QJsonObject toJson() const;
    QByteArray encoded() const;
    static DoubaoQueryRequest forRequest(const QString& requestID) { return {requestID, requestID, requestID}; }
};

struct DoubaoStreamAudio {
    QString format = QStringLiteral("pcm");
    QString codec = QStringLiteral("raw");
    int rate = 16000;
    int bits = 16;
    int channel = 1;
    QJsonObject toJson() const;
};

struct DoubaoStreamRequestModel {
    QString model_name;
    bool enable_itn = true;
    bool enable_punc = true;
    bool enable_ddc = true;
    std::optional<bool> enable_auto_lang;
    std::optional<bool> enable_lid;
    bool show_utterances = true;
    std::optional<bool> enable_nonstream;
    std::optional<QString> ssd_version;
    std::optional<DoubaoRequestCorpus> corpus;
    QJsonObject toJson() const;
};

// The payload of the first frame of a streaming connection.
struct DoubaoStreamInitialRequest {
    DoubaoUser user;
    DoubaoStreamAudio audio;
    DoubaoStreamRequestModel request;
    QJsonObject toJson() const;
    QByteArray encoded() const;

    // The request of a `doubaoOneShot` (automatic language) or `doubaoStream` (language
    // identification, two-pass "200") connection.
    static DoubaoStreamInitialRequest make(const QString& requestID, TranscriptionProvider provider,
                                           const QString& model, std::optional<DoubaoRequestCorpus> corpus);
};
