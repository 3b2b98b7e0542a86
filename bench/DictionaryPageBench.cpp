#include "dictionary/DictionaryView.h"
#include "diagnostics/DiagnosticLogging.h"
#include "store/AssistantStore.h"
#include "support/TempDataRoot.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QScrollArea>
#include <QScrollBar>

#include <algorithm>
#include <memory>
#include <vector>

// The dictionary page with 1,000 and 3,000 entries, shown: what opening it costs, what the
// main thread spends (laying out included) when the store changes elsewhere, as it does
// three times per dictation, and when one term is added and removed again, and what a
// page-down costs now that cards are built as their rows come near. A store change while
// the page shows should stay within a 16 ms frame.
namespace {

struct Page {
    explicit Page(int entries)
    {
        AssistantStore::Collaborators collaborators;
        collaborators.platform = root.services();
        store = std::make_unique<AssistantStore>(std::move(collaborators),
                                                 root.orvaneFolder() + QStringLiteral("/store.json"));
        AssistantSnapshot snapshot = store->snapshot();
        const QDateTime created = QDateTime::currentDateTimeUtc().addSecs(-60);
        for (int i = 0; i < entries; ++i) {
            DictionaryEntry entry;
            entry.term = QStringLiteral("词条%1").arg(i);
            entry.spokenForms = {QStringLiteral("ci tiao %1").arg(i)};
            entry.source = i % 2 ? DictionaryEntrySource::manual : DictionaryEntrySource::correction;
            entry.createdAt = created;
            snapshot.userDictionary.append(entry);
        }
        store->setSnapshot(snapshot);
    }

    TempDataRoot root;
    std::unique_ptr<AssistantStore> store;
};

// Runs the step and the layout it posts, as the event loop would before the next frame.
template <typename Step>
double mainThreadMs(Step step)
{
    QElapsedTimer timer;
    timer.start();
    step();
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    return double(timer.nsecsElapsed()) / 1e6;
}

void report(benchmark::State& state, std::vector<double> ms)
{
    std::sort(ms.begin(), ms.end());
    state.counters["p50ms"] = ms[ms.size() / 2];
    state.counters["p95ms"] = ms[std::min(ms.size() - 1, ms.size() * 95 / 100)];
    state.counters["maxMs"] = ms.back();
}

void BM_DictionaryPageOpen(benchmark::State& state)
{
    Page page(int(state.range(0)));
    std::vector<double> ms;
    for (auto _ : state) {
        std::unique_ptr<DictionaryView> view;
        const double took = mainThreadMs([&] {
            view = std::make_unique<DictionaryView>(*page.store);
            view->resize(1000, 800);
            view->show();
        });
        state.SetIterationTime(took / 1000);
        ms.push_back(took);
    }
    report(state, ms);
}
BENCHMARK(BM_DictionaryPageOpen)->Arg(1000)->Arg(3000)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_DictionaryStoreChangeElsewhere(benchmark::State& state)
{
    Page page(int(state.range(0)));
    DictionaryView view(*page.store);
    view.resize(1000, 800);
    view.show();
    QCoreApplication::processEvents();
    std::vector<double> ms;
    for (auto _ : state) {
        AssistantSnapshot snapshot = page.store->snapshot();
        snapshot.notes.append(AssistantNote {});
        const double took = mainThreadMs([&] { page.store->setSnapshot(snapshot); });
        state.SetIterationTime(took / 1000);
        ms.push_back(took);
    }
    report(state, ms);
}
BENCHMARK(BM_DictionaryStoreChangeElsewhere)->Arg(1000)->Arg(3000)->Iterations(30)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_DictionaryTermAddedAndRemoved(benchmark::State& state)
{
    Page page(int(state.range(0)));
    DictionaryView view(*page.store);
    view.resize(1000, 800);
    view.show();
    QCoreApplication::processEvents();
    const AssistantSnapshot original = page.store->snapshot();
    std::vector<double> ms;
    for (auto _ : state) {
        // A new term goes first and moves every other card one cell on; removing it moves them back.
        const double added = mainThreadMs([&] {
            page.store->setManualDictionaryTerm(QStringLiteral("Kestrel"));
            page.store->addDictionaryTerm();
        });
        const double removed = mainThreadMs([&] { page.store->setSnapshot(original); });
        state.SetIterationTime((added + removed) / 2000);
        ms.push_back(added);
        ms.push_back(removed);
    }
    report(state, ms);
}
BENCHMARK(BM_DictionaryTermAddedAndRemoved)->Arg(1000)->Arg(3000)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_DictionaryScrollOneScreen(benchmark::State& state)
{
    Page page(int(state.range(0)));
    DictionaryView view(*page.store);
    view.resize(1000, 800);
    view.show();
    QCoreApplication::processEvents();
    QScrollBar* bar = view.findChild<QScrollArea*>()->verticalScrollBar();
    std::vector<double> ms;
    for (auto _ : state) {
        // Rows come into reach a screen at a time, as a page-down does; at the end, back up.
        const int next = bar->value() >= bar->maximum() ? 0 : bar->value() + bar->pageStep();
        const double took = mainThreadMs([&] { bar->setValue(next); });
        state.SetIterationTime(took / 1000);
        ms.push_back(took);
    }
    report(state, ms);
}
BENCHMARK(BM_DictionaryScrollOneScreen)->Arg(1000)->Arg(3000)->Iterations(40)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    DiagnosticLogging::setEnabled(false);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
