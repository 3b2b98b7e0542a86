#include "screen/ocr/LocalOCRGate.h"

#include "configuration/L10n.h"
#include "diagnostics/AppLogger.h"
#include "platform/linux/TesseractTextRecognizer.h"
#include "screen/ocr/LocalOCRService.h"

namespace {

std::shared_ptr<TextRecognizer>& sharedRecognizer()
{
    static std::shared_ptr<TextRecognizer> recognizer;
    return recognizer;
}

void stamp(LocalOCRResult& result, const QString& frameID, const QString& screenshotFingerprint,
    const QDateTime& screenshotCapturedAt, const QString& roiFingerprint, bool cacheHit)
{
    result.sourceFrameID = frameID;
    result.sourceScreenshotFingerprint = screenshotFingerprint;
    result.sourceScreenshotCapturedAt = screenshotCapturedAt;
    result.sourceROIFingerprint = roiFingerprint;
    result.cacheHit = cacheHit;
}

} // namespace

LocalOCRGateError::LocalOCRGateError(Kind kind)
    : m_kind(kind)
{
}

QString LocalOCRGateError::description() const
{
    return QStringLiteral(L10N_MARK("OCR 正在处理上一帧，当前帧已按最新帧策略降级。"));
}

const char* LocalOCRGateError::what() const noexcept
{
    return "text recognition busy with an earlier frame";
}

LocalOCRGate::LocalOCRGate(RecognitionHandler recognitionHandler)
    : m_recognitionHandler(std::move(recognitionHandler))
{
}

LocalOCRGate& LocalOCRGate::shared()
{
    static LocalOCRGate* gate = [] {
        std::shared_ptr<TextRecognizer> recognizer = sharedRecognizer();
        if (!recognizer)
            recognizer = std::make_shared<TesseractTextRecognizer>();
        return new LocalOCRGate([recognizer](const QString& imagePath, const std::optional<OCRRegionOfInterest>& region) {
            LocalOCRService::Options options;
            options.regionOfInterest = region;
            return LocalOCRService::recognize(*recognizer, imagePath, options);
        });
    }();
    return *gate;
}

void LocalOCRGate::useRecognizerForShared(std::shared_ptr<TextRecognizer> recognizer)
{
    sharedRecognizer() = std::move(recognizer);
}

double LocalOCRGate::ageSeconds(const LocalOCRResult& result, const QDateTime& screenshotCapturedAt)
{
    return std::max<double>(0, result.capturedAt.msecsTo(screenshotCapturedAt) / 1000.0);
}

bool LocalOCRGate::isInFlight() const
{
    QMutexLocker locker(&m_lock);
    return m_inFlight;
}

LocalOCRResult LocalOCRGate::recognize(const QString& imagePath, const QString& sourceFrameID,
    const QString& screenshotFingerprint, const QDateTime& screenshotCapturedAt, const QString& profileID,
    const std::optional<OCRRegionOfInterest>& regionOfInterest)
{
    const QString roi = OCRRegionOfInterest::fingerprint(regionOfInterest);
    const QString key = screenshotFingerprint + QStringLiteral("|profile=") + profileID + QStringLiteral("|roi=") + roi;
    const QString shortFingerprint = screenshotFingerprint.left(12);
    const QString shortFrame = sourceFrameID.left(8);

    QMutexLocker locker(&m_lock);
    if (m_cachedKey == key && m_cachedResult) {
        const double age = ageSeconds(*m_cachedResult, screenshotCapturedAt);
        if (age <= cacheLifetimeSeconds) {
            LocalOCRResult hit = *m_cachedResult;
            locker.unlock();
            stamp(hit, sourceFrameID, screenshotFingerprint, screenshotCapturedAt, roi, true);
            AppLogger::shared().log([&] {
                return QStringLiteral("localOCR gate cacheHit screenshot=%1 frame=%2 profile=%3 roi=%4 ageMs=%5 blocks=%6")
                    .arg(shortFingerprint, shortFrame, profileID, roi)
                    .arg(qRound64(age * 1000))
                    .arg(hit.blocks.size());
            });
            return hit;
        }
        m_cachedKey.reset();
        m_cachedResult.reset();
        AppLogger::shared().log([&] {
            return QStringLiteral("localOCR gate cacheExpired screenshot=%1 profile=%2 roi=%3 ageMs=%4")
                .arg(shortFingerprint, profileID, roi)
                .arg(qRound64(age * 1000));
        });
    }
    if (m_inFlight) {
        locker.unlock();
        AppLogger::shared().log([&] {
            return QStringLiteral("localOCR gate dropped reason=busy screenshot=%1 frame=%2 profile=%3 policy=latestWins")
                .arg(shortFingerprint, shortFrame, profileID);
        });
        throw LocalOCRGateError(LocalOCRGateError::Kind::busy);
    }
    m_inFlight = true;
    locker.unlock();
    AppLogger::shared().log([&] {
        return QStringLiteral("localOCR gate cacheMiss screenshot=%1 frame=%2 profile=%3 roi=%4")
            .arg(shortFingerprint, shortFrame, profileID, roi);
    });

    LocalOCRResult result;
    try {
        result = m_recognitionHandler(imagePath, regionOfInterest);
    } catch (...) {
        QMutexLocker relock(&m_lock);
        m_inFlight = false;
        throw;
    }
    stamp(result, sourceFrameID, screenshotFingerprint, screenshotCapturedAt, roi, false);
    QMutexLocker relock(&m_lock);
    m_cachedKey = key;
    m_cachedResult = result;
    m_inFlight = false;
    return result;
}
