/*
 * Initialises Xlib's locking through call_once; concurrent callers wait for it to finish.
 */
#include "platform/linux/x11/XlibThreads.h"

#include <X11/Xlib.h>

#include <mutex>

void XlibThreads::enable()
{
    static std::once_flag once;
    std::call_once(once, [] { XInitThreads(); });
}
