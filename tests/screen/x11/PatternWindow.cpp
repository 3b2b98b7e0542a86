// A window that paints the test pattern, for the X11 capture tests.
// Usage: pattern-window <x> <y> <width> <height> [colour-hex]
// Prints the window id once it is mapped and painted, then reports every left-button
// press as "press <x> <y>" in window coordinates. Without a colour it paints the pattern
// (r = 7x, g = 11y, b = 3(x + y), each mod 256); with one it paints that solid colour.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

int main(int argc, char** argv)
{
    if (argc < 5)
        return 2;
    const int x = std::atoi(argv[1]);
    const int y = std::atoi(argv[2]);
    const int width = std::atoi(argv[3]);
    const int height = std::atoi(argv[4]);
    const bool solid = argc > 5;
    const unsigned long colour = solid ? std::strtoul(argv[5], nullptr, 16) : 0;
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return 3;
    const int screen = DefaultScreen(display);
    XSetWindowAttributes attributes{};
    attributes.background_pixel = BlackPixel(display, screen);
    attributes.event_mask = ExposureMask | ButtonPressMask | StructureNotifyMask;
    const Window window = XCreateWindow(display, RootWindow(display, screen), x, y, unsigned(width), unsigned(height), 0,
                                        CopyFromParent, InputOutput, CopyFromParent, CWBackPixel | CWEventMask,
                                        &attributes);
    const long pid = getpid();
    XChangeProperty(display, window, XInternAtom(display, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&pid), 1);
    // Ask the window manager to keep the asked position.
    XSizeHints hints{};
    hints.flags = USPosition | PPosition | USSize | PSize;
    hints.x = x;
    hints.y = y;
    hints.width = width;
    hints.height = height;
    XSetWMNormalHints(display, window, &hints);
    XStoreName(display, window, "pattern");

    XImage* image = XCreateImage(display, DefaultVisual(display, screen), unsigned(DefaultDepth(display, screen)),
                                 ZPixmap, 0, static_cast<char*>(std::malloc(size_t(width) * size_t(height) * 4)),
                                 unsigned(width), unsigned(height), 32, 0);
    for (int row = 0; row < height; ++row)
        for (int column = 0; column < width; ++column) {
            const unsigned long pixel = solid ? colour
                                              : (((column * 7) % 256) << 16) | (((row * 11) % 256) << 8)
                    | (((column + row) * 3) % 256);
            XPutPixel(image, column, row, pixel);
        }
    GC gc = XCreateGC(display, window, 0, nullptr);
    XMapWindow(display, window);
    bool announced = false;
    for (;;) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type == Expose) {
            XPutImage(display, window, gc, image, 0, 0, 0, 0, unsigned(width), unsigned(height));
            XSync(display, False);
            if (!announced && event.xexpose.count == 0) {
                announced = true;
                std::printf("%lu\n", window);
                std::fflush(stdout);
            }
        } else if (event.type == ButtonPress && event.xbutton.button == Button1) {
            std::printf("press %d %d\n", event.xbutton.x, event.xbutton.y);
            std::fflush(stdout);
        } else if (event.type == DestroyNotify) {
            return 0;
        }
    }
}
