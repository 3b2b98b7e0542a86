// The application pasted into by the end-to-end test: one window with a focused line edit
// holding "ab" (caret at the end; "--password" makes it a password field) that owns a
// clipboard of text, a PNG image and a custom type. Prints "ready 1 <PNG in base64>" once
// both hold.
#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QImage>
#include <QLineEdit>
#include <QMimeData>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include <cstdio>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("Paste target"));
    auto* layout = new QVBoxLayout(&window);
    auto* field = new QLineEdit(&window);
    field->setAccessibleName(QStringLiteral("Message"));
    field->setText(QStringLiteral("ab"));
    if (app.arguments().contains(QStringLiteral("--password")))
        field->setEchoMode(QLineEdit::Password);
    layout->addWidget(field);
    window.resize(400, 120);
    window.show();
    window.activateWindow();
    field->setFocus();
    field->setCursorPosition(2);

    QImage image(3, 2, QImage::Format_RGB32);
    image.fill(qRgb(200, 30, 90));
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    auto* mime = new QMimeData;
    mime->setData(QStringLiteral("text/plain"), QByteArrayLiteral("earlier"));
    mime->setData(QStringLiteral("image/png"), png);
    mime->setData(QStringLiteral("application/x-orvane-test"), QByteArrayLiteral("custom\0bytes"));
    app.clipboard()->setMimeData(mime, QClipboard::Clipboard);

    QTimer::singleShot(500, [&, png] {
        std::printf("ready %d %s\n", field->hasFocus() && app.clipboard()->ownsClipboard() ? 1 : 0, png.toBase64().constData());
        std::fflush(stdout);
    });
    // Ends with the test, at the latest after two minutes.
    QTimer::singleShot(120000, &app, &QApplication::quit);
    return app.exec();
}
