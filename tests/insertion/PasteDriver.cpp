// Our side of the end-to-end paste test, run on the test's X display with the xcb platform
// (test executables run offscreen, whose clipboard never reaches X): delivers the text of
// its first argument into the frontmost application with the installed backends and
// prints one JSON line with the outcome and how steadily its own timers fired meanwhile.
// It stays (owning the clipboard it restored) until its standard input closes. With
// "--announce" after the text it first prints a line the moment the insert starts; with
// "--read-ahead" it first reads ahead as a dictation does while its speech is transcribed.
#include "InstalledInserter.h"

#include <QApplication>
#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSocketNotifier>
#include <QTimer>

#include <cstdio>

#include <unistd.h>

namespace {

struct Ticks {
    int count = 0;
    qint64 longestGapMs = 0;
    QElapsedTimer sinceLast;
};

void report(const QJsonObject& line)
{
    std::printf("%s\n", QJsonDocument(line).toJson(QJsonDocument::Compact).constData());
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const QString text = app.arguments().value(1);

    InstalledInserter side(std::make_shared<LinuxPermissionProbe>());
    TargetAppInserter& inserter = side.inserter;

    Ticks ticks;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        if (ticks.sinceLast.isValid())
            ticks.longestGapMs = std::max(ticks.longestGapMs, ticks.sinceLast.elapsed());
        ticks.sinceLast.start();
        ++ticks.count;
    });
    ticker.start(10);

    QSocketNotifier input(0, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buffer[64];
        if (::read(0, buffer, sizeof buffer) <= 0)
            QCoreApplication::quit();
    });
    bool reported = false;
    QTimer::singleShot(30000, [&] {
        if (!reported)
            report({{QStringLiteral("error"), QStringLiteral("deadline")}});
        QCoreApplication::exit(2);
    });
    QElapsedTimer elapsed;
    elapsed.start();
    const bool announces = app.arguments().value(2) == QStringLiteral("--announce");
    const bool readsAhead = app.arguments().value(2) == QStringLiteral("--read-ahead");
    if (readsAhead)
        inserter.prepareInsertion();
    QTimer::singleShot(readsAhead ? 1000 : 0, [&] {
        if (announces)
            report({{QStringLiteral("event"), QStringLiteral("inserting")}});
        QCoro::connect(inserter.insertAndWaitForOutcome(text), &app, [&](const TargetInsertionResult& result) {
            // A few more ticks after the outcome, then report.
            const qint64 elapsedMs = elapsed.elapsed();
            QTimer::singleShot(100, [&, result, elapsedMs] {
                reported = true;
                report({{QStringLiteral("kind"), result.diagnosticStatus()}, {QStringLiteral("reason"), result.reason},
                    {QStringLiteral("elapsedMs"), elapsedMs}, {QStringLiteral("ticks"), ticks.count},
                    {QStringLiteral("longestGapMs"), ticks.longestGapMs}});
            });
        });
    });
    return app.exec();
}
