#include "hud/HudTimers.h"

#include <QTimer>

namespace {

class EventLoopTimers final : public HudTimers {
public:
    void after(int milliseconds, QObject* context, std::function<void()> step) override
    {
        QTimer::singleShot(milliseconds, context, std::move(step));
    }
};

} // namespace

HudTimers& HudTimers::eventLoop()
{
    static EventLoopTimers timers;
    return timers;
}
