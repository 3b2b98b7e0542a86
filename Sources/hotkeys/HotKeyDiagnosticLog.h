#pragma once

#include "hotkeys/HotKeyDiagnosticMessage.h"
#include "platform/SerialQueue.h"

class AppLogger;

// The hot-key layer's log channel: lines are only enqueued by the caller (also from key
// watchers that must not wait) and described, joined and written in order on the serial
// queue "Orvane.HotKeyDiagnostics", and only while diagnostic logging is on.
class HotKeyDiagnosticLog {
public:
    explicit HotKeyDiagnosticLog(AppLogger& logger);
    static HotKeyDiagnosticLog& shared();

    void enqueue(HotKeyDiagnosticMessage message);
    // Returns once every line enqueued before has been written.
    void flush();

private:
    AppLogger& m_logger;
    SerialQueue m_queue {"Orvane.HotKeyDiagnostics"};
};
