#pragma once

#include <QString>

// Whether recognised text may still be merged into a screenshot's reading.
struct OCRMergeValidation {
    bool isValid = false;
    // "fresh", "stale-ocr", "source-frame-mismatch", "screenshot-fingerprint-mismatch",
    // "roi-fingerprint-mismatch" or "screenshot-time-mismatch".
    QString reason;
    double ageSeconds = 0;

    bool operator==(const OCRMergeValidation&) const = default;
};
