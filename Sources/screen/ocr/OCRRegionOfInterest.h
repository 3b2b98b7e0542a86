#pragma once

#include "model/context/LocalAppProfile.h"

#include <QRectF>
#include <QString>

#include <optional>

// A region of an image, each field a fraction of the image's size, origin top-left.
struct OCRRegionOfInterest {
    double x = 0;
    double top = 0;
    double width = 1;
    double height = 1;

    // The same region with the origin at the bottom-left corner; not clamped.
    QRectF visionRect() const { return QRectF(x, 1 - top - height, width, height); }
    QRectF rect() const { return QRectF(x, top, width, height); }

    // "full" for no region, else "x0.1000-y0.0000-w0.8000-h0.9000".
    static QString fingerprint(const std::optional<OCRRegionOfInterest>& region);
    // The conversation pane of a chat application's window, from its top edge down to the
    // composer; none for other surfaces.
    static std::optional<OCRRegionOfInterest> forProfile(const LocalAppProfile& profile);

    friend bool operator==(const OCRRegionOfInterest&, const OCRRegionOfInterest&) = default;
};
