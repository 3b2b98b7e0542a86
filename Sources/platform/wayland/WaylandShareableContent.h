#pragma once

#include "platform/screen/ShareableContent.h"

#include <QObject>

#include <memory>
#include <mutex>

// What a Wayland session lets a client know for a capture: its displays (from the
// compositor's outputs, as Qt lists them) and no other program's windows, so a capture
// takes the display. Built on the application's thread, which keeps the list current;
// read from any thread.
class WaylandShareableContent final : public ShareableContent {
public:
    WaylandShareableContent();
    ~WaylandShareableContent() override;

    ShareableContentSnapshot current() override;

private:
    void refresh();

    std::unique_ptr<QObject> m_watcher;
    std::mutex m_lock;
    QList<ShareableDisplay> m_displays;
};
