// The chat panel's side of its X11 test: the panel with its real X11 parts (screens,
// Escape and click monitors, clipboard) and a composer bar whose sends are only reported,
// and the screen overlay with the inserter's anchor over AT-SPI; driven through stdin.
// Lines in: "show", "draft <text>", "where <composer|send>", "state", "echo <text>",
// "toast", "quit". Lines out: "shown <window>", "at <x> <y> <w> <h>" (root coordinates),
// "state ...", "submitted <prompt>", "echo started|none",
// "toast visible=<0|1> frame=<x>,<y>,<w>x<h> window=<id>".
#include "chat/panel/ChatComposerBar.h"
#include "chat/panel/ChatComposerTextEdit.h"
#include "chat/panel/ChatPanelController.h"
#include "chat/panel/ChatPanelWindow.h"
#include "chat/overlay/ScreenOverlayController.h"
#include "diagnostics/AppLogger.h"
#include "diagnostics/DebugLog.h"
#include "diagnostics/DiagnosticLogging.h"
#include "hud/PanelActionControl.h"
#include "insertion/TargetAppInserter.h"
#include "platform/linux/atspi/AtSpiAccessibilityService.h"
#include "platform/linux/LinuxPermissionProbe.h"
#include "platform/linux/QtClipboardPasteboard.h"
#include "platform/linux/QtPointerScreens.h"
#include "platform/linux/x11/X11ClickMonitor.h"
#include "platform/linux/x11/X11EscapeMonitor.h"
#include "platform/linux/x11/X11RunningApplications.h"
#include "store/AssistantStore.h"
#include "store/RecordingStorePresenters.h"
#include "support/TempDataRoot.h"

#include <QApplication>
#include <QSocketNotifier>
#include <QStandardPaths>

#include <cstdio>
#include <unistd.h>

