// Our clipboard on the test's X display with the xcb platform, or on its Wayland desktop
// with the wayland platform (test executables run offscreen, whose clipboard reaches
// neither), driven through stdin. Prints "ready" once started. Lines in: "write <text>"
// (prints "written <1|0>"), "reads" (prints "reads <n>", or "reads none", from
// readsByFront), "snapshot" (prints "snapshot text=<hex> missed=<n> gap=<ms>": the text
// the snapshot holds, the formats it missed, and the longest the main thread did not run
// its event loop meanwhile). With "--focused-window" it first shows a small window and says
// "ready" once that has the keyboard, as the program holds it while it reads the clipboard
// on KWin. It ends when its input closes, or after a minute.
#include "platform/linux/QtClipboardPasteboard.h"

#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QRasterWindow>
#include <QSocketNotifier>
#include <QTimer>

#include <cstdio>

#include <unistd.h>

namespace {

void say(const QByteArray& line)
{
    std::fputs((line + '\n').constData(), stdout);
    std::fflush(stdout);
}

// Ticks every millisecond while the snapshot is taken.
QCoro::Task<> snapshot(QtClipboardPasteboard& pasteboard)
{
    QTimer ping;
    QElapsedTimer sinceTick;
    qint64 longest = 0;
    ping.setTimerType(Qt::PreciseTimer);
    QObject::connect(&ping, &QTimer::timeout, [&] { longest = std::max(longest, sinceTick.restart()); });
    sinceTick.start();
    ping.start(1);
    auto taking = pasteboard.snapshot();
    const PasteboardSnapshot taken = co_await std::move(taking);
    longest = std::max(longest, sinceTick.elapsed());
    QByteArray text;
    for (const PasteboardItem& item : taken.items)
        text += item.data(QStringLiteral("text/plain")).value_or(QByteArray());
    say("snapshot text=" + text.toHex() + " missed=" + QByteArray::number(taken.missedFormats)
        + " gap=" + QByteArray::number(longest));
}

} // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    QtClipboardPasteboard pasteboard;
    QByteArray pending;
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buffer[512];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0) {
            QCoreApplication::quit();
            return;
        }
        pending.append(buffer, n);
        for (qsizetype end = pending.indexOf('\n'); end >= 0; end = pending.indexOf('\n')) {
            const QByteArray command = pending.left(end);
            pending.remove(0, end + 1);
            if (command.startsWith("write ")) {
                const bool written = pasteboard.writeItem(Pasteboard::textItem(QString::fromUtf8(command.mid(6))));
                say(written ? "written 1" : "written 0");
            } else if (command == "snapshot") {
                QCoro::connect(snapshot(pasteboard), &app, [] {});
            } else if (command == "reads") {
                const std::optional<qint64> reads = pasteboard.readsByFront();
                say("reads " + (reads ? QByteArray::number(*reads) : QByteArrayLiteral("none")));
            }
        }
    });
    QTimer::singleShot(60000, &app, [] { QCoreApplication::exit(2); });
    QRasterWindow window;
    QTimer waitForKeyboard;
    if (app.arguments().contains(QStringLiteral("--focused-window"))) {
        window.resize(40, 40);
        window.show();
        window.requestActivate();
        QObject::connect(&waitForKeyboard, &QTimer::timeout, [&] {
            if (!window.isActive())
                return;
            waitForKeyboard.stop();
            say("ready");
        });
        waitForKeyboard.start(20);
    } else {
        say("ready");
    }
    return app.exec();
}
