#pragma once

#include "platform/screen/ShareableContent.h"

#include <memory>

class X11Connection;

// Windows from the window manager's stacking list (without one, the root's children
// that name their process), topmost first; displays from RandR monitors (the root when
// there are none). X11 works in pixels, so frames and pixel sizes agree.
class X11ShareableContent final : public ShareableContent {
public:
    explicit X11ShareableContent(std::shared_ptr<X11Connection> connection);
    ShareableContentSnapshot current() override;

private:
    std::shared_ptr<X11Connection> m_connection;
};
