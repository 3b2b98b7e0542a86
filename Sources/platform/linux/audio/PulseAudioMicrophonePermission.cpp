/*
 * Finds out whether the PulseAudio server has a default source that really exists, and answers the
 * permission calls from that. probe() does so on a connection of its own, driving a plain main
 * loop on the calling thread, while Monitor keeps a connection on a threaded main loop and
 * publishes each new result. Both ask for the server info first and then look up the source it
 * names, since a name alone does not prove that the source is there. Monitor's connection fields
 * belong to the loop thread; readers see only the published Probe, under the mutex.
 */
#include "platform/linux/audio/PulseAudioMicrophonePermission.h"

#include <pulse/context.h>
#include <pulse/introspect.h>
#include <pulse/mainloop.h>
#include <pulse/subscribe.h>
#include <pulse/thread-mainloop.h>
#include <pulse/timeval.h>

#include <QByteArray>
#include <QString>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <utility>

namespace {

struct Query {
    bool failed = false;
    bool done = false;
    bool found = false;
    QByteArray defaultSource;
    QString sourceDescription;
    QString serverName;
    pa_operation* operation = nullptr;
};

// libpulse calls this with eol 0 for the source, then once more with eol above 0 at the end of the
// list or below 0 on an error, such as an unknown name. Done without found therefore means that no
// such source could be read.
void onSourceInfo(pa_context*, const pa_source_info* info, int eol, void* userdata)
{
    auto* query = static_cast<Query*>(userdata);
    if (eol != 0) {
        query->done = true;
        return;
    }
    if (info) {
        query->found = true;
        query->sourceDescription = QString::fromUtf8(info->description ? info->description : info->name);
    }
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
    // This second operation is kept, unlike the first, so that probe() can cancel it when the
    // deadline passes before onSourceInfo has seen the end.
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
    // With XDG_RUNTIME_DIR=/run/user/1000 this gives unix:/run/user/1000/pulse/native. The string
    // is for reporting only: the connects pass a null server and leave the choice to libpulse.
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
    // The reference is still held after a success too, so it is released either way. After a
    // time-out the cancel keeps onSourceInfo from being called with a query that is gone.
    if (query.operation) {
        pa_operation_cancel(query.operation);
        pa_operation_unref(query.operation);
    }
    if (context) {
        // asked is set once the context is ready, so a server that accepted the connection counts
        // as answering even when it names no source.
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
    // A source seen without the end of the list is an unfinished answer and does not count.
    result.found = query.done && query.found;
    if (result.found) {
        result.sourceName = QString::fromUtf8(query.defaultSource);
        result.sourceDescription = query.sourceDescription;
    }
    return result;
}

// A result travels from onState through query(), onServerInfo and onSourceInfo to finishQuery(),
// which publishes it. A failed connection goes through lost() to onRetry(), which connects anew.
// read() takes only the mutex, never the loop's lock.
struct PulseAudioMicrophonePermission::Monitor {
    // Shared with the readers.
    mutable std::mutex mutex;
    mutable std::condition_variable answered;
    bool known = false;
    Probe state;
    // One fixed moment, not a wait per call: a first read half a second after construction waits
    // at most another half, and once the moment has passed no read waits.
    std::chrono::steady_clock::time_point firstAnswerDeadline;

    // Loop thread only (or under the loop's lock).
    pa_threaded_mainloop* loop = nullptr;
    pa_mainloop_api* api = nullptr;
    pa_context* context = nullptr;
    pa_time_event* retry = nullptr;
    // Delay before the next attempt: 500 ms, then 1 s, 2 s and 4 s while attempts keep failing,
    // and 500 ms again once a context is ready.
    std::chrono::milliseconds pause {500};
    bool querying = false;
    bool queryAgain = false;
    bool sourceFound = false;
    QString serverName;
    QByteArray defaultSource;

    void connect()
    {
        context = pa_context_new(api, "Orvane");
        if (!context) {
            lost();
            return;
        }
        pa_context_set_state_callback(context, &Monitor::onState, this);
        pa_context_set_subscribe_callback(context, &Monitor::onEvent, this);
        if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
            lost();
    }

    // The callbacks go first, because disconnecting changes the context's state and would
    // otherwise run onState and, through it, lost(), which schedules a retry in the middle of the
    // teardown.
    void dropContext()
    {
        if (!context)
            return;
        pa_context_set_state_callback(context, nullptr, nullptr);
        pa_context_set_subscribe_callback(context, nullptr, nullptr);
        pa_context_disconnect(context);
        pa_context_unref(context);
        context = nullptr;
    }

    // No server (any more): say so and try again after a pause.
    void lost()
    {
        // A query cut off by the lost connection cannot be relied on to finish. If querying stayed
        // true, query() after the reconnect would only set queryAgain and ask nothing.
        querying = queryAgain = false;
        serverName.clear();
        publish(false, false);
        // One failure can lead here twice, from the state callback and from a failing
        // pa_context_connect; the pending timer keeps the second call from adding another. The
        // dead context stays until onRetry, as this may be running inside its own callback.
        if (retry)
            return;
        timeval when;
        pa_timeval_add(pa_gettimeofday(&when), pa_usec_t(pause.count()) * PA_USEC_PER_MSEC);
        retry = api->time_new(api, &when, &Monitor::onRetry, this);
    }

    // Keeps one query in flight. Events that arrive meanwhile only set queryAgain, so ten of them
    // cost one further query, which starts after them and so sees their changes.
    void query()
    {
        if (querying) {
            queryAgain = true;
            return;
        }
        querying = true;
        sourceFound = false;
        pa_operation* operation = pa_context_get_server_info(context, &Monitor::onServerInfo, this);
        if (!operation) {
            querying = false;
            return;
        }
        pa_operation_unref(operation);
    }

    void finishQuery(bool found)
    {
        querying = false;
        publish(true, found);
        if (std::exchange(queryAgain, false))
            query();
    }

    void publish(bool serverAnswered, bool found)
    {
        Probe next;
        next.found = found;
        next.server.serverAnswered = serverAnswered;
        next.server.server = defaultServerAddress();
        if (serverAnswered && context) {
            if (const char* address = pa_context_get_server(context))
                next.server.server = QString::fromUtf8(address);
            if (!serverName.isEmpty())
                next.server.server = serverName + QStringLiteral(" (") + next.server.server + QLatin1Char(')');
        }
        std::lock_guard lock(mutex);
        state = next;
        known = true;
        answered.notify_all();
    }

    static void onState(pa_context* context, void* userdata)
    {
        auto* self = static_cast<Monitor*>(userdata);
        switch (pa_context_get_state(context)) {
        case PA_CONTEXT_READY: {
            self->pause = std::chrono::milliseconds(500);
            // Subscribing before the query leaves no gap: a change after the answer raises an
            // event and with it a new query. A subscription belongs to its connection, so each
            // reconnect makes it again.
            pa_operation* operation = pa_context_subscribe(
                context, pa_subscription_mask_t(PA_SUBSCRIPTION_MASK_SOURCE | PA_SUBSCRIPTION_MASK_SERVER), nullptr, nullptr);
            if (operation)
                pa_operation_unref(operation);
            self->query();
            break;
        }
        case PA_CONTEXT_FAILED:
        case PA_CONTEXT_TERMINATED:
            self->lost();
            break;
        default:
            break;
        }
    }

    static void onEvent(pa_context*, pa_subscription_event_type_t, uint32_t, void* userdata)
    {
        static_cast<Monitor*>(userdata)->query();
    }

    static void onServerInfo(pa_context* context, const pa_server_info* info, void* userdata)
    {
        auto* self = static_cast<Monitor*>(userdata);
        self->serverName.clear();
        if (info && info->server_name)
            self->serverName = QString::fromUtf8(info->server_name)
                + (info->server_version ? QLatin1Char(' ') + QString::fromUtf8(info->server_version) : QString());
        if (!info || !info->default_source_name || !*info->default_source_name) {
            self->finishQuery(false);
            return;
        }
        self->defaultSource = info->default_source_name;
        pa_operation* operation =
            pa_context_get_source_info_by_name(context, self->defaultSource.constData(), &Monitor::onSourceInfo, self);
        if (!operation) {
            self->finishQuery(false);
            return;
        }
        pa_operation_unref(operation);
    }

    static void onSourceInfo(pa_context*, const pa_source_info* info, int eol, void* userdata)
    {
        auto* self = static_cast<Monitor*>(userdata);
        if (eol == 0) {
            self->sourceFound = self->sourceFound || info;
            return;
        }
        self->finishQuery(eol > 0 && self->sourceFound);
    }

    // retry must be null before connect(), or a new failure would take the spent timer for a
    // pending one and never try again. The pause is doubled first so that such a failure already
    // uses the longer one.
    static void onRetry(pa_mainloop_api* api, pa_time_event* event, const timeval*, void* userdata)
    {
        auto* self = static_cast<Monitor*>(userdata);
        api->time_free(event);
        self->retry = nullptr;
        self->pause = std::min(self->pause * 2, std::chrono::milliseconds(4000));
        self->dropContext();
        self->connect();
    }

    // The state once the first answer came (or its second passed).
    Probe read() const
    {
        std::unique_lock lock(mutex);
        answered.wait_until(lock, firstAnswerDeadline, [&] { return known; });
        return state;
    }
};

PulseAudioMicrophonePermission::PulseAudioMicrophonePermission()
    : m_monitor(std::make_unique<Monitor>())
{
    Monitor& monitor = *m_monitor;
    monitor.state.server.server = defaultServerAddress();
    monitor.firstAnswerDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    monitor.loop = pa_threaded_mainloop_new();
    // Without a loop nothing is ever published: read() waits out the first second and then returns
    // the initial state, not found with the fallback address.
    if (!monitor.loop)
        return;
    monitor.api = pa_threaded_mainloop_get_api(monitor.loop);
    pa_threaded_mainloop_set_name(monitor.loop, "orvane-pulse-mic");
    if (pa_threaded_mainloop_start(monitor.loop) < 0) {
        pa_threaded_mainloop_free(monitor.loop);
        monitor.loop = nullptr;
        return;
    }
    pa_threaded_mainloop_lock(monitor.loop);
    monitor.connect();
    pa_threaded_mainloop_unlock(monitor.loop);
}

PulseAudioMicrophonePermission::~PulseAudioMicrophonePermission()
{
    Monitor& monitor = *m_monitor;
    if (!monitor.loop)
        return;
    // Stopping joins the loop thread, so the rest can be taken down without the lock. The lock
    // must not be held here, or the thread could not finish.
    pa_threaded_mainloop_stop(monitor.loop);
    if (monitor.retry)
        monitor.api->time_free(monitor.retry);
    monitor.dropContext();
    pa_threaded_mainloop_free(monitor.loop);
}

std::optional<MicrophoneAbsence> PulseAudioMicrophonePermission::absence() const
{
    const Probe state = m_monitor->read();
    return state.found ? std::nullopt : std::optional<MicrophoneAbsence>(state.server);
}

MicrophoneAuthorization PulseAudioMicrophonePermission::status() const
{
    return m_monitor->read().found ? MicrophoneAuthorization::authorized : MicrophoneAuthorization::denied;
}

void PulseAudioMicrophonePermission::requestAccess(std::function<void(bool granted)> completion)
{
    completion(m_monitor->read().found);
}
