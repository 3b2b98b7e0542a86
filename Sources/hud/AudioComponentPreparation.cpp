/*
 * Runs a timed output lookup on a serial queue and hands the result to a completion, unless it was
 * called off meanwhile. prepare() notes the current phase under the lock, and the queued job
 * compares it before and after the lookup. invalidate() and the destructor raise the phase, so an
 * older job ends without reporting.
 */
#include "hud/AudioComponentPreparation.h"

#include "diagnostics/AppLogger.h"
#include "hud/AudioCuePlayer.h"

#include <chrono>

AudioComponentPreparation::AudioComponentPreparation(std::shared_ptr<AudioOutputProbe> probe, AppLogger& logger,
                                                     Completion completion)
    : m_probe(std::move(probe))
    , m_completion(std::move(completion))
    , m_self(std::make_shared<AudioComponentPreparation*>(this))
{
    if (!m_completion) {
        m_completion = [&logger](bool found, double elapsedMs) {
            logger.log([=] {
                return QStringLiteral("audioComponents stage=lookup found=%1 elapsedMs=%2 measurement=AudioComponentFindNext microphoneOpened=false")
                    .arg(found ? QStringLiteral("true") : QStringLiteral("false"), shortestDecimal(elapsedMs));
            });
        };
    }
}

AudioComponentPreparation::~AudioComponentPreparation()
{
    {
        std::lock_guard guard(m_lock);
        ++m_phase;
    }
    m_self.reset();
}

void AudioComponentPreparation::prepare()
{
    quint64 phase = 0;
    {
        std::lock_guard guard(m_lock);
        if (m_requested)
            return;
        m_requested = true;
        phase = m_phase;
    }
    // The job holds only a weak handle, so one that starts after the destructor has dropped m_self
    // does nothing.
    std::weak_ptr<AudioComponentPreparation*> weak = m_self;
    m_queue.async([weak, phase] {
        auto self = weak.lock();
        if (!self)
            return;
        AudioComponentPreparation& preparation = **self;
        {
            std::lock_guard guard(preparation.m_lock);
            if (preparation.m_phase != phase)
                return;
        }
        const auto t0 = std::chrono::steady_clock::now();
        const bool found = preparation.m_probe->findDefaultOutput();
        const auto t1 = std::chrono::steady_clock::now();
        {
            std::lock_guard guard(preparation.m_lock);
            // Called off during the lookup: a job from phase 0 that now meets phase 1 drops its
            // result.
            if (preparation.m_phase != phase)
                return;
        }
        preparation.m_completion(found, std::chrono::duration<double, std::milli>(t1 - t0).count());
    });
}

void AudioComponentPreparation::invalidate()
{
    std::lock_guard guard(m_lock);
    ++m_phase;
    // Without this, prepare() would keep returning early, even after a finished lookup.
    m_requested = false;
}
