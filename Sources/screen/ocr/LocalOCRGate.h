#pragma once

#include "model/context/LocalOCRResult.h"
#include "platform/screen/TextRecognizer.h"
#include "screen/ocr/OCRRegionOfInterest.h"

#include <QMutex>

#include <exception>
#include <functional>
#include <memory>

// A recognition asked for while another one runs; the caller goes on without one.
class LocalOCRGateError : public std::exception {
public:
    enum class Kind { busy };

    explicit LocalOCRGateError(Kind kind = Kind::busy);
    Kind kind() const { return m_kind; }
    QString description() const;
    const char* what() const noexcept override;

private:
    Kind m_kind;
};

// The one way screenshots are recognised: one recognition at a time, a request arriving
// meanwhile is refused rather than queued (the newest frame is the one worth reading
// next), and the last result is reused for the same screenshot, profile and region for
// 8 seconds. Every result is stamped with the screenshot it belongs to. Any thread; a
// miss blocks its caller for the whole recognition, so never call it on the main thread.
class LocalOCRGate {
public:
    using RecognitionHandler =
        std::function<LocalOCRResult(const QString& imagePath, const std::optional<OCRRegionOfInterest>& region)>;

    explicit LocalOCRGate(RecognitionHandler recognitionHandler);

    // Recognises with the recogniser handed over at start-up (Tesseract until then) and
    // the service's defaults.
    static LocalOCRGate& shared();
    // Before the first use of shared().
    static void useRecognizerForShared(std::shared_ptr<TextRecognizer> recognizer);

    // Throws LocalOCRGateError while another recognition runs, and the handler's error
    // unchanged.
    LocalOCRResult recognize(const QString& imagePath, const QString& sourceFrameID, const QString& screenshotFingerprint,
        const QDateTime& screenshotCapturedAt, const QString& profileID,
        const std::optional<OCRRegionOfInterest>& regionOfInterest);

    bool isInFlight() const;

    // How long before the screenshot the recognition finished; 0 when it finished after.
    static double ageSeconds(const LocalOCRResult& result, const QDateTime& screenshotCapturedAt);

private:
    static constexpr double cacheLifetimeSeconds = 8;

    const RecognitionHandler m_recognitionHandler;
    mutable QMutex m_lock;
    std::optional<QString> m_cachedKey;
    std::optional<LocalOCRResult> m_cachedResult;
    bool m_inFlight = false;
};
