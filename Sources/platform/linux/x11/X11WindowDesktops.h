#pragma once

class QRectF;
class QRegion;
class QWindow;

// Window-manager hints Qt does not offer.
namespace X11WindowDesktops {

// Puts a mapped window on every virtual desktop (_NET_WM_DESKTOP 0xFFFFFFFF). Does
// nothing off X11.
void showOnAllDesktops(QWindow* window);

// True on an X11 display where no compositing manager runs (nobody owns
// _NET_WM_CM_S<screen>): translucent pixels of a window then show black, so a
// rounded window needs a shape of its own. False off X11.
bool compositingManagerMissing();

// The region of a rounded rectangle, for such a window's shape.
QRegion roundedShape(const QRectF& box, double radius);

} // namespace X11WindowDesktops
