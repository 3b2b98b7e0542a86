// A chat-like window for the conversation locator tests: a 60-pixel header with a search
// label on the left and the chat's name to its right, and a focused message field
// ("--password" makes it a password field). Prints "ready <window id>" once shown.
#include <QApplication>
#include <QFont>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>
#include <QWidget>

#include <cstdio>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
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
    name->move(320, 16);
    auto* field = new QLineEdit(&window);
    field->setAccessibleName(QStringLiteral("Message"));
    field->setGeometry(16, 300, 600, 32);
    if (app.arguments().contains(QStringLiteral("--password")))
        field->setEchoMode(QLineEdit::Password);
    window.setGeometry(100, 100, 800, 400);
    window.show();
    window.activateWindow();
    field->setFocus();
    QTimer::singleShot(500, [&window] {
        std::printf("ready %llu\n", static_cast<unsigned long long>(window.winId()));
        std::fflush(stdout);
    });
    // Ends with the test, at the latest after a minute.
    QTimer::singleShot(60000, &app, &QApplication::quit);
    return app.exec();
}
