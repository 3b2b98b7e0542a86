#include "platform/Clock.h"

#include "platform/linux/SystemClock.h"

Clock& Clock::system()
{
    static SystemClock clock;
    return clock;
}
