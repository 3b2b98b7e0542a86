/*
 * Gives the screen capture tests a real ScreenCaptureService on simulated platform parts, along
 * with generated pictures and a way to read error kinds. SimulatedCapture takes its handles and
 * its service from the same temporary root, so what a test scripts through a handle is what the
 * service meets.
 */
#pragma once

#include "platform/simulated/SimulatedPasteboard.h"
#include "platform/simulated/screen/SimulatedRegionSelector.h"
#include "platform/simulated/screen/SimulatedScreen.h"
#include "platform/simulated/screen/SimulatedScreenCapturePermission.h"
#include "platform/simulated/screen/SimulatedScreenshotTool.h"
#include "platform/simulated/input/SimulatedSyntheticInput.h"
#include "screen/ScreenCaptureError.h"
#include "screen/ScreenCaptureService.h"
#include "support/TempDataRoot.h"

#include <QColor>
#include <QImage>

// The kind of a ScreenCaptureError, none for any other error.
inline std::optional<ScreenCaptureError::Kind> errorKind(const std::exception_ptr& error)
{
    // The error must hold an exception, because std::rethrow_exception requires a non-null
    // pointer.
    try {
        std::rethrow_exception(error);
    } catch (const ScreenCaptureError& captureError) {
        return captureError.kind();
    } catch (...) {
        return std::nullopt;
    }
}

// A picture that is not blank and shows where each pixel came from.
inline QImage testPattern(int width, int height)
{
    // Pixel (1, 1) becomes (7, 11, 6). Red repeats only after 256 columns and green after 256
    // rows, so shifted or flipped pictures differ. Pixel (0, 0) is black.
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, qRgb((x * 7) % 256, (y * 11) % 256, ((x + y) * 3) % 256));
    return image;
}

inline QImage blackPicture(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::black);
    return image;
}

// A service on the simulated platform of a temporary data root, with its scripting faces.
struct SimulatedCapture {
    // Declared first because the members below are initialised from it in order, and destroyed
    // last for the same reason.
    TempDataRoot root;
    // The cast yields null if the root supplies another implementation, so these handles rely on
    // its simulated services.
    std::shared_ptr<SimulatedScreen> screen = std::dynamic_pointer_cast<SimulatedScreen>(root.services().shareableContent);
    std::shared_ptr<SimulatedScreenCapturePermission> permission =
        std::dynamic_pointer_cast<SimulatedScreenCapturePermission>(root.services().screenCapturePermission);
    std::shared_ptr<SimulatedScreenshotTool> tool =
        std::dynamic_pointer_cast<SimulatedScreenshotTool>(root.services().screenshotTool);
    std::shared_ptr<SimulatedRegionSelector> selector =
        std::dynamic_pointer_cast<SimulatedRegionSelector>(root.services().regionSelector);
    std::shared_ptr<SimulatedSyntheticInput> input =
        std::dynamic_pointer_cast<SimulatedSyntheticInput>(root.services().syntheticInput);
    std::shared_ptr<SimulatedPasteboard> pasteboard =
        std::dynamic_pointer_cast<SimulatedPasteboard>(root.services().pasteboard);
    ScreenCaptureService service{root.services()};

    QString folder() const { return service.screenshotStorageFolder(); }
    // A folder that does not exist also gives an empty list, so tests that care check its
    // existence separately. Hidden files are included so that leftovers with a leading dot are
    // counted.
    QStringList files() const { return QDir(folder()).entryList(QDir::Files | QDir::Hidden); }
};
