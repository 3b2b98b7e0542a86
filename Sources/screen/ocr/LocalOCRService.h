#pragma once

#include "model/context/LocalOCRResult.h"
#include "platform/Clock.h"
#include "platform/screen/TextRecognizer.h"
#include "screen/ocr/OCRRegionOfInterest.h"

// Turns one screenshot file into recognised text blocks on this machine, in reading order,
// bounded by a block count and a character budget. No state: any thread, several calls
// at once; it blocks its thread for the whole recognition.
namespace LocalOCRService {

struct Options {
    QStringList languages {QStringLiteral("zh-Hans"), QStringLiteral("en-US")};
    qint64 maximumBlocks = 80;
    qint64 maximumTextLength = 4000;
    // None: the whole image.
    std::optional<OCRRegionOfInterest> regionOfInterest;
    TextRecognitionLevel recognitionLevel = TextRecognitionLevel::accurate;
};

// Throws the recogniser's TextRecognitionError unchanged. The source fields of the result
// stay absent.
LocalOCRResult recognize(TextRecognizer& recognizer, const QString& imagePath, const Options& options = {},
    const Clock& clock = Clock::system());

} // namespace LocalOCRService
