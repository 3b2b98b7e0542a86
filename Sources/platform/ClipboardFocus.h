#pragma once

#include <QCoro/QCoroTask>

// Some desktops (KWin on Wayland) let only the client that has the keyboard read or set the
// clipboard, while our floating panels never keep it. There the clipboard work of a paste
// takes the keyboard for a moment and hands it back before the paste keys. Every take() is
// matched by one giveBack(), also when it failed; nested takes share one hold.
class ClipboardFocus {
public:
    virtual ~ClipboardFocus() = default;
    // True once the keyboard is ours; false when the desktop did not hand it over in time.
    virtual QCoro::Task<bool> take() = 0;
    // Hands the keyboard back to the window that had it (when the last hold ends).
    virtual void giveBack() = 0;
};
