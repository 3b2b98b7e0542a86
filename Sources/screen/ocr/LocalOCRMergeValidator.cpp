#include "screen/ocr/LocalOCRMergeValidator.h"

#include "screen/ocr/LocalOCRGate.h"

namespace LocalOCRMergeValidator {

OCRMergeValidation validate(const LocalOCRResult& result, const QString& sourceFrameID,
    const QString& screenshotFingerprint, const QDateTime& screenshotCapturedAt, const QString& expectedROIFingerprint,
    double maximumAge)
{
    const double age = LocalOCRGate::ageSeconds(result, screenshotCapturedAt);
    const auto invalid = [age](const char* reason) { return OCRMergeValidation {false, QLatin1String(reason), age}; };
    if (result.sourceFrameID != sourceFrameID)
        return invalid("source-frame-mismatch");
    if (result.sourceScreenshotFingerprint != screenshotFingerprint)
        return invalid("screenshot-fingerprint-mismatch");
    if (result.sourceROIFingerprint != expectedROIFingerprint)
        return invalid("roi-fingerprint-mismatch");
    if (!result.sourceScreenshotCapturedAt
        || std::abs(result.sourceScreenshotCapturedAt->msecsTo(screenshotCapturedAt)) > 500)
        return invalid("screenshot-time-mismatch");
    const bool fresh = maximumAge >= age;
    return OCRMergeValidation {fresh, fresh ? QStringLiteral("fresh") : QStringLiteral("stale-ocr"), age};
}

} // namespace LocalOCRMergeValidator
