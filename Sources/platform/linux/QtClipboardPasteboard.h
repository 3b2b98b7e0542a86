#pragma once

#include "platform/Pasteboard.h"

// The X clipboard through QClipboard. Needs a QGuiApplication; a call from another
// thread is carried out on the application's thread, which must be running its event loop.
class QtClipboardPasteboard final : public Pasteboard {
public:
    bool writeItem(const PasteboardItem& item) override;
};
