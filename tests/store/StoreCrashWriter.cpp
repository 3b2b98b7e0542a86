// A real store on a given folder, for the crash-safety tests. Prints one line per event:
//   started leftovers=<temporary files left after start-up> kept=<files kept aside> notes=<n>
//   written <notes on disk>          (mode "notes": one note per write, forever)
//   (mode "start": ends after the line above)
//   queued <n>                       (mode "term": n writes queued, then the main thread stalls)
#include "platform/PlatformServices.h"
#include "store/AssistantStore.h"
#include "store/StoreTerminationFlush.h"

#include <QCoreApplication>
#include <QDir>

#include <chrono>
#include <cstdio>
#include <thread>

#include <sys/stat.h>

int main(int argc, char** argv)
{
    ::umask(077);
    QCoreApplication app(argc, argv);
    if (argc < 3)
        return 2;
    const QString folder = QString::fromLocal8Bit(argv[1]);
    const QString mode = QString::fromLatin1(argv[2]);
    const QString storePath = folder + QStringLiteral("/Orvane/store.json");

    AssistantStore::Collaborators collaborators;
    collaborators.platform = PlatformServices::simulated(folder + QStringLiteral("/platform"));
    collaborators.platform.clock = std::shared_ptr<Clock>(&Clock::system(), [](Clock*) {});
    AssistantStore store(std::move(collaborators), storePath);

    const QDir dir(folder + QStringLiteral("/Orvane"));
    const auto leftovers = dir.entryList({QStringLiteral(".store.json.*")}, QDir::Files | QDir::Hidden).size();
    const auto kept = dir.entryList({QStringLiteral("store.json.unreadable-*")}, QDir::Files | QDir::System).size();
    std::printf("started leftovers=%lld kept=%lld notes=%lld\n", qlonglong(leftovers), qlonglong(kept),
                qlonglong(store.snapshot().notes.size()));
    std::fflush(stdout);

    if (mode == QLatin1String("start"))
        return 0;
    if (mode == QLatin1String("notes")) {
        for (;;) {
            const auto next = store.snapshot().notes.size() + 1;
            store.addNote({.text = QStringLiteral("note %1 ").arg(next) + QString(200, QLatin1Char('x')),
                           .role = NoteRole::assistant});
            store.flushPersistence();
            std::printf("written %lld\n", qlonglong(store.snapshot().notes.size()));
            std::fflush(stdout);
        }
    }
    if (mode == QLatin1String("term")) {
        StoreTerminationFlush::install(store.persistenceQueue());
        const int count = argc > 3 ? std::atoi(argv[3]) : 200;
        for (int i = 1; i <= count; ++i)
            store.addNote({.text = QStringLiteral("note %1 ").arg(i) + QString(200, QLatin1Char('y')),
                           .role = NoteRole::assistant});
        std::printf("queued %d\n", count);
        std::fflush(stdout);
        // The stalled main thread a watchdog would send TERM to; bounded all the same.
        std::this_thread::sleep_for(std::chrono::seconds(30));
        return 3;
    }
    return 2;
}
