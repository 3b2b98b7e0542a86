#pragma once

#include "platform/ClipboardFocus.h"

// One hold of the clipboard's keyboard, given back when it ends.
class ClipboardHold {
public:
    explicit ClipboardHold(ClipboardFocus* focus)
        : m_focus(focus)
    {
    }
    ClipboardHold(const ClipboardHold&) = delete;
    ClipboardHold& operator=(const ClipboardHold&) = delete;
    ~ClipboardHold()
    {
        if (m_focus)
            m_focus->giveBack();
    }

private:
    ClipboardFocus* m_focus;
};
