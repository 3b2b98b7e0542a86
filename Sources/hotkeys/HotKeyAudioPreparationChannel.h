#pragma once

#include "hotkeys/DelayedCalls.h"
#include "platform/SerialQueue.h"

#include <QDateTime>
#include <QFuture>
#include <QPromise>
#include <QUuid>

#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

// A preparation that was cancelled, expired or superseded before it was handed over.
class HotKeyPreparationCancelled : public std::exception {
public:
    const char* what() const noexcept override { return "hot-key audio preparation cancelled"; }
};

// Creates at most one recorder at a time for a key press, off the calling thread, on
// the serial queue "Orvane.HotKeyAudio". The pending preparation is handed over once
// by take(), expires after `expiry` seconds when nobody takes it, and is disposed of when
// cancelled. When a ready recorder and a confirmed start meet, onStartConfirmed is
// called once, with a check that answers false once the press has been cancelled.
// Every operation may be called from any thread; no callback runs under a lock.
template <typename Recorder>
class HotKeyAudioPreparationChannel {
public:
    using Create = std::function<Recorder(const QDateTime& triggeredAt)>;
    using Dispose = std::function<void(const Recorder&)>;
    using OnStartConfirmed = std::function<void(const QDateTime& triggeredAt, std::function<bool()> shouldPlay)>;

    HotKeyAudioPreparationChannel(double expiry, Create create, Dispose dispose, OnStartConfirmed onStartConfirmed)
        : m_create(std::move(create))
        , m_dispose(std::move(dispose))
        , m_onStartConfirmed(std::move(onStartConfirmed))
        , m_expiry(expiry)
    {
    }

    ~HotKeyAudioPreparationChannel()
    {
        cancel();
        m_timers.stop();
        // The queue finishes its work as it is destroyed, so a recorder still being
        // made is disposed of too.
    }

    HotKeyAudioPreparationChannel(const HotKeyAudioPreparationChannel&) = delete;
    HotKeyAudioPreparationChannel& operator=(const HotKeyAudioPreparationChannel&) = delete;

    void setAvailable(bool available)
    {
        std::lock_guard lock(m_lock);
        m_available = available;
    }

    bool hasPending() const
    {
        std::lock_guard lock(m_lock);
        return m_pending.has_value();
    }

    void begin(const QDateTime& triggeredAt)
    {
        std::lock_guard lock(m_lock);
        if (!m_available || m_pending)
            return;
        const QUuid id = QUuid::createUuid();
        if (m_currentRequest)
            m_currentRequest->cancel();
        auto request = std::make_shared<Request>(triggeredAt, m_onStartConfirmed);
        m_currentRequest = request;
        auto promise = std::make_shared<QPromise<Recorder>>();
        promise->start();
        m_pending = Pending{id, request, promise->future()};
        m_queue.async([request, promise, create = m_create, dispose = m_dispose, triggeredAt] {
            if (request->isCancelled())
                return fail(*promise, *request, std::make_exception_ptr(HotKeyPreparationCancelled()));
            std::optional<Recorder> recorder;
            try {
                recorder = create(triggeredAt);
            } catch (...) {
                return fail(*promise, *request, std::current_exception());
            }
            if (request->markReady(*recorder)) {
                promise->addResult(*recorder);
                promise->finish();
                return;
            }
            dispose(*recorder);
            fail(*promise, *request, std::make_exception_ptr(HotKeyPreparationCancelled()));
        });
        m_timers.schedule(std::chrono::milliseconds(qint64(m_expiry * 1000)), [this, id] {
            m_queue.async([this, id] { expire(id); });
        });
    }

    // The pending preparation's result, once; makes the channel unavailable.
    std::optional<QFuture<Recorder>> take()
    {
        std::lock_guard lock(m_lock);
        if (!m_pending)
            return std::nullopt;
        QFuture<Recorder> future = m_pending->future;
        m_pending.reset();
        m_available = false;
        return future;
    }

    void confirmStart()
    {
        std::shared_ptr<Request> request;
        {
            std::lock_guard lock(m_lock);
            request = m_currentRequest;
        }
        if (request)
            request->confirm();
    }

    void cancel()
    {
        std::lock_guard lock(m_lock);
        if (m_currentRequest)
            m_currentRequest->cancel();
        m_currentRequest.reset();
        if (m_pending) {
            discardLocked(m_pending->request);
            m_pending.reset();
        }
    }

private:
    class Request : public std::enable_shared_from_this<Request> {
    public:
        Request(QDateTime triggeredAt, OnStartConfirmed onStartConfirmed)
            : m_triggeredAt(std::move(triggeredAt))
            , m_onStartConfirmed(std::move(onStartConfirmed))
        {
        }

        bool isCancelled() const
        {
            std::lock_guard lock(m_mutex);
            return m_cancelled;
        }

        void cancel()
        {
            std::lock_guard lock(m_mutex);
            m_cancelled = true;
        }

        bool markReady(const Recorder& recorder)
        {
            bool notify = false;
            {
                std::lock_guard lock(m_mutex);
                if (m_cancelled)
                    return false;
                m_recording = recorder;
                m_ready = true;
                if (m_confirmed && !m_notified)
                    notify = m_notified = true;
            }
            if (notify)
                notifyStart();
            return true;
        }

        void confirm()
        {
            bool notify = false;
            {
                std::lock_guard lock(m_mutex);
                m_confirmed = true;
                if (m_ready && !m_cancelled && !m_notified)
                    notify = m_notified = true;
            }
            if (notify)
                notifyStart();
        }

        std::optional<Recorder> takeRecording()
        {
            std::lock_guard lock(m_mutex);
            std::optional<Recorder> recording = std::move(m_recording);
            m_recording.reset();
            return recording;
        }

    private:
        void notifyStart()
        {
            if (!m_onStartConfirmed)
                return;
            std::weak_ptr<Request> weak = this->shared_from_this();
            m_onStartConfirmed(m_triggeredAt, [weak] {
                const auto request = weak.lock();
                return request && !request->isCancelled();
            });
        }

        mutable std::mutex m_mutex;
        bool m_cancelled = false;
        bool m_notified = false;
        bool m_confirmed = false;
        bool m_ready = false;
        const QDateTime m_triggeredAt;
        const OnStartConfirmed m_onStartConfirmed;
        std::optional<Recorder> m_recording;
    };

    struct Pending {
        QUuid id;
        std::shared_ptr<Request> request;
        QFuture<Recorder> future;
    };

    static void fail(QPromise<Recorder>& promise, Request& request, std::exception_ptr error)
    {
        request.cancel();
        promise.setException(error);
        promise.finish();
    }

    void expire(const QUuid& id)
    {
        std::lock_guard lock(m_lock);
        if (m_pending && m_pending->id == id) {
            discardLocked(m_pending->request);
            m_pending.reset();
        }
    }

    // Cancels the request and disposes of its recorder on the queue. A creation still
    // running meets the cancellation and disposes of its own recorder.
    void discardLocked(const std::shared_ptr<Request>& request)
    {
        request->cancel();
        m_queue.async([request, dispose = m_dispose] {
            if (auto recording = request->takeRecording())
                dispose(*recording);
        });
    }

    const Create m_create;
    const Dispose m_dispose;
    const OnStartConfirmed m_onStartConfirmed;
    const double m_expiry;
    mutable std::mutex m_lock;
    std::shared_ptr<Request> m_currentRequest;
    bool m_available = false;
    std::optional<Pending> m_pending;
    SerialQueue m_queue{"Orvane.HotKeyAudio"};
    DelayedCalls m_timers;
};
