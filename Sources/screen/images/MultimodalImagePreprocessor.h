#pragma once

#include "screen/images/MultimodalImagePersistenceBatch.h"
#include "screen/images/MultimodalImagePreparationBatch.h"

#include <QByteArrayView>
#include <QCoro/QCoroTask>
#include <QImage>
#include <QList>
#include <QSize>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <memory>
#include <optional>

// Image preparation for model requests and stored conversations.
namespace MultimodalImagePreprocessor {

constexpr int defaultMaximumDimension = 1440;
constexpr double defaultJPEGQuality = 0.85;
constexpr int defaultMaximumConcurrency = 4;

// The content fingerprint of a byte string: 64-bit FNV-1a as 16 lower-case hex digits.
// Equal bytes give equal fingerprints; texts are fingerprinted over their UTF-8 bytes.
QString stableFingerprint(QByteArrayView bytes);

// Makes every source fit a request: a single-frame JPEG within `maximumDimension` goes
// out untouched; others are decoded (orientation applied, never enlarged, transparency
// over white) and written as JPEG into a private working folder
// "<temporaryRoot>/MultimodalUploads/<TRACE>-<UUID>" when that saves bytes or the source's
// format is one model services do not read. Never throws: an image that cannot be
// prepared goes out as its source with a code saying why. Decoding runs on the thread
// pool in waves of `maximumConcurrency` (at least 1).
QCoro::Task<MultimodalImagePreparationBatch> prepare(QList<QUrl> sources, QUuid traceID, QString temporaryRoot,
                                                     int maximumDimension = defaultMaximumDimension,
                                                     double jpegQuality = defaultJPEGQuality,
                                                     int maximumConcurrency = defaultMaximumConcurrency);

// Prepares the images of a turn and stores each prepared JPEG once per content in
// `destinationDirectory` as "assistant-image-v1-<fingerprint>.jpg" (0600, folder 0700);
// an existing file of that name is reused, never rewritten. Images that cannot be stored
// so keep their source path. The preparation's working folder is gone afterwards.
QCoro::Task<MultimodalImagePersistenceBatch> persistForAssistantConversation(
    QList<QUrl> sources, QUuid traceID, QString destinationDirectory, QString temporaryRoot,
    int maximumDimension = defaultMaximumDimension, double jpegQuality = defaultJPEGQuality);

// A request JPEG made from a screenshot's pixels while they are still in memory, with the
// size and quality it was made for.
struct RequestJpeg {
    QByteArray bytes;
    QSize size;
    int maximumDimension = defaultMaximumDimension;
    double quality = defaultJPEGQuality;
};

// The JPEG `prepare` makes of the picture's PNG from PngEncoder (the same scaling and
// quality, byte for byte), made from the pixels. None for a picture with alpha or
// metadata, or sizes only the general decoder takes: `prepare` then decodes the file.
std::optional<RequestJpeg> encodeRequestJpeg(const QImage& image, int maximumDimension = defaultMaximumDimension,
                                             double jpegQuality = defaultJPEGQuality);
// A request JPEG being made on the thread pool from a grab, while its PNG is encoded.
class PendingRequestJpeg;
std::shared_ptr<PendingRequestJpeg> startRequestJpeg(const QImage& image);
// Lets `prepare` send that JPEG for the PNG at `pngPath` instead of decoding the file,
// while the file still holds the bytes of `pngFingerprint` (stableFingerprint) and the
// request asks for the same size and quality; `prepare` waits for it if it is not done.
// The latest few are kept.
void rememberRequestJpeg(const QString& pngPath, const QString& pngFingerprint,
                         std::shared_ptr<PendingRequestJpeg> jpeg);
// How many sources `prepare` has decoded from their files in this process.
quint64 decodedSourceCount();

// The MIME type a file name implies: "image/jpeg", "image/webp", "image/gif", else "image/png".
QString imageMIMEType(const QUrl& url);
// The MIME type of image content by the format name the image reader decides from it
// ("jpeg", "png", ...); none for a format without a known type.
std::optional<QString> mimeTypeOfFormat(const QByteArray& formatName);
// The MIME type of image bytes, decided by their content; none when they say nothing.
std::optional<QString> mimeTypeOfBytes(const QByteArray& bytes);
// Whether model services read images of this content format as they are.
bool isRequestFormat(const QByteArray& formatName);

} // namespace MultimodalImagePreprocessor
