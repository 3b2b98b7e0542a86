#pragma once

#include <QString>

#include <functional>

class AppLogger;

// Counts the voice inputs between the start of a recording and the end of its
// completion. The first entry ends the correction watch of the previous insertion, so a
// new dictation into the same field is not taken for a correction. Main thread only.
class VoiceInputCriticalSection {
public:
    explicit VoiceInputCriticalSection(
        AppLogger& logger, std::function<void(const QString& reason)> cancelCorrectionObservation = {});

    void begin(const QString& reason);
    void end(const QString& reason);
    int depth() const { return m_depth; }

private:
    AppLogger& m_logger;
    std::function<void(const QString&)> m_cancelCorrectionObservation;
    int m_depth = 0;
};
