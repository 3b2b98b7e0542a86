#include "platform/simulated/input/SimulatedSyntheticKeys.h"

#include "platform/input/TerminalPasteKey.h"

bool SimulatedSyntheticKeys::sendPaste(const std::optional<QString>& windowClass)
{
    std::function<void()> action;
    {
        QMutexLocker locker(&m_mutex);
        const PasteChord chord = TerminalPasteKey::forWindowClass(windowClass);
        if (m_fails || chord == PasteChord::none)
            return false;
        m_posted.append(chord == PasteChord::controlShiftV ? QStringLiteral("ctrl+shift+v")
                        : chord == PasteChord::controlAltV ? QStringLiteral("ctrl+alt+v")
                                                           : QStringLiteral("ctrl+v"));
        action = m_onPaste;
    }
    if (action)
        action();
    return true;
}

QStringList SimulatedSyntheticKeys::posted() const
{
    QMutexLocker locker(&m_mutex);
    return m_posted;
}

void SimulatedSyntheticKeys::setFails(bool fails)
{
    QMutexLocker locker(&m_mutex);
    m_fails = fails;
}

void SimulatedSyntheticKeys::setOnPaste(std::function<void()> action)
{
    QMutexLocker locker(&m_mutex);
    m_onPaste = std::move(action);
}
