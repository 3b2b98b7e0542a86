/*
 * Turns image files into JPEGs fit for a model request, or passes the source on with a code that
 * says why. prepare() runs prepareOne() for each source on the global thread pool, wave by wave,
 * and gathers the results in source order. A second route avoids decoding: startRequestJpeg()
 * encodes pixels still in memory, rememberRequestJpeg() files the result under a PNG path and
 * fingerprint, and prepareOne() looks it up through rememberedJpeg(). The remembered list is
 * shared by the whole process behind a mutex, and each pending JPEG has its own lock.
 */
#include "screen/images/MultimodalImagePreprocessor.h"

#include "model/json/StableFingerprint.h"
#include "platform/PrivateFiles.h"
#include "screen/images/PngDownscaler.h"

#include <QBuffer>
#include <QCoro/QCoroFuture>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QFuture>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QPainter>
#include <QPromise>
#include <QThreadPool>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace MultimodalImagePreprocessor {

// Hands one JPEG from the pool thread that encodes it to the threads that want it. It is held
// through shared pointers, so dropping it from the remembered list does not disturb a running
// encoding or a waiting request.
class PendingRequestJpeg {
public:
    void finish(std::optional<RequestJpeg> jpeg)
    {
        const std::lock_guard lock(m_mutex);
        m_jpeg = std::move(jpeg);
        // A separate flag is needed because an empty m_jpeg is also a valid result: it means the
        // encoding failed, and waiters must not sit out the deadline for it.
        m_done = true;
        m_finished.notify_all();
    }

    // Nothing when it failed or is not done by the deadline: the file is decoded instead.
    std::optional<RequestJpeg> wait()
    {
        std::unique_lock lock(m_mutex);
        // The predicate covers a finish() that came before the wait as well as spurious wake-ups.
        if (!m_finished.wait_for(lock, deadline, [this] { return m_done; }))
            return std::nullopt;
        // This is a copy; the JPEG stays here for later requests that send the same file.
        return m_jpeg;
    }

private:
    // Far above an encoding's time; a starved pool only costs the request a decode.
    static constexpr auto deadline = std::chrono::seconds(5);
    std::mutex m_mutex;
    std::condition_variable m_finished;
    bool m_done = false;
    std::optional<RequestJpeg> m_jpeg;
};

