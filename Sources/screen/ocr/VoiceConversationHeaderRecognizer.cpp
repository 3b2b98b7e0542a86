#include "screen/ocr/VoiceConversationHeaderRecognizer.h"

#include "model/context/LocalOCRResult.h"
#include "platform/BackgroundPools.h"
#include "platform/BackgroundWork.h"
#include "platform/Clock.h"
#include "platform/PlatformServices.h"
#include "platform/PrivateFiles.h"
#include "platform/screen/ScreenCaptureFailure.h"
#include "platform/screen/ScreenCapturePermission.h"
#include "platform/screen/ScreenGrabber.h"
#include "platform/screen/ShareableContent.h"
#include "platform/screen/TextRecognizer.h"
#include "screen/ocr/LocalOCRMergeValidator.h"

#include <QCryptographicHash>
#include <QRegularExpression>
#include <QTemporaryFile>
#include <QThreadPool>
#include <QUuid>

#include <cmath>

using namespace VoiceConversationRecognition;

namespace {

const QString regionFingerprint = QStringLiteral("conversation-header-v1");

QThreadPool& headerPool()
{
    static QThreadPool* pool = [] {
        auto* created = new QThreadPool;
        created->setMaxThreadCount(1);
        // The thread keeps its text recognition engine, which takes seconds to start on a busy
        // machine: an idle thread that ended would take it along.
        created->setExpiryTimeout(-1);
        created->setObjectName(QStringLiteral("Orvane.VoiceConversationHeader"));
        BackgroundPools::enlist(*created);
        return created;
    }();
    return *pool;
}

// Runs blocking work on the header thread; its value or its exception comes back.
template <typename Work>
auto onHeaderThread(Work work)
{
    using Result = std::invoke_result_t<Work>;
    return runInBackground<Result>(std::function<Result()>(std::move(work)), headerPool());
}

std::optional<ShareableWindow> findWindow(ShareableContent& windows, quint32 windowID, qint64 processID)
{
    const ShareableContentSnapshot content = windows.current();
    for (const ShareableWindow& window : content.windows) {
        if (window.windowID == windowID && window.ownerProcessID == processID && window.onScreen)
            return window;
    }
    return std::nullopt;
}

QString fingerprintOf(const QImage& image)
{
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(image.constBits()), image.sizeInBytes());
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

bool sameWindow(const VoiceConversationHeaderRecognizer::Frame& first, const VoiceConversationHeaderRecognizer::Frame& second)
{
    return first.bounds == second.bounds && first.processID == second.processID && first.windowID == second.windowID;
}

} // namespace

VoiceConversationHeaderRecognizer::VoiceConversationHeaderRecognizer(Services services)
    : m_services(std::move(services))
    , m_logger(m_services.logger ? *m_services.logger : AppLogger::shared())
{
}

