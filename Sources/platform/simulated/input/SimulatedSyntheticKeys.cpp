/*
 * Plays a paste as a coroutine: it reads the delay, waits, picks the chord for the window class,
 * records it and runs the test's action. The state lives in a shared script whose mutex is
 * released before the wait and before the action.
 */
#include "platform/simulated/input/SimulatedSyntheticKeys.h"

#include "platform/input/TerminalPasteKey.h"

#include <QCoro/QCoroTimer>

QCoro::Task<bool> SimulatedSyntheticKeys::sendPaste(std::optional<QString> windowClass, std::chrono::milliseconds budget)
{
    // The script is passed by value to a static coroutine, whose frame then keeps it alive if this
    // object goes first.
    return stroke(m_script, std::move(windowClass), budget);
}

QCoro::Task<bool> SimulatedSyntheticKeys::stroke(
    std::shared_ptr<Script> script, std::optional<QString> windowClass, std::chrono::milliseconds budget)
{
    std::chrono::milliseconds delay;
    {
        QMutexLocker locker(&script->mutex);
        // The delay is fixed when the stroke starts, while the failure flag and the action are
        // read after the wait, so changes made meanwhile count.
        delay = script->delay;
        ++script->inFlight;
    }
    // Without a delay the answer comes at once, as from a desktop that takes keys instantly.
    if (delay.count() > 0)
        co_await QCoro::sleepFor(std::min(delay, budget));
    std::function<void()> action;
    {
        QMutexLocker locker(&script->mutex);
        --script->inFlight;
        const PasteChord chord = TerminalPasteKey::forWindowClass(windowClass);
        // With a 300 ms delay and a 200 ms budget the stroke waits 200 ms and fails; a delay equal
        // to the budget still posts.
        if (script->fails || chord == PasteChord::none || delay > budget)
            co_return false;
        script->posted.append(chord == PasteChord::controlShiftV ? QStringLiteral("ctrl+shift+v")
                              : chord == PasteChord::controlAltV ? QStringLiteral("ctrl+alt+v")
                                                                 : QStringLiteral("ctrl+v"));
        // Copied out so that it runs unlocked and may itself call posted() or setFails().
        action = script->onPaste;
    }
    if (action)
        action();
    co_return true;
}

QStringList SimulatedSyntheticKeys::posted() const
{
    QMutexLocker locker(&m_script->mutex);
    return m_script->posted;
}

void SimulatedSyntheticKeys::setFails(bool fails)
{
    QMutexLocker locker(&m_script->mutex);
    m_script->fails = fails;
}

void SimulatedSyntheticKeys::setDelay(std::chrono::milliseconds delay)
{
    QMutexLocker locker(&m_script->mutex);
    m_script->delay = delay;
}

int SimulatedSyntheticKeys::inFlight() const
{
    QMutexLocker locker(&m_script->mutex);
    return m_script->inFlight;
}

void SimulatedSyntheticKeys::setOnPaste(std::function<void()> action)
{
    QMutexLocker locker(&m_script->mutex);
    m_script->onPaste = std::move(action);
}
