#pragma once

#include <memory>

class SpeechInputController;
class SpeechInputRecorder;
struct PlatformServices;

// The one recorder: file providers through the transcription service, streaming
// providers through their live sessions.
struct RecorderComposition {
    explicit RecorderComposition(const PlatformServices& services);
    ~RecorderComposition();

    // Recording, starting or transcribing.
    bool busy() const;

    std::unique_ptr<SpeechInputController> speech;
    std::unique_ptr<SpeechInputRecorder> recorder;
};