VoiceConversationHeaderRecognizer::Frame VoiceConversationHeaderRecognizer::captureFrame(quint32 windowID, qint64 processID, bool sidebar)
{
    if (!m_services.permission->isGranted())
        throw HeaderRecognitionError(RecognitionError::permissionMissing);
    const std::optional<ShareableWindow> window = findWindow(*m_services.windows, windowID, processID);
    if (!window)
        throw HeaderRecognitionError(RecognitionError::windowChanged);

    const QSizeF strip = stripSize(window->frame.size(), sidebar);
    const QSize output(std::max(1, int(strip.width() * pixelsPerPoint)), std::max(1, int(strip.height() * pixelsPerPoint)));
    const QSize windowSize(std::max(1, int(std::ceil(window->frame.width()))), std::max(1, int(std::ceil(window->frame.height()))));

    Frame frame;
    frame.capturedAt = m_services.clock->now();
    QImage whole;
    try {
        whole = m_services.grabber->grabWindow(*window, windowSize, false);
    } catch (const ScreenCaptureFailure&) {
        if (!findWindow(*m_services.windows, windowID, processID))
            throw HeaderRecognitionError(RecognitionError::windowChanged);
        throw;
    }
    if (whole.isNull() || window->frame.width() <= 0 || window->frame.height() <= 0)
        throw HeaderRecognitionError(RecognitionError::captureFailed);
    // The strip in the grabbed picture's pixels, then at two pixels per point.
    const double scaleX = whole.width() / window->frame.width();
    const double scaleY = whole.height() / window->frame.height();
    const QRect stripPixels(0, 0, std::max(1, int(std::round(strip.width() * scaleX))), std::max(1, int(std::round(strip.height() * scaleY))));
    frame.image = whole.copy(stripPixels)
                      .scaled(output, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                      .convertToFormat(QImage::Format_RGB32);
    if (frame.image.isNull())
        throw HeaderRecognitionError(RecognitionError::captureFailed);
    frame.width = strip.width();
    frame.processID = processID;
    frame.windowID = windowID;
    frame.fingerprint = fingerprintOf(frame.image);
    frame.frameID = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    const std::optional<ShareableWindow> after = findWindow(*m_services.windows, windowID, processID);
    if (!after)
        throw HeaderRecognitionError(RecognitionError::windowChanged);
    frame.bounds = after->frame;
    return frame;
}

QList<Label> VoiceConversationHeaderRecognizer::recognizeHeader(const QImage& image, double width)
{
    if (image.isNull() || image.width() <= 0)
        throw TextRecognitionError(TextRecognitionError::Kind::imageUnreadable, QStringLiteral("empty header image"));
    // QTemporaryFile creates its file 0600 under a random name.
    QTemporaryFile file(m_services.temporaryDirectory + QStringLiteral("/header-XXXXXX.png"));
    if (!PrivateFiles::ensureFolder(m_services.temporaryDirectory) || !file.open() || !image.save(&file, "PNG") || !file.flush())
        throw TextRecognitionError(TextRecognitionError::Kind::imageUnreadable, QStringLiteral("cannot write header image"));
    TextRecognitionRequest request;
    request.languages = {QStringLiteral("zh-Hans"), QStringLiteral("en-US")};
    request.level = TextRecognitionLevel::accurate;
    // Tesseract has no switch for language correction; the request asks for none anyway.
    request.usesLanguageCorrection = false;
    const QList<QList<RecognizedTextLine>> results = m_services.recognizer->recognize(file.fileName(), {request});
    const double stripHeight = double(image.height()) * width / double(image.width());
    QList<Label> labels;
    for (const RecognizedTextLine& line : results.value(0)) {
        labels.append({line.text, float(line.confidence),
            QRectF(line.box.x() * width, line.box.y() * stripHeight, line.box.width() * width, line.box.height() * stripHeight)});
    }
    return labels;
}

VoiceConversationVisualTitle VoiceConversationHeaderRecognizer::boundTitle(const Frame& frame, Profile profile)
{
    const QList<Label> labels = recognizeHeader(frame.image, frame.width);

    LocalOCRResult stamped;
    stamped.capturedAt = frame.capturedAt;
    stamped.recognitionLanguages = {QStringLiteral("zh-Hans"), QStringLiteral("en-US")};
    stamped.contentFingerprint = frame.fingerprint;
    stamped.sourceFrameID = frame.frameID;
    stamped.sourceScreenshotFingerprint = frame.fingerprint;
    stamped.sourceScreenshotCapturedAt = frame.capturedAt;
    stamped.sourceROIFingerprint = regionFingerprint;
    const OCRMergeValidation validation = LocalOCRMergeValidator::validate(stamped, frame.frameID, frame.fingerprint,
        frame.capturedAt, regionFingerprint, maximumFrameAgeSeconds);
    const double age = frame.capturedAt.msecsTo(m_services.clock->now()) / 1000.0;
    if (!validation.isValid || age > maximumFrameAgeSeconds)
        throw HeaderRecognitionError(RecognitionError::staleFrame);

    const VoiceConversationVisualTitle result = chooseTitle(labels, profile, frame.width);
    m_logger.log([&]() -> QString {
        const auto searchAnchors = std::count_if(labels.cbegin(), labels.cend(), [](const Label& label) { return isSearchLabel(label.text); });
        return QStringLiteral("voiceConversation recognition stage=ocr_header profile=") + toString(profile)
            + QStringLiteral(" window=") + QString::number(frame.windowID) + QStringLiteral(" labelCount=")
            + QString::number(labels.size()) + QStringLiteral(" searchAnchorCount=") + QString::number(searchAnchors)
            + QStringLiteral(" reason=") + result.reason;
    });
    return result;
}

QString VoiceConversationHeaderRecognizer::failureReason(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const HeaderRecognitionError& failure) {
        return VoiceConversationRecognition::failureReason(failure.kind());
    } catch (...) {
        return VoiceConversationRecognition::failureReason(RecognitionError::other);
    }
}

