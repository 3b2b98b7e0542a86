#include "platform/linux/x11/X11UserIdle.h"

#include "platform/SerialQueue.h"

#include <X11/Xlib.h>
#include <X11/extensions/sync.h>

#include <atomic>
#include <cstring>

struct X11UserIdle::State {
    State(std::chrono::milliseconds deadline, std::chrono::milliseconds staleAfter)
        : answers(deadline, staleAfter)
    {
    }

    IdleAnswers answers;
    // A question waits on the queue or runs there: a stuck server gets no second one.
    std::atomic<bool> queued {false};
    // Used on the queue's thread only.
    QByteArray displayName;
    bool opened = false;
    Display* display = nullptr;
    XSyncCounter counter = None;

    void open()
    {
        opened = true;
        display = XOpenDisplay(displayName.isEmpty() ? nullptr : displayName.constData());
        if (!display)
            return;
        int eventBase = 0;
        int errorBase = 0;
        int major = 0;
        int minor = 0;
        if (!XSyncQueryExtension(display, &eventBase, &errorBase) || !XSyncInitialize(display, &major, &minor))
            return;
        int count = 0;
        XSyncSystemCounter* counters = XSyncListSystemCounters(display, &count);
        for (int index = 0; index < count; ++index) {
            if (std::strcmp(counters[index].name, "IDLETIME") == 0)
                counter = counters[index].counter;
        }
        if (counters)
            XSyncFreeSystemCounterList(counters);
    }

    std::optional<double> read()
    {
        if (!opened)
            open();
        XSyncValue value;
        if (!display || counter == None || !XSyncQueryCounter(display, counter, &value))
            return std::nullopt;
        const qint64 milliseconds = (qint64(XSyncValueHigh32(value)) << 32) | qint64(XSyncValueLow32(value));
        return double(milliseconds) / 1000.0;
    }
};

X11UserIdle::X11UserIdle(const QByteArray& display, std::chrono::milliseconds deadline,
                         std::chrono::milliseconds staleAfter)
    : m_state(std::make_shared<State>(deadline, staleAfter))
    , m_queue(std::make_unique<SerialQueue>("com.kestrion.orvane.userIdle"))
{
    m_state->displayName = display;
}

X11UserIdle::~X11UserIdle()
{
    m_queue.reset();
    if (m_state->display)
        XCloseDisplay(m_state->display);
}

double X11UserIdle::seconds()
{
    bool ask = false;
    const double answer = m_state->answers.current(&ask);
    if (ask && !m_state->queued.exchange(true)) {
        m_queue->async([state = m_state] {
            const std::optional<double> seconds = state->read();
            state->queued = false;
            state->answers.answered(seconds);
        });
    }
    return answer;
}

bool X11UserIdle::asking() const
{
    return m_state->answers.asking();
}
