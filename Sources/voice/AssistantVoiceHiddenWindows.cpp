/*
 * Hides windows on behalf of one or more holders and shows each again once its last holder has
 * released it. The map keeps a set of owner tokens per window, and an entry exists only while that
 * set has members, so overlapping holders can let go in any order.
 */
#include "voice/AssistantVoiceHiddenWindows.h"

#include <QApplication>

bool AssistantVoiceHiddenWindows::isPanel(const QWidget* window)
{
    // Qt::Tool shares bits with the dialog and popup types, so the whole type field is compared,
    // not single bits.
    return (window->windowFlags() & Qt::WindowType_Mask) == Qt::Tool || window->testAttribute(Qt::WA_ShowWithoutActivating);
}

QUuid AssistantVoiceHiddenWindows::acquire()
{
    const QUuid token = QUuid::createUuid();
    QList<QWidget*> candidates;
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window->isVisible() && !isPanel(window))
            candidates.append(window);
    }
    // Windows hidden by an earlier holder are no longer visible and the scan above misses them.
    // Without this, if A and then B acquire, A's release would show them while B still needs them
    // hidden.
    for (const Entry& entry : std::as_const(m_windows)) {
        if (entry.window && !candidates.contains(entry.window.data()))
            candidates.append(entry.window.data());
    }
    for (QWidget* window : candidates) {
        Entry& entry = m_windows[window];
        entry.window = window;
        entry.owners.insert(token);
        window->hide();
    }
    return token;
}

void AssistantVoiceHiddenWindows::release(const QUuid& token)
{
    // The loop changes m_windows, so it walks a copy. An unknown token alters no owner set and
    // shows nothing.
    const auto copy = m_windows;
    for (auto it = copy.begin(); it != copy.end(); ++it) {
        Entry entry = it.value();
        entry.owners.remove(token);
        if (!entry.owners.isEmpty()) {
            m_windows[it.key()] = entry;
            continue;
        }
        m_windows.remove(it.key());
        // A window destroyed while hidden leaves a null pointer; its entry is just dropped.
        if (entry.window) {
            // Back behind the other windows, without taking the focus.
            const bool wasNonActivating = entry.window->testAttribute(Qt::WA_ShowWithoutActivating);
            entry.window->setAttribute(Qt::WA_ShowWithoutActivating, true);
            entry.window->show();
            entry.window->lower();
            // The old value must return, or isPanel would take the window for a panel and the next
            // acquire would leave it on screen.
            entry.window->setAttribute(Qt::WA_ShowWithoutActivating, wasNonActivating);
        }
    }
}
