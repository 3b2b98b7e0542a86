// A window showing the top of a tall page of text-like rows, for the scrolling burst test.
// Usage: scrolling-page-window <width> <height>
// Prints the window id once it is mapped and painted. Each line "scroll" on stdin then
// scrolls the page by 30 % of the window's height six times, 250 ms apart.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <unistd.h>

// Draws the whole page into memory once, then shows a window-high slice of it that starts at row
// top. The loop takes turns between X events and standard input, and the timeout of the input wait
// paces the scrolling.
int main(int argc, char** argv)
{
    if (argc < 3)
        return 2;
    const int width = std::atoi(argv[1]);
    const int height = std::atoi(argv[2]);
    // Four windows high, so top can reach 3 * height. For a height of 800, one burst moves 6 * 240
    // = 1440 of the possible 2400 rows.
    const int pageHeight = height * 4;
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return 3;
    const int screen = DefaultScreen(display);
    XSetWindowAttributes attributes{};
    attributes.background_pixel = WhitePixel(display, screen);
    attributes.event_mask = ExposureMask | StructureNotifyMask;
    const Window window = XCreateWindow(display, RootWindow(display, screen), 0, 0, unsigned(width), unsigned(height), 0,
                                        CopyFromParent, InputOutput, CopyFromParent, CWBackPixel | CWEventMask, &attributes);
    // Must be a long: Xlib reads format 32 property data as an array of longs, even where a long
    // has 64 bits.
    const long pid = getpid();
    XChangeProperty(display, window, XInternAtom(display, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&pid), 1);
    XStoreName(display, window, "page");

    // Rows of dark "words" of varying lengths on white, different on every row.
    XImage* page = XCreateImage(display, DefaultVisual(display, screen), unsigned(DefaultDepth(display, screen)), ZPixmap, 0,
                                static_cast<char*>(std::malloc(size_t(width) * size_t(pageHeight) * 4)), unsigned(width),
                                unsigned(pageHeight), 32, 0);
    // A fixed seed gives the same page on every run.
    unsigned seed = 99;
    for (int row = 0; row < pageHeight; ++row)
        for (int column = 0; column < width; ++column)
            XPutPixel(page, column, row, 0xFAFAF8);
    // Text lines are 14 rows high and start 24 apart, which leaves 10 white rows between them.
    for (int line = 10; line + 14 < pageHeight; line += 24) {
        int x = 20 + int((seed >> 8) % 40);
        while (x < width - 40) {
            seed = seed * 1664525u + 1013904223u;
            // Words are 15 to 94 pixels long.
            const int length = 15 + int((seed >> 20) % 80);
            // The same amount is added to all three channels, giving greys from 0x202020 to
            // 0x5F5F5F.
            const unsigned long ink = 0x202020 + ((seed >> 12) % 0x40) * 0x010101;
            for (int row = line; row < line + 14; ++row)
                for (int column = x; column < x + length && column < width - 20; ++column)
                    XPutPixel(page, column, row, ink);
            x += length + 12;
        }
    }
    GC gc = XCreateGC(display, window, 0, nullptr);
    XMapWindow(display, window);
    int top = 0;
    int scrollsLeft = 0;
    bool announced = false;
    const auto paint = [&] {
        XPutImage(display, window, gc, page, 0, top, 0, 0, unsigned(width), unsigned(height));
        XSync(display, False);
    };
    for (;;) {
        // Drains the queue first, because events Xlib has already read would not wake the poll on
        // standard input.
        while (XPending(display)) {
            XEvent event;
            XNextEvent(display, &event);
            // A count of 0 marks the last expose of a series, so one paint covers them all.
            if (event.type == Expose && event.xexpose.count == 0) {
                paint();
                if (!announced) {
                    announced = true;
                    std::printf("%lu\n", window);
                    std::fflush(stdout);
                }
            } else if (event.type == DestroyNotify) {
                return 0;
            }
        }
        pollfd input{STDIN_FILENO, POLLIN, 0};
        // A timeout of 250 ms spaces the scroll steps, and 50 ms when idle keeps repaints prompt.
        if (poll(&input, 1, scrollsLeft > 0 ? 250 : 50) > 0) {
            char line[64];
            // End of input ends the program.
            if (!std::fgets(line, sizeof line, stdin))
                return 0;
            // Sets the count instead of adding to it, so a command during a burst starts six steps
            // afresh.
            if (std::strncmp(line, "scroll", 6) == 0)
                scrollsLeft = 6;
            continue;
        }
        if (scrollsLeft > 0) {
            --scrollsLeft;
            // Whole-number arithmetic: a height of 605 moves 181 rows. The minimum stops the page
            // at its last full window.
            top = std::min(pageHeight - height, top + height * 3 / 10);
            paint();
        }
    }
}
