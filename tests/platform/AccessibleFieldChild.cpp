// A window with one focused line edit, for the accessibility tests: "--password" makes it
// a password field. Prints "ready" once the field has the focus.
#include <QApplication>
#include <QLineEdit>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include <cstdio>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("Field"));
    auto* layout = new QVBoxLayout(&window);
    auto* field = new QLineEdit(&window);
    field->setAccessibleName(QStringLiteral("Message"));
    field->setText(QStringLiteral("hello"));
    if (app.arguments().contains(QStringLiteral("--password")))
        field->setEchoMode(QLineEdit::Password);
    layout->addWidget(field);
    window.resize(400, 120);
    window.show();
    window.activateWindow();
    field->setFocus();
    QTimer::singleShot(500, [] {
        std::printf("ready\n");
        std::fflush(stdout);
    });
    // Ends with the test, at the latest after a minute.
    QTimer::singleShot(60000, &app, &QApplication::quit);
    return app.exec();
}
