// The sent text read from a screenshot when Return finds the composer unreadable: the
// composer's region is recognised on the device and compared with the field as seen
// before; a difference that looks like one corrected term is handed on.
#include "insertion/CorrectionObservation.h"

#include "diagnostics/AppLogger.h"
#include "insertion/ChatComposerLocator.h"
#include "insertion/TermCorrectionHeuristics.h"
#include "platform/AccessibilityCalls.h"
#include "platform/BackgroundWork.h"
#include "platform/Clock.h"
#include "platform/PrivateFiles.h"
#include "screen/LocalAppProfiles.h"
#include "screen/ocr/LocalOCRGate.h"
#include "screen/ocr/OCRRegionOfInterest.h"
#include "screen/ScreenCaptureError.h"

#include <QCoro/QCoroFuture>
#include <QDir>
#include <QFile>
#include <QPointer>
#include <QThreadPool>

#include <sys/stat.h>
#include <unistd.h>

#include <variant>

namespace {

constexpr QSizeF smallestCandidate(32, 24);
constexpr double candidateMargin = 24;
constexpr QSizeF smallestRegionBeforeClipping(280, 96);
constexpr double smallestRegionFraction = 0.04;
constexpr QSizeF smallestUsableBox(120, 44);

bool tooSmall(const QRectF& rect, QSizeF minimum)
{
    return rect.isEmpty() || rect.width() < minimum.width() || rect.height() < minimum.height();
}

void appendCandidate(QList<QRectF>& list, const std::optional<QRectF>& rect)
{
    if (!rect || rect->width() < smallestCandidate.width() || rect->height() < smallestCandidate.height())
        return;
    for (const QRectF& earlier : list) {
        if (qAbs(earlier.x() - rect->x()) < 1 && qAbs(earlier.y() - rect->y()) < 1 && qAbs(earlier.width() - rect->width()) < 1
            && qAbs(earlier.height() - rect->height()) < 1)
            return;
    }
    list.append(*rect);
}

// The screenshot goes as soon as its recognition is over, whatever the outcome.
struct ScreenshotRemover {
    QString path;
    ~ScreenshotRemover()
    {
        if (!path.isEmpty())
            QFile::remove(path);
    }
};

using Recognition = std::variant<LocalOCRResult, QString>;

// Recognition takes seconds: on the global pool, never the main thread or the
// accessibility pool.
QCoro::Task<Recognition> recognizeDetached(LocalOCRGate* gate, CapturedScreenshot shot, QString profileID, OCRRegionOfInterest region)
{
    return runInBackground<Recognition>([gate, shot, profileID, region]() -> Recognition {
        try {
            return gate->recognize(shot.filePath, shot.frameID, shot.contentFingerprint, shot.capturedAt, profileID, region);
        } catch (const LocalOCRGateError& error) {
            return error.description();
        } catch (...) {
            return ScreenCaptureError::describe(std::current_exception());
        }
    });
}

QString length(const QString& text)
{
    return QString::number(text.size());
}

} // namespace

std::optional<QString> CorrectionObservation::reviewFolder(const QString& temporaryDirectory, QString* error)
{
    if (temporaryDirectory.isEmpty()) {
        if (error)
            *error = QStringLiteral("no temporary folder");
        return std::nullopt;
    }
    const QString path = temporaryDirectory + QLatin1Char('/') + reviewFolderName();
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) == 0
        && (S_ISLNK(info.st_mode) || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid())) {
        if (error)
            *error = QStringLiteral("screenshot folder refused: not a private folder of this user");
        return std::nullopt;
    }
    if (!PrivateFiles::ensureFolder(path, error))
        return std::nullopt;
    return path;
}

