#pragma once

#include <functional>

enum class MicrophoneAuthorization { notDetermined, restricted, denied, authorized };

// Whether the program may record. On Linux access is granted whenever the sound
// server offers an input device; there is no prompt.
class MicrophonePermission {
public:
    virtual ~MicrophonePermission() = default;

    virtual MicrophoneAuthorization status() const = 0;
    // Asks for access; `completion` receives the answer on any thread.
    virtual void requestAccess(std::function<void(bool granted)> completion) = 0;
};