namespace {

// What the image reader tells about a file before anything is decoded.
struct SourceProbe {
    bool opened = false;
    QByteArray format; // decided from the content, never from the name
    int imageCount = 0;
    std::optional<QSize> pixelSize; // as stored, before orientation
};

void configure(QImageReader& reader)
{
    reader.setDecideFormatFromContent(true);
}

bool isRegularFile(const QString& path)
{
    // stat follows symbolic links, so a link to a regular file passes.
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 && S_ISREG(st.st_mode);
}

// A file that is not regular or not readable leaves `opened` false. `pixelSize` can be missing
// even for an opened file, when the reader cannot tell the size without decoding, so callers must
// handle that case.
SourceProbe probe(const QString& path)
{
    SourceProbe result;
    // A FIFO or device would block the reader.
    if (!isRegularFile(path))
        return result;
    {
        QImageReader reader(path);
        configure(reader);
        if (!reader.canRead())
            return result;
        result.opened = true;
        result.format = reader.format();
        result.imageCount = reader.imageCount();
    }
    // A fresh reader: counting frames may leave the first one behind.
    QImageReader reader(path);
    configure(reader);
    const QSize size = reader.size();
    // QSize also counts a side of 0 as valid, hence the raise to 1 before anyone divides by the
    // longer side.
    if (size.isValid())
        result.pixelSize = QSize(std::max(1, size.width()), std::max(1, size.height()));
    return result;
}

qint64 fileByteCount(const QString& path)
{
    const QFileInfo info(path);
    return info.exists() ? std::max<qint64>(0, info.size()) : 0;
}

// Content goes before the name: a PNG called photo.jpg yields image/png. The extension decides
// only when the file could not be opened or its format has no known type.
QString untouchedMIMEType(const QUrl& source, const SourceProbe& probed)
{
    if (probed.opened) {
        if (auto type = mimeTypeOfFormat(probed.format))
            return *type;
    }
    return imageMIMEType(source);
}

// The request half mirrors the source half. prepareOne also starts its successful result from this
// and then overwrites the request fields.
MultimodalPreparedImage untouched(const QUrl& source, qint64 byteCount, const SourceProbe& probed, QString code)
{
    MultimodalPreparedImage image;
    image.originalURL = source;
    image.requestURL = source;
    image.mimeType = untouchedMIMEType(source, probed);
    image.originalByteCount = byteCount;
    image.requestByteCount = byteCount;
    if (probed.pixelSize) {
        image.originalWidth = image.requestWidth = probed.pixelSize->width();
        image.originalHeight = image.requestHeight = probed.pixelSize->height();
    }
    image.diagnostic = std::move(code);
    return image;
}

// The stored size scaled so that its longer side is `longest`.
QSize scaledToLongest(QSize size, int longest)
{
    // 2880x1800 with a limit of 1440 has the factor 0.5 and becomes 1440x900. For 5000x1 the short
    // side would round to 0, so it is held at 1. Smaller pictures are returned unchanged, never
    // enlarged.
    const int current = std::max(size.width(), size.height());
    if (current <= longest)
        return size;
    const double factor = double(longest) / current;
    return QSize(std::max(1, int(std::lround(size.width() * factor))), std::max(1, int(std::lround(size.height() * factor))));
}

// The first frame with the file's orientation applied, its longer side at most `longest`.
QImage decodeDownsized(const QString& path, const QByteArray& format, const std::optional<QSize>& storedSize,
                       int longest)
{
    // Screenshots: decoding and scaling in one pass, without the full-size picture.
    if (format == "png" && storedSize && std::max(storedSize->width(), storedSize->height()) > longest) {
        // When the one-pass decoder returns nothing, control falls through to the general reader
        // below.
        if (auto image = PngDownscaler::decode(path, scaledToLongest(*storedSize, longest)))
            return std::move(*image);
    }
    QImageReader reader(path);
    configure(reader);
    reader.setAutoTransform(true);
    // The reader applies the orientation after scaling, so this size is in stored axes. Turning
    // the picture swaps its sides but leaves the longer one within the limit.
    if (storedSize && std::max(storedSize->width(), storedSize->height()) > longest)
        reader.setScaledSize(scaledToLongest(*storedSize, longest));
    QImage image = reader.read();
    if (image.isNull())
        return {};
    // Catches pictures whose size was unknown beforehand and which were therefore read at full
    // size.
    if (std::max(image.width(), image.height()) > longest)
        image = image.scaled(longest, longest, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return image;
}

// Transparent areas over white; JPEG has no alpha and would otherwise turn them black.
QImage flattenedOnWhite(const QImage& image)
{
    QImage flat(image.size(), QImage::Format_RGB32);
    if (flat.isNull())
        return {};
    // A new QImage has uninitialised pixels, so the white has to be in place before the picture is
    // blended over it.
    flat.fill(Qt::white);
    QPainter painter(&flat);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(QPoint(0, 0), image);
    painter.end();
    return flat;
}

int qualityPercent(double quality)
{
    // 0.85 becomes 85. rememberedJpeg compares qualities in this form too, so tiny floating-point
    // differences do not cause a mismatch.
    return std::clamp(int(std::lround(quality * 100)), 0, 100);
}

// The two failures are kept apart because prepareOne reports a different code for each.
enum class WriteResult { written, destinationFailed, encodeFailed };

// Empty when the picture cannot be encoded.
QByteArray jpegBytes(const QImage& image, double quality)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(qualityPercent(quality));
    if (!writer.write(image))
        return {};
    return bytes;
}

std::atomic<quint64> decodedSources {0};

// The fingerprint is that of the PNG file's bytes, not of the JPEG; it shows whether the file at
// the path is still the one the JPEG belongs to.
struct RememberedJpeg {
    QString pngPath;
    QString pngFingerprint;
    std::shared_ptr<PendingRequestJpeg> jpeg;
};

// Enough for a burst's frames of one turn; older ones are decoded from their files again.
constexpr size_t rememberedLimit = 8;

struct RememberedJpegs {
    std::mutex mutex;
    std::deque<RememberedJpeg> entries;
};

RememberedJpegs& remembered()
{
    // A function-local static is created on first use, and the language makes that safe when
    // several pool threads arrive together.
    static RememberedJpegs jpegs;
    return jpegs;
}

QString fileFingerprint(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    if (file.size() > 0) {
        // Mapping lets the file be hashed without copying it into memory first. An empty file, or
        // one that cannot be mapped, is read in the ordinary way below and gives the same
        // fingerprint for the same bytes.
        if (uchar* mapped = file.map(0, file.size()))
            return ::stableFingerprint(QByteArrayView(mapped, file.size()));
    }
    const QByteArray bytes = file.readAll();
    return ::stableFingerprint(QByteArrayView(bytes));
}

// The JPEG made from the grab of the PNG at `path`, while the file is still that grab.
std::optional<RequestJpeg> rememberedJpeg(const QString& path, int maximumDimension, double quality)
{
    std::shared_ptr<PendingRequestJpeg> pending;
    QString fingerprint;
    {
        RememberedJpegs& jpegs = remembered();
        // The lock covers only the lookup. Hashing the file and waiting for the encoding can take
        // long and happen after it is released, on the copied pointer and fingerprint.
        const std::lock_guard lock(jpegs.mutex);
        for (const RememberedJpeg& entry : jpegs.entries) {
            // The loop runs on after a match, so if a path was remembered twice the newest entry
            // wins.
            if (entry.pngPath == path) {
                pending = entry.jpeg;
                fingerprint = entry.pngFingerprint;
            }
        }
    }
    if (!pending || fileFingerprint(path) != fingerprint)
        return std::nullopt;
    std::optional<RequestJpeg> jpeg = pending->wait();
    // A JPEG made for another size limit or quality is refused, and the caller decodes the file
    // with the settings it was asked for.
    if (!jpeg || jpeg->maximumDimension != maximumDimension || qualityPercent(jpeg->quality) != qualityPercent(quality))
        return std::nullopt;
    return jpeg;
}

WriteResult writeBytes(const QByteArray& bytes, const QString& destination)
{
    // With the old entry gone, the open below creates a new file instead of truncating an existing
    // one.
    QFile::remove(destination);
    const int fd = PrivateFiles::openForWriting(destination, O_WRONLY | O_CREAT | O_TRUNC);
    if (fd < 0)
        return WriteResult::destinationFailed;
    QFile file;
    // QFile takes over the descriptor only when this succeeds; on failure it still has to be
    // closed by hand.
    if (!file.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        QFile::remove(destination);
        return WriteResult::destinationFailed;
    }
    const bool written = file.write(bytes) == bytes.size();
    file.close();
    // write() may only have filled a buffer. Closing flushes it, so a full disk can show up first
    // in the error state after close().
    if (!written || file.error() != QFileDevice::NoError) {
        QFile::remove(destination);
        return WriteResult::destinationFailed;
    }
    return WriteResult::written;
}

// Leaves a file at `destination` only when it returns "jpeg-compressed"; the other outcomes return
// the source with their code. It runs on a pool thread, at the same time as its neighbours of the
// wave.
MultimodalPreparedImage prepareOne(const QUrl& source, const QString& destination, int maximumDimension,
                                   double jpegQuality)
{
    const QString path = source.toLocalFile();
    const qint64 sourceBytes = fileByteCount(path);
    const SourceProbe probed = probe(path);
    const auto fallback = [&](const QString& code) { return untouched(source, sourceBytes, probed, code); };

    // Written as !(x > 0) so that NaN is rejected too; x <= 0 would let it pass.
    if (maximumDimension <= 0 || !(jpegQuality > 0) || jpegQuality > 1 || !probed.opened)
        return fallback(QStringLiteral("image-source-unavailable"));
    // A JPEG would keep just the first frame of an animation, so files with several frames, or
    // with a reported count of 0, stay as they are.
    if (probed.imageCount != 1)
        return fallback(QStringLiteral("original-format-preserved"));
    // Encoding such a file again would cost quality without making it smaller in pixels: 1200x800
    // passes a limit of 1440. A JPEG of unknown size is decoded instead.
    if (probed.format == "jpeg" && probed.pixelSize
        && std::max(probed.pixelSize->width(), probed.pixelSize->height()) <= maximumDimension)
        return fallback(QStringLiteral("request-ready-jpeg"));

    QSize requestSize;
    WriteResult result = WriteResult::encodeFailed;
    // A screenshot of this process: its JPEG was made from the grab, the file is not decoded.
    if (auto fromGrab = probed.format == "png" ? rememberedJpeg(path, maximumDimension, jpegQuality) : std::nullopt) {
        requestSize = fromGrab->size;
        result = writeBytes(fromGrab->bytes, destination);
    } else {
        int longest = maximumDimension;
        // A 1200x800 picture gets 1200 and a 3000x2000 one gets 1440 under a limit of 1440.
        // Without a known size the limit itself stands, and decodeDownsized measures the decoded
        // picture.
        if (probed.pixelSize)
            longest = std::clamp(std::max(probed.pixelSize->width(), probed.pixelSize->height()), 1, maximumDimension);
        // Counted before decoding, so failed attempts are included. Relaxed order is enough
        // because no other data depends on this counter.
        decodedSources.fetch_add(1, std::memory_order_relaxed);
        QImage image = decodeDownsized(path, probed.format, probed.pixelSize, longest);
        if (image.isNull())
            return fallback(QStringLiteral("image-decode-failed"));
        if (image.hasAlphaChannel()) {
            image = flattenedOnWhite(image);
            if (image.isNull())
                return fallback(QStringLiteral("image-decode-failed"));
        }
        requestSize = image.size();
        const QByteArray jpeg = jpegBytes(image, jpegQuality);
        // Empty bytes leave `result` at its initial encodeFailed, and no file is created.
        if (!jpeg.isEmpty())
            result = writeBytes(jpeg, destination);
    }

    switch (result) {
    case WriteResult::destinationFailed:
        return fallback(QStringLiteral("jpeg-destination-failed"));
    case WriteResult::encodeFailed:
        return fallback(QStringLiteral("jpeg-encode-failed"));
    case WriteResult::written:
        break;
    }
    const qint64 written = fileByteCount(destination);
    if (written <= 0) {
        QFile::remove(destination);
        return fallback(QStringLiteral("jpeg-output-empty"));
    }
    // Content the services cannot read goes out as the JPEG whatever its size.
    if (sourceBytes > 0 && written >= sourceBytes && isRequestFormat(probed.format)) {
        QFile::remove(destination);
        return fallback(QStringLiteral("original-format-preserved"));
    }

    // Starts from the source's entry to keep the original URL, byte count and size, then replaces
    // everything that describes the request.
    MultimodalPreparedImage prepared = fallback(QStringLiteral("jpeg-compressed"));
    prepared.requestURL = QUrl::fromLocalFile(destination);
    prepared.mimeType = QStringLiteral("image/jpeg");
    prepared.requestByteCount = written;
    prepared.requestWidth = requestSize.width();
    prepared.requestHeight = requestSize.height();
    prepared.wasCompressed = true;
    return prepared;
}

QFuture<MultimodalPreparedImage> startOnPool(std::function<MultimodalPreparedImage()> work)
{
    // QPromise cannot be copied, so a shared pointer lets the job be held as a copyable function
    // and keeps the promise alive until the job has run.
    auto promise = std::make_shared<QPromise<MultimodalPreparedImage>>();
    QFuture<MultimodalPreparedImage> future = promise->future();
    promise->start();
    QThreadPool::globalInstance()->start([promise, work = std::move(work)] {
        promise->addResult(work());
        promise->finish();
    });
    return future;
}

qint64 roundedMilliseconds(const QElapsedTimer& timer)
{
    return qint64(std::llround(double(timer.nsecsElapsed()) / 1e6));
}

QString workingFolderPath(const QString& temporaryRoot, const QUuid& traceID)
{
    // The random part gives two calls with the same trace ID separate folders, so removing one
    // leaves the other's files alone.
    return temporaryRoot + QStringLiteral("/MultimodalUploads/") + traceID.toString(QUuid::WithoutBraces).toUpper()
           + QLatin1Char('-') + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

QString workingFileName(int position, const QUrl& source)
{
    // The position keeps equal names apart: two sources called shot.png become 000-shot.jpg and
    // 001-shot.jpg. Only the last suffix is dropped, so a.b.png at position 2 gives 002-a.b.jpg.
    return QString::asprintf("%03d-", position) + QFileInfo(source.toLocalFile()).completeBaseName()
           + QStringLiteral(".jpg");
}

} // namespace

QString stableFingerprint(QByteArrayView bytes)
{
    // The leading :: picks the global function; without it this one would call itself without end.
    return ::stableFingerprint(bytes);
}

std::optional<RequestJpeg> encodeRequestJpeg(const QImage& image, int maximumDimension, double jpegQuality)
{
    // Pictures with alpha are refused because nothing here flattens them onto white, as the
    // decoding route does.
    if (image.isNull() || image.hasAlphaChannel() || maximumDimension <= 0 || !(jpegQuality > 0) || jpegQuality > 1)
        return std::nullopt;
    const int longest = std::clamp(std::max(image.width(), image.height()), 1, maximumDimension);
    QImage request;
    if (std::max(image.width(), image.height()) > longest) {
        // The target size comes from the same scaledToLongest call as in decodeDownsized, which
        // the match between both routes depends on.
        std::optional<QImage> scaled = PngDownscaler::scale(image, scaledToLongest(image.size(), longest));
        if (!scaled)
            return std::nullopt;
        request = std::move(*scaled);
    } else {
        // The decoded file would carry no resolution or text of its own: the JPEG would differ.
        const QImage plain(1, 1, QImage::Format_RGB32);
        // The tiny image supplies Qt's default resolution for comparison, so only pictures with a
        // resolution or text of their own are refused.
        if (!image.textKeys().isEmpty() || image.dotsPerMeterX() != plain.dotsPerMeterX()
            || image.dotsPerMeterY() != plain.dotsPerMeterY())
            return std::nullopt;
        request = image.format() == QImage::Format_RGB32 ? image : image.convertToFormat(QImage::Format_RGB32);
    }
    QByteArray bytes = jpegBytes(request, jpegQuality);
    if (bytes.isEmpty())
        return std::nullopt;
    return RequestJpeg {.bytes = std::move(bytes), .size = request.size(), .maximumDimension = maximumDimension,
                        .quality = jpegQuality};
}

std::shared_ptr<PendingRequestJpeg> startRequestJpeg(const QImage& image)
{
    auto pending = std::make_shared<PendingRequestJpeg>();
    // The lambda's QImage shares its pixels with the caller's, and a later change by the caller
    // detaches rather than altering them. The encoding uses the default size and quality, so a
    // request with other settings will not take this JPEG.
    QThreadPool::globalInstance()->start([pending, image] { pending->finish(encodeRequestJpeg(image)); });
    return pending;
}

void rememberRequestJpeg(const QString& pngPath, const QString& pngFingerprint, std::shared_ptr<PendingRequestJpeg> jpeg)
{
    RememberedJpegs& jpegs = remembered();
    const std::lock_guard lock(jpegs.mutex);
    // An older entry for the same path is not replaced but shadowed, since the lookup takes the
    // last match. A ninth entry pushes out the oldest.
    jpegs.entries.push_back({pngPath, pngFingerprint, std::move(jpeg)});
    while (jpegs.entries.size() > rememberedLimit)
        jpegs.entries.pop_front();
}

quint64 decodedSourceCount()
{
    return decodedSources.load(std::memory_order_relaxed);
}

QString imageMIMEType(const QUrl& url)
{
    // Only the URL's path is looked at, and the file is not opened. Lower-casing makes .JPG count
    // as .jpg.
    const QString extension = QFileInfo(url.path()).suffix().toLower();
    if (extension == QLatin1String("jpg") || extension == QLatin1String("jpeg"))
        return QStringLiteral("image/jpeg");
    if (extension == QLatin1String("webp"))
        return QStringLiteral("image/webp");
    if (extension == QLatin1String("gif"))
        return QStringLiteral("image/gif");
    return QStringLiteral("image/png");
}

std::optional<QString> mimeTypeOfFormat(const QByteArray& formatName)
{
    const QByteArray format = formatName.toLower();
    if (format == "jpeg" || format == "jpg")
        return QStringLiteral("image/jpeg");
    if (format == "png" || format == "gif" || format == "webp" || format == "bmp" || format == "tiff")
        return QStringLiteral("image/") + QString::fromLatin1(format);
    // Both spellings, "tif" and "tiff", lead to the same MIME type.
    if (format == "tif")
        return QStringLiteral("image/tiff");
    return std::nullopt;
}

std::optional<QString> mimeTypeOfBytes(const QByteArray& bytes)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    configure(reader);
    if (!reader.canRead())
        return std::nullopt;
    return mimeTypeOfFormat(reader.format());
}

