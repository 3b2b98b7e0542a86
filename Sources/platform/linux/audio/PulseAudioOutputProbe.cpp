/*
 * Answers whether the sound server's default output exists, running a private main loop on the
 * calling thread for up to a second. Once the context is ready it asks for the server info;
 * onServerInfo then looks up the sink named there, and onSinkInfo ends the wait. Both callbacks
 * report through one Lookup on the caller's stack and run from the loop's dispatch step.
 */
#include "platform/linux/audio/PulseAudioOutputProbe.h"

#include <pulse/context.h>
#include <pulse/introspect.h>
#include <pulse/mainloop.h>

#include <chrono>

namespace {

struct Lookup {
    bool done = false;
    bool found = false;
};

// Called with eol 0 for the sink, then with a non-zero eol at the end or on an error. An unknown
// name brings just the error, so found stays false.
void onSinkInfo(pa_context*, const pa_sink_info* info, int eol, void* userdata)
{
    auto* lookup = static_cast<Lookup*>(userdata);
    if (eol != 0) {
        lookup->done = true;
        return;
    }
    if (info)
        lookup->found = true;
}

void onServerInfo(pa_context* context, const pa_server_info* info, void* userdata)
{
    auto* lookup = static_cast<Lookup*>(userdata);
    if (!info || !info->default_sink_name || !*info->default_sink_name) {
        lookup->done = true;
        return;
    }
    pa_operation* operation = pa_context_get_sink_info_by_name(context, info->default_sink_name, onSinkInfo, lookup);
    if (operation)
        pa_operation_unref(operation);
    else
        lookup->done = true;
}

} // namespace

bool PulseAudioOutputProbe::findDefaultOutput()
{
    pa_mainloop* loop = pa_mainloop_new();
    if (!loop)
        return false;
    pa_context* context = pa_context_new(pa_mainloop_get_api(loop), "Orvane");
    Lookup lookup;
    bool asked = false;
    if (context && pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        while (!lookup.done && std::chrono::steady_clock::now() < deadline) {
            const pa_context_state_t state = pa_context_get_state(context);
            if (!PA_CONTEXT_IS_GOOD(state))
                break;
            if (state == PA_CONTEXT_READY && !asked) {
                asked = true;
                pa_operation* operation = pa_context_get_server_info(context, onServerInfo, &lookup);
                if (!operation)
                    break;
                pa_operation_unref(operation);
            }
            // Wait at most 50 ms per round so the deadline holds.
            if (pa_mainloop_prepare(loop, 50'000) < 0 || pa_mainloop_poll(loop) < 0 || pa_mainloop_dispatch(loop) < 0)
                break;
        }
    }
    // A request still pending after a time-out ends with the context here, while the lookup it
    // points to is still alive.
    if (context) {
        pa_context_disconnect(context);
        pa_context_unref(context);
    }
    pa_mainloop_free(loop);
    return lookup.found;
}
