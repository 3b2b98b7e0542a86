#pragma once

#include "platform/audio/AudioOutputProbe.h"
#include "platform/SerialQueue.h"

#include <QtGlobal>

#include <functional>
#include <memory>
#include <mutex>

class AppLogger;

// One lookup of the sound output off the main thread, at launch and after each wake,
// so the first recording does not pay for it. It never opens the microphone.
class AudioComponentPreparation {
public:
    using Completion = std::function<void(bool found, double elapsedMs)>;

    // Without a completion the result is logged.
    AudioComponentPreparation(std::shared_ptr<AudioOutputProbe> probe, AppLogger& logger, Completion completion = {});
    ~AudioComponentPreparation();

    // Starts the lookup once until `invalidate()`.
    void prepare();
    // Silences a lookup still queued or running and allows the next `prepare()`.
    void invalidate();

private:
    std::shared_ptr<AudioOutputProbe> m_probe;
    Completion m_completion;
    std::mutex m_lock;
    quint64 m_phase = 0;
    bool m_requested = false;
    std::shared_ptr<AudioComponentPreparation*> m_self;
    SerialQueue m_queue {"Orvane.AudioComponentPreparation"};
};