std::optional<QRectF> CorrectionObservation::recentClickAnchorRect(AccessibilityService& service, const RunningApplication& application,
    const std::optional<ExternalClickSnapshot>& click, const QDateTime& now)
{
    if (!click || click->recordedAt.msecsTo(now) > maximumClickAge.count())
        return std::nullopt;
    if (click->processIdentifier && *click->processIdentifier != application.processIdentifier)
        return std::nullopt;
    const auto window = ChatComposerLocator::focusedWindowRect(service, application);
    if (!window)
        return std::nullopt;
    const QRectF box = QRectF(click->location.x() - 280, click->location.y() - 80, 560, 180).intersected(*window);
    if (tooSmall(box, smallestUsableBox))
        return std::nullopt;
    return box;
}

std::optional<QRectF> CorrectionObservation::profileComposerRect(AccessibilityService& service, const RunningApplication& application)
{
    const auto row = GlobalAppIdentityCatalog::matchingProfile(application.bundleIdentifier, application.localizedName);
    if (!row)
        return std::nullopt;
    const LocalAppProfile profile = row->localProfile();
    if (profile.surface != LocalAppSurface::conversation && profile.surface != LocalAppSurface::aiConversation)
        return std::nullopt;
    const auto window = ChatComposerLocator::focusedWindowRect(service, application);
    if (!window || window->width() <= 0 || window->height() <= 0)
        return std::nullopt;
    const QRectF& w = *window;
    const double left = w.left() + profile.contentPaneMinX * w.width();
    const double right = w.left() + profile.contentPaneMaxX * w.width();
    const double pad = qBound(6.0, 0.01 * w.height(), 18.0);
    const double top = std::max(w.top(), w.top() + profile.composerMinY * w.height() - 28);
    const double width = std::max(180.0, right - left);
    const double height = std::max(76.0, std::min(180.0, w.bottom() - top - pad));
    const QRectF box = QRectF(left, top, width, height).intersected(w);
    if (tooSmall(box, smallestUsableBox))
        return std::nullopt;
    return box;
}

QList<QRectF> CorrectionObservation::finalCaptureAnchorRectCandidates(
    AccessibilityService& service, const Session& session, const std::optional<ExternalClickSnapshot>& click, const QDateTime& now)
{
    QList<QRectF> candidates;
    if (session.preferredFocusedElement)
        appendCandidate(candidates, EditableElementLocator::elementRect(service, *session.preferredFocusedElement));
    if (const auto focused = EditableElementLocator::focusedElement(service, session.targetApp))
        appendCandidate(candidates, EditableElementLocator::elementRect(service, *focused));
    appendCandidate(candidates, recentClickAnchorRect(service, session.targetApp, click, now));
    appendCandidate(candidates, profileComposerRect(service, session.targetApp));
    appendCandidate(candidates, session.observationAnchorRect);
    return candidates;
}

std::optional<QRectF> CorrectionObservation::chooseRecognitionRect(const QList<QRectF>& candidates, const QRectF& frame, const QString& tag)
{
    if (candidates.isEmpty() || frame.width() * frame.height() <= 0)
        return std::nullopt;
    for (const QRectF& candidate : candidates) {
        const double areaRatio = candidate.width() * candidate.height() / (frame.width() * frame.height());
        if (candidate.width() > 0.85 * frame.width() || candidate.height() > 0.45 * frame.height() || areaRatio > 0.3) {
            AppLogger::shared().log([&] {
                return tag
                    + QStringLiteral("finalTextCapture anchor rejected rect=%1 captured=%2 areaRatio=%3")
                          .arg(EditableElementLocator::describe(candidate), EditableElementLocator::describe(frame),
                              QString::asprintf("%.3f", areaRatio));
            });
            continue;
        }
        // Only the first candidate that fits is tried.
        QRectF region = candidate.adjusted(-candidateMargin, -candidateMargin, candidateMargin, candidateMargin);
        if (region.width() < smallestRegionBeforeClipping.width()) {
            const double grow = (smallestRegionBeforeClipping.width() - region.width()) / 2;
            region.adjust(-grow, 0, grow, 0);
        }
        if (region.height() < smallestRegionBeforeClipping.height()) {
            const double grow = (smallestRegionBeforeClipping.height() - region.height()) / 2;
            region.adjust(0, -grow, 0, grow);
        }
        const QRectF clipped = region.intersected(frame);
        if (tooSmall(clipped, smallestCandidate))
            return std::nullopt;
        return clipped;
    }
    return std::nullopt;
}

