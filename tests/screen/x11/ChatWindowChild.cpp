// A chat-like window for the conversation locator tests: a 60-pixel header with a search
// label on the left and the chat's name to its right, and a focused message field
// ("--password" makes it a password field, "--multiline" a multi-line composer).
// "--window-class NAME" gives the window that class (a chat application's, say).
// A line "header <name>" on standard input renames the chat and is echoed once shown; a
// Return or Enter typed into the field prints "return" (and is swallowed: no line breaks
// but pasted ones). Prints "ready <window id>" once shown.
#include <QApplication>
#include <QFont>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSocketNotifier>
#include <QTimer>
#include <QWidget>

#include <cstdio>

#include <unistd.h>

namespace {

class ReturnLog final : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() != QEvent::KeyPress)
            return false;
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key != Qt::Key_Return && key != Qt::Key_Enter)
            return false;
        std::printf("return\n");
        std::fflush(stdout);
        return true;
    }
};

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    // The class part of WM_CLASS is the application name.
    if (const qsizetype classAt = arguments.indexOf(QStringLiteral("--window-class")); classAt >= 0)
        QCoreApplication::setApplicationName(arguments.value(classAt + 1));
    QWidget window;
    window.setWindowTitle(QStringLiteral("Chat"));
    window.setStyleSheet(QStringLiteral("background: white; color: black;"));
    QFont font = window.font();
    font.setPixelSize(20);
    auto* search = new QLabel(QStringLiteral("Search"), &window);
    search->setFont(font);
    search->move(16, 16);
    auto* name = new QLabel(QStringLiteral("Design Review"), &window);
    font.setBold(true);
    name->setFont(font);
    name->setGeometry(320, 16, 400, 30);
    QWidget* field = nullptr;
    if (arguments.contains(QStringLiteral("--multiline"))) {
        field = new QPlainTextEdit(&window);
        field->setGeometry(16, 240, 600, 120);
    } else {
        auto* line = new QLineEdit(&window);
        if (arguments.contains(QStringLiteral("--password")))
            line->setEchoMode(QLineEdit::Password);
        field = line;
        field->setGeometry(16, 300, 600, 32);
    }
    field->setAccessibleName(QStringLiteral("Message"));
    field->installEventFilter(new ReturnLog(&window));
    window.setGeometry(100, 100, 800, 400);
    window.show();
    window.activateWindow();
    field->setFocus();

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char line[512];
        const ssize_t count = ::read(STDIN_FILENO, line, sizeof line - 1);
        if (count <= 0) {
            input.setEnabled(false);
            return;
        }
        for (const QString& command : QString::fromUtf8(line, int(count)).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            if (!command.startsWith(QStringLiteral("header ")))
                continue;
            name->setText(command.mid(7));
            name->repaint();
            std::printf("%s\n", command.toUtf8().constData());
            std::fflush(stdout);
        }
    });
    QTimer::singleShot(500, [&window] {
        std::printf("ready %llu\n", static_cast<unsigned long long>(window.winId()));
        std::fflush(stdout);
    });
    // Ends with the test, at the latest after five minutes.
    QTimer::singleShot(300000, &app, &QApplication::quit);
    return app.exec();
}
