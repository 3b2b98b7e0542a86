// An application typed into by the send-key test: one window with a focused line edit
// that prints "return" each time Return reaches it. Prints "ready <focused>" once shown.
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
    auto* layout = new QVBoxLayout(&window);
    auto* field = new QLineEdit(&window);
    layout->addWidget(field);
    QObject::connect(field, &QLineEdit::returnPressed, [] {
        std::printf("return\n");
        std::fflush(stdout);
    });
    window.resize(300, 80);
    window.show();
    window.activateWindow();
    field->setFocus();
    QTimer::singleShot(500, [&] {
        std::printf("ready %d\n", field->hasFocus() ? 1 : 0);
        std::fflush(stdout);
    });
    // Ends with the test, at the latest after two minutes.
    QTimer::singleShot(120000, &app, &QApplication::quit);
    return app.exec();
}
