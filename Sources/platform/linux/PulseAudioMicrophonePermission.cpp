#include "platform/linux/PulseAudioMicrophonePermission.h"

#include <pulse/context.h>
#include <pulse/introspect.h>
#include <pulse/mainloop.h>
#include <pulse/timeval.h>

#include <QByteArray>

#include <chrono>

namespace {

struct Query {
    bool failed = false;
    bool done = false;
    bool found = false;
    QByteArray defaultSource;
    pa_operation* operation = nullptr;
};

void onSourceInfo(pa_context*, const pa_source_info* info, int eol, void* userdata)
{
    auto* query = static_cast<Query*>(userdata);
    if (eol != 0) {
        query->done = true;
        return;
    }
    if (info)
        query->found = true;
}

void onServerInfo(pa_context* context, const pa_server_info* info, void* userdata)
{
    auto* query = static_cast<Query*>(userdata);
    if (!info || !info->default_source_name || !*info->default_source_name) {
        query->done = true;
        return;
    }
    query->defaultSource = info->default_source_name;
    query->operation = pa_context_get_source_info_by_name(context, query->defaultSource.constData(), onSourceInfo, query);
    if (!query->operation)
        query->done = true;
}

} // namespace

bool PulseAudioMicrophonePermission::hasInputDevice()
{
    pa_mainloop* loop = pa_mainloop_new();
    if (!loop)
        return false;
    pa_context* context = pa_context_new(pa_mainloop_get_api(loop), "Orvane");
    Query query;
    bool asked = false;
    if (context && pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        while (!query.done && std::chrono::steady_clock::now() < deadline) {
            const pa_context_state_t state = pa_context_get_state(context);
            if (!PA_CONTEXT_IS_GOOD(state))
                break;
            if (state == PA_CONTEXT_READY && !asked) {
                asked = true;
                pa_operation* operation = pa_context_get_server_info(context, onServerInfo, &query);
                if (!operation)
                    break;
                pa_operation_unref(operation);
            }
            // Wait at most 50 ms per round so the deadline holds.
            if (pa_mainloop_prepare(loop, 50'000) < 0 || pa_mainloop_poll(loop) < 0 || pa_mainloop_dispatch(loop) < 0)
                break;
        }
    }
    if (query.operation) {
        pa_operation_cancel(query.operation);
        pa_operation_unref(query.operation);
    }
    if (context) {
        pa_context_disconnect(context);
        pa_context_unref(context);
    }
    pa_mainloop_free(loop);
    return query.done && query.found;
}

MicrophoneAuthorization PulseAudioMicrophonePermission::status() const
{
    return hasInputDevice() ? MicrophoneAuthorization::authorized : MicrophoneAuthorization::denied;
}

void PulseAudioMicrophonePermission::requestAccess(std::function<void(bool granted)> completion)
{
    completion(hasInputDevice());
}