QCoro::Task<VoiceConversationHeaderRecognizer::Frame> VoiceConversationHeaderRecognizer::captureHeader(quint32 windowID,
    qint64 processID, bool sidebar)
{
    Services services = m_services;
    auto capture = onHeaderThread([services, windowID, processID, sidebar] {
        return VoiceConversationHeaderRecognizer(services).captureFrame(windowID, processID, sidebar);
    });
    co_return co_await std::move(capture);
}

bool VoiceConversationHeaderRecognizer::readsHeader(const QString& bundle)
{
    const std::optional<Profile> profile = resolve(bundle);
    return profile == Profile::wechat || profile == Profile::telegram;
}

QCoro::Task<VoiceConversationVisualTitle> VoiceConversationHeaderRecognizer::title(quint32 windowID, qint64 processID, QString bundle)
{
    const std::optional<Profile> profile = resolve(bundle);
    if (!profile)
        co_return VoiceConversationVisualTitle {std::nullopt, QStringLiteral("visual_profile_unsupported")};
    if (*profile != Profile::wechat && *profile != Profile::telegram)
        co_return VoiceConversationVisualTitle {std::nullopt, QStringLiteral("selected_accessibility_required")};

    // Both readings run on the header thread, one after the other; the object may be gone
    // by the time they finish, so they work on copies of the services.
    using Reading = std::pair<Frame, VoiceConversationVisualTitle>;
    const Services services = m_services;
    const Profile chosen = *profile;
    const auto read = [services, windowID, processID, chosen]() -> Reading {
        VoiceConversationHeaderRecognizer recognizer(services);
        Frame frame = recognizer.captureFrame(windowID, processID, false);
        VoiceConversationVisualTitle found = recognizer.boundTitle(frame, chosen);
        return {std::move(frame), std::move(found)};
    };
    try {
        auto firstRead = onHeaderThread(read);
        const Reading first = co_await std::move(firstRead);
        if (!first.second.title)
            co_return first.second;
        auto secondRead = onHeaderThread(read);
        const Reading second = co_await std::move(secondRead);
        co_return confirmed(first.second, second.second, sameWindow(first.first, second.first));
    } catch (...) {
        co_return VoiceConversationVisualTitle {std::nullopt, failureReason(std::current_exception())};
    }
}

std::shared_ptr<VoiceConversationHeaderRecognizer> VoiceConversationHeaderRecognizer::fromPlatform(const PlatformServices& platform)
{
    if (!platform.screenCapturePermission || !platform.screenGrabber || !platform.textRecognizer || !platform.dataFolders)
        return nullptr;
    Services headers;
    headers.permission = platform.screenCapturePermission;
    headers.windows = platform.shareableContent;
    headers.grabber = platform.screenGrabber;
    headers.recognizer = platform.textRecognizer;
    headers.clock = platform.clock;
    headers.temporaryDirectory = platform.dataFolders->temporaryDirectory() + QStringLiteral("/ConversationHeaders");
    return std::make_shared<VoiceConversationHeaderRecognizer>(std::move(headers));
}
