#include "platform/PreciseSleep.h"
#include "support/WaitUntil.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QTimer>

using namespace std::chrono_literals;

// The wait never ends before its time, and the event loop serves others meanwhile.
TEST(PreciseSleep, EndsNoEarlierThanAskedWhileTheLoopRuns)
{
    for (const std::chrono::milliseconds duration : {0ms, 1ms, 30ms, 200ms}) {
        SCOPED_TRACE(duration.count());
        QObject context;
        int ticks = 0;
        QTimer other;
        QObject::connect(&other, &QTimer::timeout, [&ticks] { ++ticks; });
        other.start(5ms);
        QElapsedTimer elapsed;
        elapsed.start();
        std::optional<qint64> endedAt;
        QCoro::connect(PreciseSleep::sleep(duration), &context, [&] { endedAt = elapsed.nsecsElapsed(); });
        ASSERT_TRUE(waitUntil([&] { return endedAt.has_value(); }, 10s));
        EXPECT_GE(*endedAt, std::chrono::nanoseconds(duration).count());
        if (duration >= 200ms) {
            EXPECT_GT(ticks, 0);
        }
    }
}
