#pragma once

#include "model/context/LocalOCRResult.h"
#include "model/context/OCRMergeValidation.h"

// Whether a recognition result belongs to the screenshot it is about to be merged with
// and is recent enough. Pure.
namespace LocalOCRMergeValidator {

inline constexpr double maximumAgeSeconds = 8;

OCRMergeValidation validate(const LocalOCRResult& result, const QString& sourceFrameID,
    const QString& screenshotFingerprint, const QDateTime& screenshotCapturedAt, const QString& expectedROIFingerprint,
    double maximumAge = maximumAgeSeconds);

} // namespace LocalOCRMergeValidator