namespace {

// Every answer is one UTF-8 line with its own line break, so the process at the other end can
// match it by its first word.
void say(const QString& line)
{
    std::fputs((line + QLatin1Char('\n')).toUtf8().constData(), stdout);
    // Stdout into a pipe is fully buffered; without the flush an answer would sit in the buffer
    // while the other side waits for it.
    std::fflush(stdout);
}

QString boolText(bool value) { return value ? QStringLiteral("1") : QStringLiteral("0"); }

// Takes the prompt by value, so the coroutine owns its text. It never suspends: the line is out
// and the send complete as soon as the task runs.
QCoro::Task<> reportSubmit(QString prompt)
{
    say(QStringLiteral("submitted ") + prompt);
    co_return;
}

// The translation echo as the voice flow shows it: the front application's focused field
// read by the inserter, its live rectangle the toast's anchor.
QCoro::Task<> showEcho(TargetAppInserter& inserter, ScreenOverlayController& overlay, QString text)
{
    RememberedTarget& target = inserter.target();
    // The order matters: first the front application is remembered, then its focused field is
    // resolved, for which the coroutine waits up to ten seconds, and then the anchor is asked for
    // from what was found.
    target.captureTargetApp();
    co_await target.resolvedTargetFocus(std::chrono::seconds(10));
    const auto anchor = target.makeOverlayAnchorProvider();
    // Without an anchor there is nowhere to put the toast; the caller still gets an answer line
    // instead of waiting for its deadline.
    if (!anchor) {
        say(QStringLiteral("echo none"));
        co_return;
    }
    overlay.showTranslationEchoToast(text, *anchor, QUuid::createUuid());
    say(QStringLiteral("echo started"));
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    // Comes before the objects below, so standard paths looked up by them lead to Qt's test
    // locations and not to the user's own folders.
    QStandardPaths::setTestModeEnabled(true);
    TempDataRoot root;
    DiagnosticLogging::setEnabled(true);
    // Locals are destroyed in reverse order. The log outlives the logger, and logger and clipboard
    // outlive the panel, the inserter and the overlay, which are given plain pointers to them.
    DebugLog log(root.filePath(QStringLiteral("log")));
    AppLogger logger(log, stderr);
    AssistantStore::Collaborators collaborators;
    collaborators.platform = root.services();
    collaborators.toast = std::make_shared<RecordingReplyToastPresenter>();
    collaborators.makeGuidance = recordingGuidanceFactory();
    AssistantStore store(std::move(collaborators), root.orvaneFolder() + QStringLiteral("/store.json"));
    QtClipboardPasteboard pasteboard;
    ChatPanelController panel({
        .screens = std::make_shared<QtPointerScreens>(),
        .escapeMonitor = std::make_shared<X11EscapeMonitor>(),
        .clickMonitor = std::make_shared<X11ClickMonitor>(QByteArray(), X11ClickMonitor::Buttons::any),
        .pasteboard = &pasteboard,
        .logger = &logger,
        .attachmentFolder = root.filePath(QStringLiteral("Screenshots")),
    });
    // The factory keeps a reference to the panel, which owns the factory's use, so the two live
    // equally long. The attachment list is dropped: a send reports its prompt and nothing else.
    panel.setComposerFactory([&panel] {
        return new ChatComposerBar(panel, ChatComposerBar::Services {
            .submit = [](QString prompt, QList<QUrl>) { return reportSubmit(prompt); },
        });
    });

    LinuxPermissionProbe::Endpoints endpoints;
    // The private accessibility bus answers slowly on a loaded machine.
    endpoints.deadline = std::chrono::seconds(10);
    // The deadline has to be set before this line, since the probe is built from the endpoints
    // here.
    AtSpiAccessibilityService accessibility(std::make_shared<LinuxPermissionProbe>(endpoints));
    X11RunningApplications applications;
    TargetAppInserter inserter({.accessibility = &accessibility, .applications = &applications, .pasteboard = &pasteboard});
    // The overlay has its own screens and Escape monitor, apart from the panel's, but shares the
    // clipboard and the logger with it.
    ScreenOverlayController overlay({
        .screens = std::make_shared<QtPointerScreens>(),
        .escapeMonitor = std::make_shared<X11EscapeMonitor>(),
        .pasteboard = &pasteboard,
        .logger = &logger,
    });

    // Stdin is watched by the event loop, so a command runs on the GUI thread between other events
    // and may touch widgets directly.
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buffer[512];
        // Nothing is kept from one read to the next: a command must arrive whole, within 511
        // bytes.
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer - 1);
        // Zero is the end of input, a negative count an error. Both end the program, so it does
        // not outlive the process that drives it.
        if (n <= 0) {
            qApp->quit();
            return;
        }
        // One read may bring several commands. Skipping empty parts drops the piece after the last
        // line break; an unknown command gets no answer.
        for (const QString& command : QString::fromUtf8(buffer, int(n)).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            if (command == QLatin1String("show")) {
                panel.show(store);
                say(QStringLiteral("shown %1").arg(panel.panel()->winId()));
            } else if (command.startsWith(QLatin1String("draft "))) {
                // 6 is the length of "draft " with its space: "draft hi" sets "hi".
                panel.model().setDraftText(command.mid(6));
                say(QStringLiteral("draft set"));
            } else if (command.startsWith(QLatin1String("where "))) {
                QWidget* widget = nullptr;
                if (command.endsWith(QLatin1String("composer"))) {
                    widget = panel.composer();
                } else {
                    // The send button is found by its log label, which does not change with the
                    // interface language.
                    for (auto* control : panel.panel()->findChildren<PanelActionControl*>())
                        if (control->logLabel() == QLatin1String("aiChat.sendButton"))
                            widget = control;
                }
                // Mapped to global coordinates, since the widget's own position is relative to its
                // parent. A widget not found gives "at 0 0 0 0".
                const QRect frame = widget ? QRect(widget->mapToGlobal(QPoint(0, 0)), widget->size()) : QRect();
                say(QStringLiteral("at %1 %2 %3 %4").arg(frame.x()).arg(frame.y()).arg(frame.width()).arg(frame.height()));
            } else if (command == QLatin1String("state")) {
                const QRect frame = panel.panel() ? panel.panel()->geometry() : QRect();
                // The five flags go in with one call and the draft comes last, so a "%1" typed
                // into the draft is not taken for a placeholder by a later arg().
                say(QStringLiteral("state visible=%1 minimized=%2 active=%3 composerFocused=%4 passing=%5 pending=%6 frame=%7,%8,%9x%10 draft=%11")
                        .arg(boolText(panel.isVisible()), boolText(panel.model().isMinimized()),
                             boolText(panel.panel() && panel.panel()->isActiveWindow()),
                             boolText(panel.composer() && panel.composer()->hasFocus()),
                             boolText(panel.isPassingThroughForExternalScreenshot()))
                        .arg(panel.model().pendingAttachmentURLs().size())
                        .arg(frame.x())
                        .arg(frame.y())
                        .arg(frame.width())
                        .arg(frame.height())
                        .arg(panel.model().draftText()));
            } else if (command.startsWith(QLatin1String("echo "))) {
                // Starts the coroutine and returns to the event loop, which the accessibility
                // replies need; the answer line comes later from showEcho.
                QCoro::connect(showEcho(inserter, overlay, command.mid(5)), &app, [] {});
            } else if (command == QLatin1String("toast")) {
                // A hidden toast reports an empty frame, while its window id is still given as
                // long as the panel exists.
                const QRect frame = overlay.isVisible() && overlay.panel() ? overlay.panel()->geometry() : QRect();
                say(QStringLiteral("toast visible=%1 frame=%2,%3,%4x%5 window=%6")
                        .arg(boolText(overlay.isVisible() && overlay.panel() && overlay.panel()->isVisible()))
                        .arg(frame.x())
                        .arg(frame.y())
                        .arg(frame.width())
                        .arg(frame.height())
                        .arg(overlay.panel() ? quint64(overlay.panel()->winId()) : 0));
            } else if (command == QLatin1String("quit")) {
                // Flushed before the loop is told to end, so the log file is complete when the
                // process exits.
                log.flush();
                qApp->quit();
            }
        }
    });
    // Said once everything is connected. A command sent before exec() runs waits in the pipe.
    say(QStringLiteral("prepared"));
    return app.exec();
}
