#pragma once

#include <QList>

#include <X11/Xlib.h>

#include <optional>

// Reading window properties of the usual 32-bit formats.
namespace X11Properties {

std::optional<unsigned long> cardinal(Display* display, Window window, const char* property);
QList<Atom> atoms(Display* display, Window window, const char* property);
QList<Window> windows(Display* display, Window window, const char* property);

} // namespace X11Properties
