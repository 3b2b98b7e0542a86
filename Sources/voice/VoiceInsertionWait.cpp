/*
 * Delivers one text through the inserter and turns its answers, which may come at once, later or
 * not at all, into a single awaited result. deliver() feeds the returned answer and the later
 * callbacks to one handler, and starts a watchdog only if the wait is still open after the first
 * answer. Handler and watchdog share a Wait, whose waiting flag lets just one of them settle the
 * promise.
 */
#include "voice/VoiceInsertionWait.h"

#include "insertion/TargetAppInserter.h"
#include "platform/Clock.h"

#include <QCoro/QCoroFuture>
#include <QPromise>

// The inserter ends every delivery by its own deadline, so the time-out here only catches
// an inserter that never answers.
static_assert(TargetAppInserter::deliveryLimit < VoiceInsertionWait::limit);

namespace {

bool isDelivered(const TargetInsertionResult& result)
{
    return result.kind == TargetInsertionResult::Kind::dispatched || result.kind == TargetInsertionResult::Kind::confirmed;
}

} // namespace

// One delivery's state, shared by the inserter's callbacks and the watchdog that bounds it.
struct VoiceInsertionWait::Wait {
    QPointer<QObject> owner;
    VoiceTextInserter* inserter = nullptr;
    Clock* clock = nullptr;
    Handlers handlers;
    bool waiting = true;
    bool timedOut = false;
    bool cancellingAfterTimeout = false;
    QPromise<TargetInsertionResult> promise;

    // To be called once per wait: the handler and the watchdog test waiting first, since the
    // future is finished here.
    void settle(const TargetInsertionResult& result)
    {
        waiting = false;
        promise.addResult(result);
        promise.finish();
    }
};

VoiceInsertionWait::VoiceInsertionWait(VoiceTextInserter& inserter, Clock& clock, QObject* owner)
    : m_inserter(inserter)
    , m_clock(clock)
    , m_owner(owner)
{
}

QCoro::Task<TargetInsertionResult> VoiceInsertionWait::deliver(QString text,
    VoiceTextInserter::CorrectionHandler onCorrection, VoiceTextInserter::ObservationFinishedHandler onObservationFinished,
    Handlers handlers)
{
    auto wait = std::make_shared<Wait>();
    wait->owner = m_owner;
    wait->inserter = &m_inserter;
    wait->clock = &m_clock;
    wait->handlers = std::move(handlers);
    wait->promise.start();
    const QFuture<TargetInsertionResult> outcome = wait->promise.future();
    auto handle = [wait](const TargetInsertionResult& result) {
        if (!wait->owner)
            return;
        const Handlers& handlers = wait->handlers;
        if (wait->timedOut) {
            // The run went on without this delivery: a real late outcome still tells the user,
            // the retention our own cancel causes does not hide the time-out message.
            if (!wait->cancellingAfterTimeout && result.kind != TargetInsertionResult::Kind::retained
                && result.kind != TargetInsertionResult::Kind::scheduled)
                handlers.status(result);
            return;
        }
        handlers.status(result);
        if (handlers.outcome)
            handlers.outcome(result);
        // Scheduled is an interim answer: it is reported but leaves the wait open for the next
        // one. The waiting test prevents a second settle when the inserter answers both by
        // callback and by return value.
        if (result.kind == TargetInsertionResult::Kind::scheduled || !wait->waiting)
            return;
        if (isDelivered(result)) {
            if (handlers.dispatched)
                handlers.dispatched();
        } else {
            handlers.failed();
        }
        wait->settle(result);
    };
    const TargetInsertionResult first
        = m_inserter.insert(text, true, std::move(onCorrection), std::move(onObservationFinished), handle);
    handle(first);
    if (wait->waiting)
        watch(wait);
    const TargetInsertionResult result = co_await outcome;
    co_return result;
}

// Started without being awaited, so it holds the Wait through its own shared pointer. After a
// delivery that took 2 s it sleeps on until 15 s, finds waiting false and ends.
QCoro::Task<> VoiceInsertionWait::watch(std::shared_ptr<Wait> wait)
{
    co_await wait->clock->sleep(limit);
    if (!wait->owner || !wait->waiting)
        co_return;
    // Set before the cancel below, so answers from now on take the handler's late path and cannot
    // settle again.
    wait->timedOut = true;
    const TargetInsertionResult timeout = TargetInsertionResult::retained(timeoutMessage);
    const Handlers& handlers = wait->handlers;
    handlers.status(timeout);
    if (handlers.outcome)
        handlers.outcome(timeout);
    handlers.failed();
    wait->settle(timeout);
    // Raised only around the call, so it mutes what the cancel reports before returning, while
    // later real outcomes are still shown.
    wait->cancellingAfterTimeout = true;
    wait->inserter->cancelPendingInsertion();
    wait->cancellingAfterTimeout = false;
}
