/*
 * Tells how long the user has been idle without an X round trip on the calling thread. A question
 * from seconds() sets a flag under the mutex and wakes the reading thread, which queries the
 * counter and hands the result to `answers`, where later calls find it. Both sides hold the state
 * through a shared_ptr, so it outlives the object if the thread has to be left behind at the end.
 */
#include "platform/linux/x11/X11UserIdle.h"

#include "platform/BoundedThread.h"
#include "platform/PlatformLog.h"
#include "platform/linux/x11/XlibBreakable.h"

#include <X11/Xlib.h>
#include <X11/extensions/sync.h>

#include <atomic>
#include <condition_variable>
#include <cstring>

struct X11UserIdle::State {
    State(std::chrono::milliseconds deadline, std::chrono::milliseconds staleAfter)
        : answers(deadline, staleAfter)
    {
    }

    IdleAnswers answers;
    std::mutex mutex;
    std::condition_variable wake;
    // A question waits for the thread or runs there: a stuck server gets no second one.
    bool queued = false;
    bool stopping = false;
    XlibBreakable connection;
    // Used on the reading thread only.
    QByteArray displayName;
    bool opened = false;
    Display* display = nullptr;
    XSyncCounter counter = None;

    void run()
    {
        for (;;) {
            {
                std::unique_lock lock(mutex);
                // The predicate also catches a question or a stop that came before this wait
                // began.
                wake.wait(lock, [this] { return queued || stopping; });
                if (stopping)
                    break;
            }
            // Read without the mutex, so seconds() and the destructor can take it during a slow
            // round trip.
            const std::optional<double> seconds = read();
            {
                std::lock_guard lock(mutex);
                // Cleared before the answer is handed over: a question asked right after the
                // answer would otherwise find the flag still set and be dropped.
                queued = false;
            }
            answers.answered(seconds);
        }
        connection.close();
    }

    void open()
    {
        // Set before the attempt, so a failed open is not repeated; each later read then gives
        // nullopt.
        opened = true;
        connection.open(displayName);
        display = connection.display();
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
        // The counter comes as two 32-bit halves: high 1 and low 500 make 4294967796 ms, so
        // 4294967.796 s.
        const qint64 milliseconds = (qint64(XSyncValueHigh32(value)) << 32) | qint64(XSyncValueLow32(value));
        return double(milliseconds) / 1000.0;
    }
};

X11UserIdle::X11UserIdle(const QByteArray& display, std::chrono::milliseconds deadline,
                         std::chrono::milliseconds staleAfter)
    : m_state(std::make_shared<State>(deadline, staleAfter))
{
    // Set before the thread starts, so it needs no lock.
    m_state->displayName = display;
    m_thread = std::make_unique<BoundedThread>([state = m_state] { state->run(); });
}

X11UserIdle::~X11UserIdle()
{
    {
        std::lock_guard lock(m_state->mutex);
        m_state->stopping = true;
    }
    m_state->wake.notify_all();
    // A thread that is only waiting ends within this time, and its connection need not be cut.
    if (m_thread->waitFor(std::chrono::milliseconds(100)))
        return;
    // Inside a round trip with a server that does not answer.
    m_state->connection.cut();
    if (!m_thread->joinWithin(stopDeadline)) {
        PlatformLog::log([] { return QStringLiteral("userIdle stopTimedOut thread=detached"); });
    }
}

double X11UserIdle::seconds()
{
    bool ask = false;
    const double answer = m_state->answers.current(&ask);
    if (ask) {
        std::lock_guard lock(m_state->mutex);
        if (!m_state->queued) {
            m_state->queued = true;
            m_state->wake.notify_all();
        }
    }
    return answer;
}

bool X11UserIdle::asking() const
{
    return m_state->answers.asking();
}
