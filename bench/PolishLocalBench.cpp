/*
 * Times the in-process preparation of a polishing request over a made-up dictionary of 2000
 * entries. The dictionary and messages are built once per run, outside the timed loop; each
 * iteration then goes from term selection through the user prompt to the encoded body. A custom
 * statistic sums up the repetitions.
 */
#include "llm/polishing/PolishingRecords.h"
#include "llm/polishing/VoicePolishingContext.h"

#include <benchmark/benchmark.h>

#include <algorithm>

// The local part of one polish, before any byte leaves: choosing the dictionary terms
// from a large dictionary, writing the user prompt and encoding the request body.
// Target: at most 2 ms at the 95th percentile.
static void BM_PolishLocalPreparation(benchmark::State& state)
{
    QList<DictionaryEntry> dictionary;
    for (int i = 0; i < 2000; ++i) {
        DictionaryEntry entry;
        // Both %1 markers take the same number, so entry 7 becomes "术语7 Term7".
        entry.term = QStringLiteral("术语%1 Term%1").arg(i);
        entry.spokenForms = {QStringLiteral("说法%1").arg(i)};
        // The moduli spread the entries over differing ranks: entry 300 gets 11 hits, bias 0 and
        // the work space, entry 1999 gets 10 hits, bias 1 and the global one.
        entry.hitCount = i % 17;
        entry.bias = DictionaryBiasStrength(i % 3);
        entry.space = i % 5 == 0 ? AssistantSpace::work : AssistantSpace::global;
        dictionary.append(entry);
    }
    const QStringList ownMessages{QStringLiteral("明天下午三点和 Term12 团队开会"), QStringLiteral("记得带上说法40的资料"),
                                  QStringLiteral("我们用 react vite tailwind 做前端"), QStringLiteral("好的，收到"),
                                  QStringLiteral("今晚把 Term1999 的文档发给你"), QStringLiteral("嗯嗯，没问题")};
    // Names entries 7 and 300 by parts of their terms and entry 55 by its spoken form.
    const QString transcript = QStringLiteral("那个我们明天用术语7和 Term300 把那个说法55的方案再过一遍然后发给大家");
    for (auto _ : state) {
        VoicePolishingContext context;
        context.applicationName = QStringLiteral("Slack");
        context.conversationTarget = QStringLiteral("前端组");
        context.historyScope = QStringLiteral("conversation");
        context.ownMessages = ownMessages;
        context.terms = VoicePolishingContext::selectTerms(dictionary, AssistantSpace::work, transcript, ownMessages);
        const QString userPrompt = context.userPrompt(transcript);
        const QUrl endpoint(QStringLiteral("https://llm.example.com/v1/chat/completions"));
        const QByteArray body = VoiceTranscriptPolishingService::makeRequest(QStringLiteral("deepseek-flash"), QStringLiteral("system"),
                                                                            userPrompt, endpoint, std::nullopt, QStringLiteral("disabled"))
                                    .encode();
        // Nothing else reads the body, so this keeps the optimizer from dropping the work that
        // made it.
        benchmark::DoNotOptimize(body);
    }
}

static double percentile95(const std::vector<double>& values)
{
    std::vector<double> sorted = values;
    std::sort(sorted.begin(), sorted.end());
    // Testing for empty first keeps size() - 1 from wrapping around. With 20 values the index is
    // 19, so the result is the largest one.
    return sorted.empty() ? 0 : sorted[std::min(sorted.size() - 1, size_t(double(sorted.size()) * 0.95))];
}

// Each of the 20 values handed to the statistic is one repetition's average per iteration, not a
// single iteration's time.
BENCHMARK(BM_PolishLocalPreparation)->Unit(benchmark::kMillisecond)->Repetitions(20)->ComputeStatistics("p95", percentile95);

BENCHMARK_MAIN();
