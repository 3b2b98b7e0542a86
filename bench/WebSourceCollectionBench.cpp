// A fetch plan's source collection: three public-looking links whose pages each answer
// after 200 ms (a loopback peer behind the tests' resolver and connector), read through the
// web fetch tool. Read side by side the wait is that of the slowest page; one after another
// it would be 600 ms. Counters: p50/p95 in ms and "pages" = pages read in the last run.
// Target: at most 260 ms p95.
#include "WebFetchTestSupport.h"

#include "BenchWaiting.h"
#include "assistant/turns/AssistantRequestRouter.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <vector>

namespace {

struct Pages {
    FetchFixture fixture;
    const WebToolPlan plan {.kind = WebToolPlan::Kind::fetch,
                            .urls = {QUrl(QStringLiteral("http://news.example.com/a")), QUrl(QStringLiteral("http://example.org/b")),
                                     QUrl(QStringLiteral("http://site.example.net/c"))}};

    Pages()
    {
        fixture.resolver->answer(QStringLiteral("news.example.com"), {QStringLiteral("93.184.215.11")});
        fixture.resolver->answer(QStringLiteral("example.org"), {QStringLiteral("93.184.215.12")});
        fixture.resolver->answer(QStringLiteral("site.example.net"), {QStringLiteral("93.184.215.13")});
        LoopbackHttpReply page = LoopbackHttpReply::text(
            200, "<html><head><title>Page</title></head><body><p>Some text worth reading.</p></body></html>", "text/html; charset=utf-8");
        page.delay = std::chrono::milliseconds(200);
        fixture.server.setDefaultReply(page);
    }
};

Pages* shared = nullptr;

void BM_FetchPlanOfThreeSlowPages(benchmark::State& state)
{
    if (!shared)
        shared = new Pages;
    std::vector<double> wall;
    int pages = 0;
    for (auto _ : state) {
        bool done = false;
        auto run = [&]() -> QCoro::Task<> {
            auto collecting = AssistantRequestRouter::collectWebSources(shared->fixture.fetchContext(), shared->plan, QUuid::createUuid());
            const WebSourceBundle bundle = co_await std::move(collecting);
            pages = int(bundle.fetchedPages.size());
            done = true;
        };
        QElapsedTimer timer;
        timer.start();
        auto running = run();
        if (!spinUntil([&] { return done; }, 30000)) {
            state.SkipWithError("the pages were not read");
            return;
        }
        const double elapsed = double(timer.nsecsElapsed()) / 1e6;
        state.SetIterationTime(elapsed / 1000);
        wall.push_back(elapsed);
    }
    state.counters["p50_ms"] = percentile(wall, 0.5);
    state.counters["p95_ms"] = percentile(wall, 0.95);
    state.counters["pages"] = pages;
}

BENCHMARK(BM_FetchPlanOfThreeSlowPages)->Iterations(40)->Unit(benchmark::kMillisecond)->UseManualTime();

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    delete shared;
    return 0;
}
