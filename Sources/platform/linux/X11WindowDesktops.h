#pragma once

class QWindow;

// Window-manager hints Qt does not offer.
namespace X11WindowDesktops {

// Puts a mapped window on every virtual desktop (_NET_WM_DESKTOP 0xFFFFFFFF). Does
// nothing off X11.
void showOnAllDesktops(QWindow* window);

} // namespace X11WindowDesktops
