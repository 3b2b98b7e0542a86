#include "platform/linux/x11/X11Properties.h"

#include <X11/Xatom.h>

namespace {

// Format-32 items come back from Xlib as longs, whatever the size of long.
QList<unsigned long> longs(Display* display, Window window, const char* property, Atom type)
{
    Atom actualType = None;
    int actualFormat = 0;
    unsigned long count = 0;
    unsigned long remaining = 0;
    unsigned char* data = nullptr;
    QList<unsigned long> result;
    const Atom name = XInternAtom(display, property, False);
    if (XGetWindowProperty(display, window, name, 0, 65536, False, type, &actualType, &actualFormat, &count,
                           &remaining, &data)
            == Success
        && data && actualFormat == 32) {
        const auto* items = reinterpret_cast<const unsigned long*>(data);
        result.reserve(qsizetype(count));
        for (unsigned long i = 0; i < count; ++i)
            result.append(items[i]);
    }
    if (data)
        XFree(data);
    return result;
}

} // namespace

std::optional<unsigned long> X11Properties::cardinal(Display* display, Window window, const char* property)
{
    const QList<unsigned long> values = longs(display, window, property, XA_CARDINAL);
    if (values.isEmpty())
        return std::nullopt;
    return values.first();
}

QList<Atom> X11Properties::atoms(Display* display, Window window, const char* property)
{
    return longs(display, window, property, XA_ATOM);
}

QList<Window> X11Properties::windows(Display* display, Window window, const char* property)
{
    return longs(display, window, property, XA_WINDOW);
}