void CorrectionObservation::scheduleSendOCRFallbackIfNeeded(const std::shared_ptr<Session>& session, const QString& reason)
{
    if (!m_services.captureScreenshot || m_services.temporaryDirectory.isEmpty())
        return;
    if (session->didStartSendOCRFallback)
        return;
    session->didStartSendOCRFallback = true;
    session->isSendOCRFallbackInFlight = true;
    AppLogger::shared().log([&] { return session->tag() + QStringLiteral("finalTextCapture ocrFallback scheduled reason=") + reason; });
    attemptFinalTextCaptureWithOCR(session->token);
}

void CorrectionObservation::endRecognition(const std::shared_ptr<Session>& session, const QString& line)
{
    session->isSendOCRFallbackInFlight = false;
    AppLogger::shared().log([&] { return session->tag() + line; });
    finishFinalTextCaptureSession(session->token, QStringLiteral("submitted"));
}

QCoro::Task<> CorrectionObservation::attemptFinalTextCaptureWithOCR(QUuid token)
{
    QPointer<CorrectionObservation> self(this);
    const auto current = [this, &self, token]() -> std::shared_ptr<Session> {
        return self && m_active && m_active->token == token ? m_active : nullptr;
    };
    std::shared_ptr<Session> session = current();
    if (!session)
        co_return;
    const QString failed = QStringLiteral("finalTextCapture ocrFallback failed message=");
    const QString noRegion = QStringLiteral("finalTextCapture ocrFallback skipped reason=noReliableComposerROI");

    QString folderError;
    const auto folder = reviewFolder(m_services.temporaryDirectory, &folderError);
    if (!folder) {
        endRecognition(session, failed + folderError);
        co_return;
    }
    std::optional<CapturedScreenshot> shot;
    QString captureError;
    try {
        shot = co_await m_services.captureScreenshot(session->targetApp.processIdentifier, *folder);
    } catch (...) {
        captureError = ScreenCaptureError::describe(std::current_exception());
    }
    ScreenshotRemover remover {shot ? shot->filePath : QString()};
    session = current();
    if (!session)
        co_return;
    if (!shot) {
        endRecognition(session, failed + captureError);
        co_return;
    }
    if (!shot->capturedFrame) {
        endRecognition(session, noRegion);
        co_return;
    }
    const QRectF frame = *shot->capturedFrame;

    AccessibilityService* service = m_services.accessibility;
    const Session snapshot = *session;
    const auto click = m_services.latestClick();
    const QDateTime now = m_services.clock->now();
    // Named: GCC 12 destroys a closure temporary inside a co_await twice.
    auto work = [service, snapshot, click, now] { return finalCaptureAnchorRectCandidates(*service, snapshot, click, now); };
    ++m_readsInFlight;
    const QList<QRectF> candidates = co_await AccessibilityCalls::run(std::move(work));
    if (!self)
        co_return;
    --m_readsInFlight;
    session = current();
    if (!session)
        co_return;
    const auto chosen = chooseRecognitionRect(candidates, frame, session->tag());
    if (!chosen || frame.width() <= 0 || frame.height() <= 0) {
        endRecognition(session, noRegion);
        co_return;
    }
    OCRRegionOfInterest region;
    region.x = qBound(0.0, (chosen->left() - frame.left()) / frame.width(), 1.0);
    // Both rectangles have their origin at the top left, as the recogniser's regions do.
    region.top = qBound(0.0, (chosen->top() - frame.top()) / frame.height(), 1.0);
    region.width = std::min(chosen->width() / frame.width(), 1 - region.x);
    if (region.width < smallestRegionFraction)
        region.width = smallestRegionFraction;
    region.height = std::min(chosen->height() / frame.height(), 1 - region.top);
    if (region.height < smallestRegionFraction)
        region.height = smallestRegionFraction;
    AppLogger::shared().log([&] {
        return session->tag()
            + QStringLiteral("finalTextCapture ocrFallback captured frame=%1 roi=%2").arg(shot->frameID.left(8), OCRRegionOfInterest::fingerprint(region));
    });

    LocalOCRGate* gate = m_services.recognitionGate ? m_services.recognitionGate : &LocalOCRGate::shared();
    const QString profileID = QStringLiteral("dictionary-review.") + session->targetApp.bundleIdentifier.value_or(QStringLiteral("unknown-bundle"));
    ++m_readsInFlight;
    const Recognition recognition = co_await recognizeDetached(gate, *shot, profileID, region);
    if (!self)
        co_return;
    --m_readsInFlight;
    // The screenshot is not needed past its recognition.
    QFile::remove(shot->filePath);
    session = current();
    if (!session)
        co_return;
    if (const auto* error = std::get_if<QString>(&recognition)) {
        endRecognition(session, failed + *error);
        co_return;
    }
    compareRecognizedText(session, std::get<LocalOCRResult>(recognition).textPreview);
}

