// Runs one screen operation with Qt on xcb in the display of $DISPLAY, for the X11 tests.
//   screen-capture-probe region <folder>   drag a region: prints "captured <path> <w>x<h>"
//                                           or "failed <description>"
//   screen-capture-probe copy <png-file>   puts the file on the clipboard, prints "copied"
//                                           or "refused", and keeps the clipboard until
//                                           standard input closes
#include "platform/PlatformServices.h"
#include "screen/ScreenCaptureError.h"
#include "screen/ScreenCaptureService.h"

#include <QCoro/QCoroTask>
#include <QGuiApplication>
#include <QSocketNotifier>
#include <QTimer>

#include <cstdio>

namespace {

QCoro::Task<> captureRegion(ScreenCaptureService* service, QString folder)
{
    try {
        const CapturedScreenshot shot = co_await service->captureInteractiveRegion(folder);
        std::printf("captured %s %dx%d\n", qPrintable(shot.filePath), shot.image.width(), shot.image.height());
    } catch (...) {
        std::printf("failed %s\n", qPrintable(ScreenCaptureError::describe(std::current_exception())));
    }
    std::fflush(stdout);
    QCoreApplication::quit();
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "xcb");
    QGuiApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.size() < 3)
        return 2;
    ScreenCaptureService service(PlatformServices::installed());
    // The probe never outlives its test.
    QTimer::singleShot(60000, &app, [] { QCoreApplication::exit(3); });
    if (arguments[1] == QLatin1String("region")) {
        QTimer::singleShot(0, &app, [&] { captureRegion(&service, arguments[2]); });
        return app.exec();
    }
    if (arguments[1] == QLatin1String("copy")) {
        CapturedScreenshot shot;
        shot.filePath = arguments[2];
        shot.image = QImage(arguments[2]);
        std::printf(service.copyScreenshotToClipboard(shot) ? "copied\n" : "refused\n");
        std::fflush(stdout);
        QSocketNotifier input(0, QSocketNotifier::Read);
        QObject::connect(&input, &QSocketNotifier::activated, &app, [] { QCoreApplication::quit(); });
        return app.exec();
    }
    return 2;
}
