// Our clipboard on the test's X display with the xcb platform (test executables run
// offscreen, whose clipboard never reaches X), driven through stdin. Prints "ready" once
// started. Lines in: "write <text>" (prints "written <1|0>"), "reads" (prints "reads <n>",
// or "reads none", from readsByFront). It ends when its input closes, or after a minute.
#include "platform/linux/QtClipboardPasteboard.h"

#include <QGuiApplication>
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
            } else if (command == "reads") {
                const std::optional<qint64> reads = pasteboard.readsByFront();
                say("reads " + (reads ? QByteArray::number(*reads) : QByteArrayLiteral("none")));
            }
        }
    });
    QTimer::singleShot(60000, &app, [] { QCoreApplication::exit(2); });
    say("ready");
    return app.exec();
}
