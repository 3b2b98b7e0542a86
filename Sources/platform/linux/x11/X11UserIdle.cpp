#include "platform/linux/x11/X11UserIdle.h"

#include <X11/Xlib.h>
#include <X11/extensions/sync.h>

#include <cstring>

struct X11UserIdle::State {
    Display* display = nullptr;
    XSyncCounter counter = None;
};

X11UserIdle::X11UserIdle(const QByteArray& display)
    : m_state(std::make_unique<State>())
{
    m_state->display = XOpenDisplay(display.isEmpty() ? nullptr : display.constData());
    if (!m_state->display)
        return;
    int eventBase = 0;
    int errorBase = 0;
    int major = 0;
    int minor = 0;
    if (!XSyncQueryExtension(m_state->display, &eventBase, &errorBase)
        || !XSyncInitialize(m_state->display, &major, &minor))
        return;
    int count = 0;
    XSyncSystemCounter* counters = XSyncListSystemCounters(m_state->display, &count);
    for (int index = 0; index < count; ++index) {
        if (std::strcmp(counters[index].name, "IDLETIME") == 0)
            m_state->counter = counters[index].counter;
    }
    if (counters)
        XSyncFreeSystemCounterList(counters);
}

X11UserIdle::~X11UserIdle()
{
    if (m_state->display)
        XCloseDisplay(m_state->display);
}

bool X11UserIdle::available() const
{
    return m_state->display && m_state->counter != None;
}

double X11UserIdle::seconds()
{
    if (!available())
        return 0;
    XSyncValue value;
    if (!XSyncQueryCounter(m_state->display, m_state->counter, &value))
        return 0;
    const qint64 milliseconds = (qint64(XSyncValueHigh32(value)) << 32) | qint64(XSyncValueLow32(value));
    return double(milliseconds) / 1000.0;
}
