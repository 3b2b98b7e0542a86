// A settings-like window for the permission locator's X11 test: a sidebar, the page title
// "Sound" in the header, and a row with the label "Orvane" and a switch to its right.
// "--control checkbox" (default) makes the switch a QCheckBox, "--control toggle" a
// checkable button, "--control painted" a blue switch painted on a plain widget that the
// accessibility tree cannot tell from any other; "--unchecked" leaves the first two off.
// "--window-class NAME" gives its windows that class (the settings application's, say).
// Prints "ready <window id>" once shown.
#include <QApplication>
#include <QCheckBox>
#include <QFont>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QTimer>
#include <QWidget>

#include <cstdio>

namespace {

class PaintedSwitch final : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(0, 122, 255));
        painter.drawRoundedRect(rect(), height() / 2.0, height() / 2.0);
        painter.setBrush(Qt::white);
        const int knob = height() - 6;
        painter.drawEllipse(width() - knob - 3, 3, knob, knob);
    }
};

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    const qsizetype controlAt = arguments.indexOf(QStringLiteral("--control"));
    const QString control = controlAt >= 0 ? arguments.value(controlAt + 1) : QStringLiteral("checkbox");
    const bool checked = !arguments.contains(QStringLiteral("--unchecked"));
    // The class part of WM_CLASS is the application name.
    if (const qsizetype classAt = arguments.indexOf(QStringLiteral("--window-class")); classAt >= 0)
        QCoreApplication::setApplicationName(arguments.value(classAt + 1));

    QWidget window;
    window.setWindowTitle(QStringLiteral("Settings"));
    window.setStyleSheet(QStringLiteral("QWidget { background: white; color: black; }"));
    QFont font = window.font();
    font.setPixelSize(20);
    auto* sidebar = new QLabel(QStringLiteral("Search"), &window);
    sidebar->setFont(font);
    sidebar->move(16, 16);
    QFont bold = font;
    bold.setBold(true);
    auto* page = new QLabel(QStringLiteral("Sound"), &window);
    page->setFont(bold);
    page->move(320, 16);
    auto* name = new QLabel(QStringLiteral("Orvane"), &window);
    name->setFont(font);
    name->setGeometry(320, 160, 120, 30);

    if (control == QStringLiteral("painted")) {
        (new PaintedSwitch(&window))->setGeometry(600, 161, 56, 28);
    } else if (control == QStringLiteral("toggle")) {
        auto* button = new QPushButton(QStringLiteral("On"), &window);
        button->setCheckable(true);
        button->setChecked(checked);
        button->setGeometry(600, 161, 56, 28);
    } else {
        auto* box = new QCheckBox(&window);
        box->setChecked(checked);
        box->setGeometry(600, 161, 56, 28);
    }
    window.setGeometry(100, 100, 800, 500);
    window.show();
    QTimer::singleShot(500, [&window] {
        std::printf("ready %llu\n", static_cast<unsigned long long>(window.winId()));
        std::fflush(stdout);
    });
    // Ends with the test, at the latest after a minute.
    QTimer::singleShot(60000, &app, &QApplication::quit);
    return app.exec();
}