void CorrectionObservation::compareRecognizedText(const std::shared_ptr<Session>& session, const QString& recognized)
{
    session->isSendOCRFallbackInFlight = false;
    const QString ocrText = recognized.trimmed();
    const QString baseline = session->draftCapture.baselineValue().value_or(session->insertedText).trimmed();
    const QString label = QStringLiteral("回车前OCR文本");
    appendTextState(session->textStates, label, ocrText);
    const auto skip = [&](const QString& reason) {
        AppLogger::shared().log([&] { return session->tag() + QStringLiteral("finalTextCapture ocrFallback skipped reason=") + reason; });
        finishFinalTextCaptureSession(session->token, QStringLiteral("submitted"));
    };
    if (ocrText.isEmpty())
        return skip(QStringLiteral("noText"));
    if (baseline.isEmpty())
        return skip(QStringLiteral("emptyBaseline"));
    if (ocrText.compare(baseline, Qt::CaseInsensitive) == 0)
        return skip(QStringLiteral("noChange"));

    QString original = baseline;
    QString corrected = ocrText;
    if (session->insertedRange) {
        if (const auto pair = TermCorrectionHeuristics::localizedCorrection(baseline, ocrText, *session->insertedRange)) {
            original = pair->first;
            corrected = pair->second;
        }
    }
    ExternalCorrectionObservation record;
    record.originalText = original;
    record.correctedText = corrected;
    record.fullOriginalText = baseline;
    record.fullCorrectedText = ocrText;
    record.textStates = buildTextStates(session.get(), DictionaryReviewTextState {label, ocrText});
    // Lengths only: the texts are the user's words.
    const QString change = QStringLiteral(" from=%1 to=%2").arg(length(original), length(corrected));
    if (TermCorrectionHeuristics::looksLikeIMEComposition(original, corrected))
        return skip(QStringLiteral("imeComposition") + change);
    if (!TermCorrectionHeuristics::looksLikeLearnableTermCorrection(original, corrected))
        return skip(QStringLiteral("notLearnableTerm") + change);
    if (const auto& last = session->lastObservedCorrection; last && last->originalText == original && last->correctedText == corrected
        && last->fullCorrectedText == ocrText)
        return skip(QStringLiteral("duplicateImmediateCorrection"));
    AppLogger::shared().log([&] { return session->tag() + QStringLiteral("finalTextCapture learnedCandidate") + change + QStringLiteral(" source=ocrFallback"); });
    if (session->onCorrection) {
        const auto onCorrection = session->onCorrection;
        onCorrection(record);
    }
    finishFinalTextCaptureSession(session->token, QStringLiteral("submitted"));
}
