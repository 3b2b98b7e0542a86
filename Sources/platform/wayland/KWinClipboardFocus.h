#pragma once

#include "platform/ClipboardFocus.h"

#include <chrono>
#include <memory>

class QWindow;

// The keyboard taken on KWin by showing a tiny window of ours titled for our compositor
// script (KWinPanelFocus), which activates it and, when it goes, activates the window that
// had the keyboard. Main thread only.
class KWinClipboardFocus final : public ClipboardFocus {
public:
    explicit KWinClipboardFocus(std::chrono::milliseconds deadline = std::chrono::milliseconds(1500));
    ~KWinClipboardFocus() override;

    QCoro::Task<bool> take() override;
    void giveBack() override;

private:
    std::chrono::milliseconds m_deadline;
    std::unique_ptr<QWindow> m_window;
    int m_holds = 0;
};
