#pragma once

#include <QHash>
#include <QPointer>
#include <QSet>
#include <QUuid>
#include <QWidget>

// Takes the program's ordinary windows off the screen while an assistant screenshot is
// made (the HUD and other floating panels stay) and brings them back, behind the other
// windows, when the last holder lets go. Main thread only.
class AssistantVoiceHiddenWindows {
public:
    // Hides the visible ordinary windows and those already held; returns the holder's token.
    QUuid acquire();
    // Gives up the token; windows left without a holder come back without the focus.
    void release(const QUuid& token);
    int hiddenCount() const { return int(m_windows.size()); }

    // A frameless tool window is a panel.
    static bool isPanel(const QWidget* window);

private:
    struct Entry {
        QPointer<QWidget> window;
        QSet<QUuid> owners;
    };
    QHash<const QWidget*, Entry> m_windows;
};