bool isRequestFormat(const QByteArray& formatName)
{
    // Narrower than mimeTypeOfFormat: BMP and TIFF have a MIME type but are absent here, which
    // makes prepareOne send their JPEG even when it is larger.
    const QByteArray format = formatName.toLower();
    return format == "jpeg" || format == "jpg" || format == "png" || format == "gif" || format == "webp";
}

// The arguments are taken by value because the coroutine can be suspended while the caller's own
// objects go away.
QCoro::Task<MultimodalImagePreparationBatch> prepare(QList<QUrl> sources, QUuid traceID, QString temporaryRoot,
                                                     int maximumDimension, double jpegQuality, int maximumConcurrency)
{
    QElapsedTimer started;
    started.start();
    MultimodalImagePreparationBatch batch;
    if (sources.isEmpty())
        co_return batch;

    const QString folder = workingFolderPath(temporaryRoot, traceID);
    // This text remains when `temporaryRoot` is empty, because ensureFolder is then not called.
    QString folderError = QStringLiteral("no temporary folder");
    if (temporaryRoot.isEmpty() || !PrivateFiles::ensureFolder(folder, &folderError)) {
        const QString code = QStringLiteral("temporary-directory-failed:") + folderError;
        for (qsizetype i = 0; i < sources.size(); ++i) {
            const QUrl source = sources[i];
            // Even without a folder each source is probed for its type and size; that reads files,
            // so it happens on the pool, one source at a time.
            QFuture<MultimodalPreparedImage> fallback = startOnPool([source, code] {
                const QString path = source.toLocalFile();
                return untouched(source, fileByteCount(path), probe(path), code);
            });
            batch.images.append(co_await fallback);
        }
        batch.elapsedMilliseconds = roundedMilliseconds(started);
        co_return batch;
    }

    // A step of 0 would never end the loop below. With 10 sources and a wave of 4, the positions
    // run as 0-3, 4-7 and 8-9, and a wave starts only after the one before it has been awaited in
    // full.
    const int wave = std::max(1, maximumConcurrency);
    for (qsizetype start = 0; start < sources.size(); start += wave) {
        const qsizetype end = std::min<qsizetype>(start + wave, sources.size());
        QList<QFuture<MultimodalPreparedImage>> running;
        for (qsizetype i = start; i < end; ++i) {
            const QUrl source = sources[i];
            const QString destination = folder + QLatin1Char('/') + workingFileName(int(i), source);
            running.append(startOnPool([source, destination, maximumDimension, jpegQuality] {
                return prepareOne(source, destination, maximumDimension, jpegQuality);
            }));
        }
        // Awaited in input order, so the batch keeps the sources' order whichever ends first.
        for (auto& future : running)
            batch.images.append(co_await future);
    }

    // Only compressed images point into the folder. With none, it is deleted at once and
    // `temporaryDirectory` stays empty, so a later cleanup() has nothing to do.
    if (std::any_of(batch.images.begin(), batch.images.end(), [](const auto& image) { return image.wasCompressed; }))
        batch.temporaryDirectory = folder;
    else
        QDir(folder).removeRecursively();
    batch.elapsedMilliseconds = roundedMilliseconds(started);
    co_return batch;
}

} // namespace MultimodalImagePreprocessor
