#pragma once

#include "configuration/TranscriptionProvider.h"
#include "speech/live/StreamingSocket.h"

#include <QByteArray>
#include <QString>

#include <QCoro/QCoroTask>

#include <optional>

struct DoubaoStreamInitialRequest;

// One message of the Doubao streaming recognition server, as the streaming providers
// read it.
struct DoubaoStreamServerFrame {
    // The recognised text the frame carries, trimmed, never empty.
    std::optional<QString> transcript;
    // The frame completes the recognition (its JSON says so, or its flags mark the last packet).
    bool isFinal = false;
    // Why the frame is an error: the server's text, or the reader's own for a malformed frame.
    std::optional<QString> errorMessage;
    // The server marked this frame as its last one (flags 3), or a text message carried a transcript.
    bool isTerminal = false;

    bool operator==(const DoubaoStreamServerFrame&) const = default;
};

// The binary frames of the Doubao streaming protocol: a 4-byte header (version and header
// size, message type and flags, serialisation and compression, reserved), then fixed
// big-endian fields and a gzip payload. The audio-only frame is made by
// makeDoubaoAudioRequest (DoubaoRequestHelpers.h).
namespace SpeechTranscriptionService {

// The full client request that opens a recognition: header 11 11 11 00, sequence 1, the
// size of the gzip payload, then the gzip of the request's compact JSON. Gzip failures
// throw requestFailed for `provider`.
QByteArray makeDoubaoFullClientRequest(const DoubaoStreamInitialRequest& payload, TranscriptionProvider provider);

// Reads one server message. A malformed frame comes back with its `errorMessage` set;
// only a gzip payload that does not inflate throws (requestFailed for `provider`).
DoubaoStreamServerFrame parseDoubaoServerFrame(const StreamingSocket::Message& message, TranscriptionProvider provider);

// Awaits one message on `socket` and reads it; nothing once `deadline` has passed.
// Failures of the socket pass through unchanged.
QCoro::Task<std::optional<DoubaoStreamServerFrame>> receiveDoubaoFrame(StreamingSocket* socket,
                                                                        TranscriptionProvider provider,
                                                                        std::optional<QDateTime> deadline = std::nullopt);

} // namespace SpeechTranscriptionService
