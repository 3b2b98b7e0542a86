#pragma once

#include "diagnostics/AppLogger.h"
#include "screen/ocr/VoiceConversationRecognition.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QImage>

#include <exception>
#include <memory>

class Clock;
class ScreenCapturePermission;
class ScreenGrabber;
class ShareableContent;
class TextRecognizer;
struct PlatformServices;

// A header capture or recognition that failed, with the kind its reason word comes from.
class HeaderRecognitionError : public std::exception {
public:
    explicit HeaderRecognitionError(VoiceConversationRecognition::RecognitionError kind)
        : m_kind(kind)
    {
    }
    VoiceConversationRecognition::RecognitionError kind() const { return m_kind; }
    const char* what() const noexcept override { return "header recognition failed"; }

private:
    VoiceConversationRecognition::RecognitionError m_kind;
};

// Reads the title of a chat conversation from its window's header: captures the top strip
// of the window twice, recognises its text and keeps a title only when both readings of
// the same window agree. Captures and recognition run on a worker thread; the calls are
// awaited on the main thread.
class VoiceConversationHeaderRecognizer {
public:
    struct Services {
        std::shared_ptr<ScreenCapturePermission> permission;
        std::shared_ptr<ShareableContent> windows;
        std::shared_ptr<ScreenGrabber> grabber;
        std::shared_ptr<TextRecognizer> recognizer;
        std::shared_ptr<Clock> clock;
        // A private folder for the strip images handed to the recognizer.
        QString temporaryDirectory;
        AppLogger* logger = nullptr;
    };

    // One capture of a strip of a window.
    struct Frame {
        // 2 pixels per point.
        QImage image;
        // The strip's width in points.
        double width = 0;
        qint64 processID = 0;
        quint32 windowID = 0;
        // The window's frame, read after the capture.
        QRectF bounds;
        QDateTime capturedAt;
        QString frameID;
        // SHA-256 of the image's bytes, lower-case hex.
        QString fingerprint;
    };

    static constexpr double pixelsPerPoint = 2;
    // A recognition finished later than this after its capture belongs to another picture.
    static constexpr double maximumFrameAgeSeconds = 2;

    explicit VoiceConversationHeaderRecognizer(Services services);
    // The recogniser of the platform's capture and text recognition; none without them.
    static std::shared_ptr<VoiceConversationHeaderRecognizer> fromPlatform(const PlatformServices& platform);

    // Never fails: without a title the reason says why.
    QCoro::Task<VoiceConversationVisualTitle> title(quint32 windowID, qint64 processID, QString bundle);
    // Whether `title` captures the window for this application; otherwise it answers at once.
    static bool readsHeader(const QString& bundle);
    // Throws HeaderRecognitionError, or ScreenCaptureFailure as the window system gave it.
    QCoro::Task<Frame> captureHeader(quint32 windowID, qint64 processID, bool sidebar);
    // Blocking. Throws TextRecognitionError.
    QList<VoiceConversationRecognition::Label> recognizeHeader(const QImage& image, double width);

    // Blocking forms, for a worker thread.
    Frame captureFrame(quint32 windowID, qint64 processID, bool sidebar);
    VoiceConversationVisualTitle boundTitle(const Frame& frame, VoiceConversationRecognition::Profile profile);
    // The reason word of whatever a capture or recognition threw.
    static QString failureReason(std::exception_ptr error);

private:
    Services m_services;
    AppLogger& m_logger;
};
