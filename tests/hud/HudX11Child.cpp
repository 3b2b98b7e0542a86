// The two programs of the HUD's X11 test: "target", a focused line edit that reports the
// keys it gets, and "hud", the voice HUD with its real X11 parts, driven through stdin.
#include "diagnostics/AppLogger.h"
#include "diagnostics/DebugLog.h"
#include "diagnostics/DiagnosticLogging.h"
#include "hud/VoiceHUDController.h"
#include "hud/VoiceHUDPanel.h"
#include "platform/linux/QtPointerScreens.h"
#include "platform/linux/x11/X11EscapeMonitor.h"
#include "platform/simulated/SimulatedAudioCueSink.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QSocketNotifier>

#include <cstdio>
#include <unistd.h>

namespace {

void say(const QString& line)
{
    std::fputs((line + QLatin1Char('\n')).toUtf8().constData(), stdout);
    std::fflush(stdout);
}

class KeyReporter final : public QObject {
protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // The focus may never leave the target while the HUD shows, not even briefly.
        if (event->type() == QEvent::FocusOut && watched->isWidgetType())
            say(QStringLiteral("focus-out reason=%1").arg(static_cast<QFocusEvent*>(event)->reason()));
        if (event->type() == QEvent::KeyPress && watched->isWidgetType()) {
            auto* key = static_cast<QKeyEvent*>(event);
            say(key->key() == Qt::Key_Escape ? QStringLiteral("escape") : QStringLiteral("key ") + key->text());
        }
        return false;
    }
};

int runTarget()
{
    QLineEdit edit;
    edit.setWindowTitle(QStringLiteral("hud-x11-target"));
    edit.resize(400, 40);
    edit.move(200, 200);
    KeyReporter reporter;
    edit.installEventFilter(&reporter);
    edit.show();
    edit.activateWindow();
    edit.setFocus();
    // The test waits on the display itself until the window has the focus.
    say(QStringLiteral("ready %1").arg(edit.winId()));
    return qApp->exec();
}

int runHud(const QString& logFolder)
{
    DiagnosticLogging::setEnabled(true);
    DebugLog log(logFolder);
    AppLogger logger(log, stderr);
    auto escape = std::make_shared<X11EscapeMonitor>();
    VoiceHUDController hud({.logger = &logger,
                            .audioCues = std::make_shared<SimulatedAudioCueSink>(),
                            .screens = std::make_shared<QtPointerScreens>(),
                            .escapeMonitor = escape});
    hud.prepare();
    int cancels = 0;
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buffer[256];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer - 1);
        if (n <= 0) {
            qApp->quit();
            return;
        }
        for (const QString& command : QString::fromUtf8(buffer, int(n)).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            if (command.startsWith(QLatin1String("show"))) {
                // "show", "show translation" or "show assistant": the HUD of each hot key.
                const QString mode = command.section(QLatin1Char(' '), 1);
                const InputMode input = mode == QLatin1String("translation") ? InputMode::translation
                                        : mode == QLatin1String("assistant") ? InputMode::assistantVoice
                                                                              : InputMode::voice;
                hud.show(input, false, std::nullopt, std::nullopt, false,
                         [&cancels] { ++cancels; say(QStringLiteral("cancelled")); }, {});
                // The test waits on the display until the panel is mapped.
                say(QStringLiteral("shown %1 visible=%2").arg(hud.panel()->winId()).arg(hud.isVisible()));
            } else if (command == QLatin1String("state")) {
                say(QStringLiteral("state visible=%1 cancels=%2").arg(hud.isVisible()).arg(cancels));
            } else if (command == QLatin1String("quit")) {
                log.flush();
                qApp->quit();
            }
        }
    });
    say(QStringLiteral("prepared"));
    return qApp->exec();
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.value(1) == QLatin1String("target"))
        return runTarget();
    if (arguments.value(1) == QLatin1String("hud") && arguments.size() > 2)
        return runHud(arguments.value(2));
    return 2;
}
