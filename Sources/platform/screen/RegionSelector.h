#pragma once

#include <QCoro/QCoroTask>
#include <QImage>

#include <optional>

// Lets the user drag out a region of the screen; the cut-out is the picture.
class RegionSelector {
public:
    virtual ~RegionSelector() = default;
    // The picture of the region, or none when the user cancels (or stays idle too long).
    // Throws ScreenCaptureFailure when the selection cannot be shown. Runs on the GUI thread.
    virtual QCoro::Task<std::optional<QImage>> selectRegion() = 0;
};
