#include "platform/linux/PulseAudioMicrophonePermission.h"

#include <pulse/context.h>
#include <pulse/introspect.h>
#include <pulse/mainloop.h>
#include <pulse/timeval.h>

#include <QByteArray>
#include <QString>

#include <chrono>

namespace {

struct Query {
    bool failed = false;
    bool done = false;
    bool found = false;
    QByteArray defaultSource;
    QString serverName;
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
    if (info && info->server_name)
        query->serverName = QString::fromUtf8(info->server_name)
            + (info->server_version ? QLatin1Char(' ') + QString::fromUtf8(info->server_version) : QString());
    if (!info || !info->default_source_name || !*info->default_source_name) {
        query->done = true;
        return;
    }
    query->defaultSource = info->default_source_name;
    query->operation = pa_context_get_source_info_by_name(context, query->defaultSource.constData(), onSourceInfo, query);
    if (!query->operation)
        query->done = true;
}

// The address a client without one of its own tries first.
QString defaultServerAddress()
{
    const QString configured = qEnvironmentVariable("PULSE_SERVER");
    if (!configured.isEmpty())
        return configured;
    return QStringLiteral("unix:") + qEnvironmentVariable("XDG_RUNTIME_DIR") + QStringLiteral("/pulse/native");
}

} // namespace

bool PulseAudioMicrophonePermission::hasInputDevice()
{
    return probe().found;
}

PulseAudioMicrophonePermission::Probe PulseAudioMicrophonePermission::probe()
{
    Probe result;
    result.server.server = defaultServerAddress();
    pa_mainloop* loop = pa_mainloop_new();
    if (!loop)
        return result;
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
        if (asked) {
            result.server.serverAnswered = true;
            if (const char* address = pa_context_get_server(context))
                result.server.server = QString::fromUtf8(address);
            if (!query.serverName.isEmpty())
                result.server.server = query.serverName + QStringLiteral(" (") + result.server.server + QLatin1Char(')');
        }
        pa_context_disconnect(context);
        pa_context_unref(context);
    }
    pa_mainloop_free(loop);
    result.found = query.done && query.found;
    return result;
}

bool PulseAudioMicrophonePermission::remember(const Probe& probe) const
{
    QMutexLocker lock(&m_mutex);
    m_absence = probe.found ? std::nullopt : std::optional<MicrophoneAbsence>(probe.server);
    return probe.found;
}

std::optional<MicrophoneAbsence> PulseAudioMicrophonePermission::absence() const
{
    QMutexLocker lock(&m_mutex);
    return m_absence;
}

MicrophoneAuthorization PulseAudioMicrophonePermission::status() const
{
    return remember(probe()) ? MicrophoneAuthorization::authorized : MicrophoneAuthorization::denied;
}

void PulseAudioMicrophonePermission::requestAccess(std::function<void(bool granted)> completion)
{
    completion(remember(probe()));
}
