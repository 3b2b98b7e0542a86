#pragma once

#include <QString>

#include <functional>
#include <optional>

enum class MicrophoneAuthorization { notDetermined, restricted, denied, authorized };

// Why there is no microphone when nothing refused one: the sound server has no input
// device, or no sound server answered. `server` names it (its name and address).
struct MicrophoneAbsence {
    bool serverAnswered = false;
    QString server;
};

// Whether the program may record. On Linux access is granted whenever the sound
// server offers an input device; there is no prompt.
class MicrophonePermission {
public:
    virtual ~MicrophonePermission() = default;

    virtual MicrophoneAuthorization status() const = 0;
    // Asks for access; `completion` receives the answer on any thread.
    virtual void requestAccess(std::function<void(bool granted)> completion) = 0;
    // After a `denied` answer: set when the cause is a missing device rather than a refusal.
    virtual std::optional<MicrophoneAbsence> absence() const { return std::nullopt; }
};
