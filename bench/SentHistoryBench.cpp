#include "llm/sentcontext/VoiceSentHistoryQueue.h"
#include "llm/sentcontext/VoiceSentHistoryStore.h"
#include "platform/Clock.h"

#include <benchmark/benchmark.h>

#include <QElapsedTimer>
#include <QTemporaryDir>

#include <algorithm>
#include <vector>

// An observed edit rewrites the sent history, fsync included. The caller's part (handing
// the change to the history's queue) should stay under 1 ms at the 95th percentile; the
// write itself happens on the queue, and edits that arrive while it runs share the next.
namespace {

VoiceChatTarget conversation()
{
    return VoiceChatTarget::windowInput(QStringLiteral("Chatter"), QStringLiteral("com.example.chatter"),
                                        QStringLiteral("me"), QStringLiteral("77"), QStringLiteral("w1"),
                                        QStringLiteral("c1"));
}

void BM_SentHistoryEditCallerPart(benchmark::State& state)
{
    QTemporaryDir dir;
    VoiceSentHistoryStore store(dir.filePath(QStringLiteral("history.json")), Clock::system(), [] { return true; });
    const VoiceInputMessage message{QStringLiteral("R1"), QStringLiteral("第一版"), Clock::system().now()};
    store.recordInput(message, conversation(), store.ticket());
    VoiceSentHistoryQueue queue(store);
    std::vector<double> callerMs;
    QFuture<bool> last;
    int edit = 0;
    for (auto _ : state) {
        const QString text = QStringLiteral("改过的第 %1 版").arg(++edit);
        const QUuid ticket = store.ticket();
        QElapsedTimer timer;
        timer.start();
        last = queue.submit([text, ticket](VoiceSentHistoryStore& s) {
            return s.updateInput(QStringLiteral("R1"), text, conversation(), ticket);
        });
        callerMs.push_back(double(timer.nsecsElapsed()) / 1e6);
        // Edits come every 0.25 s at most; waiting for each keeps one write per edit.
        last.waitForFinished();
    }
    std::sort(callerMs.begin(), callerMs.end());
    state.counters["callerP95ms"] = callerMs[std::min(callerMs.size() - 1, callerMs.size() * 95 / 100)];
    state.counters["callerMaxMs"] = callerMs.back();
}
BENCHMARK(BM_SentHistoryEditCallerPart)->Unit(benchmark::kMillisecond)->Iterations(200);

} // namespace

BENCHMARK_MAIN();
