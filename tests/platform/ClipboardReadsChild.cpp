// Our clipboard on the test's X display with the xcb platform, or on its Wayland desktop
// (test executables run offscreen, whose clipboard never reaches another program), driven
// through stdin. On Wayland it shows a window first, since only the client with the keyboard
// may set the clipboard. Prints "ready" once started. Lines in: "write <text>" and
// "transient <text>" (Pasteboard::writeItem of the text item or the transient one; print
// "written <1|0>"), "copy <text>" (a copy through QClipboard, as a window of ours makes it;
// prints "copied"), "count" (prints "count <n>", from changeCount), "snapshot" (prints
// "snapshot <types, comma-separated, or none>" and keeps it), "timed snapshot" (prints
// "snapshot text=<hex> missed=<n> gap=<ms>": the text the snapshot holds, the formats it
// missed, and the longest the main thread did not run its event loop meanwhile), "restore" (puts the kept
// snapshot back; prints "restored <1|0>"), "refocus" (on Wayland the window gives up the
// keyboard and takes it again; prints "refocused <1|0> changed <n>", n the clipboard changes Qt
// reported meanwhile), "reads" (prints "reads <n>", or
// "reads none", from readsByFront). It ends when its input closes, or after two minutes.
#include "platform/linux/QtClipboardPasteboard.h"

#include <QClipboard>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QPainter>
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

class Window final : public QRasterWindow {
protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(QRect(QPoint(), size()), Qt::white); }
};

// True once `window` has the keyboard, within the deadline.
bool focused(Window& window)
{
    QDeadlineTimer deadline(20000);
    while (QGuiApplication::focusWindow() != &window && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    return QGuiApplication::focusWindow() == &window;
}

// Ticks every millisecond while the snapshot is taken.
QCoro::Task<> timedSnapshot(QtClipboardPasteboard& pasteboard)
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
    const bool wayland = QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
    Window window;
    if (wayland) {
        window.resize(200, 100);
        window.show();
        if (!focused(window)) {
            say("unfocused");
            return 3;
        }
    }
    PasteboardSnapshot kept;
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
            if (command.startsWith("write ") || command.startsWith("transient ")) {
                const QString text = QString::fromUtf8(command.mid(command.indexOf(' ') + 1));
                const bool transient = command.startsWith("transient ");
                const bool written
                    = pasteboard.writeItem(transient ? Pasteboard::transientTextItem(text) : Pasteboard::textItem(text));
                say(written ? "written 1" : "written 0");
            } else if (command.startsWith("copy ")) {
                QGuiApplication::clipboard()->setText(QString::fromUtf8(command.mid(5)));
                say("copied");
            } else if (command == "count") {
                say("count " + QByteArray::number(pasteboard.changeCount()));
            } else if (command == "snapshot") {
                QCoro::connect(pasteboard.snapshot(), &app, [&kept](PasteboardSnapshot taken) {
                    kept = taken;
                    const QStringList types = kept.items.isEmpty() ? QStringList() : kept.items.first().types();
                    say("snapshot " + (types.isEmpty() ? QByteArrayLiteral("none") : types.join(QLatin1Char(',')).toUtf8()));
                });
            } else if (command == "timed snapshot") {
                QCoro::connect(timedSnapshot(pasteboard), &app, [] {});
            } else if (command == "restore") {
                say(pasteboard.restore(kept) ? "restored 1" : "restored 0");
            } else if (command == "refocus") {
                bool again = !wayland;
                int reported = 0;
                const QMetaObject::Connection counting = QObject::connect(
                    QGuiApplication::clipboard(), &QClipboard::changed, [&reported](QClipboard::Mode mode) {
                        reported += mode == QClipboard::Clipboard ? 1 : 0;
                    });
                if (wayland) {
                    window.hide();
                    QCoreApplication::processEvents();
                    window.show();
                    again = focused(window);
                    // The compositor's selection event comes right after the keyboard's.
                    QDeadlineTimer settle(500);
                    while (!settle.hasExpired())
                        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
                }
                QObject::disconnect(counting);
                say((again ? "refocused 1 changed " : "refocused 0 changed ") + QByteArray::number(reported));
            } else if (command == "reads") {
                const std::optional<qint64> reads = pasteboard.readsByFront();
                say("reads " + (reads ? QByteArray::number(*reads) : QByteArrayLiteral("none")));
            }
        }
    });
    QTimer::singleShot(120000, &app, [] { QCoreApplication::exit(2); });
    say("ready");
    return app.exec();
}
