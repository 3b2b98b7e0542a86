#pragma once

#include "platform/input/KeyboardEventTap.h"

#include <functional>
#include <memory>

// Listen-only key watchers of the whole session for a key-capture field: they see the keys
// of every application, also combinations another client grabbed, and never take or
// change an event. `hardware` brings physical keyboards (source process 0), `session`
// keys posted by programs (this process's own posted keys carry its process id).
class KeyCaptureTaps {
public:
    // Key-downs (10), modifier changes (12) and the disabled notices of KeyboardEvent.
    using Callback = std::function<void(KeyboardEventLayer layer, const KeyboardEvent& event)>;

    // One running watch of both layers; events stop when it goes.
    class Watch {
    public:
        virtual ~Watch() = default;
        virtual bool hasLayer(KeyboardEventLayer layer) const = 0;
        // Switches a layer back on after a disabled notice.
        virtual void enable(KeyboardEventLayer layer) = 0;
    };

    virtual ~KeyCaptureTaps() = default;
    // Null when no layer can watch. `callback` runs on the main thread.
    virtual std::unique_ptr<Watch> watch(Callback callback) = 0;
};
